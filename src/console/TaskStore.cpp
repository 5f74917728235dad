// Adds, rewrites, reads and removes the operator's tasks in Task_Table.
#include "console/TaskStore.h"

#include <QSqlQuery>
#include <QVariant>

#include "platform/DateTime.h"

namespace console {

namespace {

// An invalid time, such as an unfinished task's finish time, is stored as empty text.
QString DateText(const QDateTime& t) { return t.isValid() ? platform::ToDbText(t) : QString(); }
// Empty or unreadable text reads back as an invalid QDateTime, which keeps the "not finished"
// round trip intact.
QDateTime FromText(const QString& s) { return platform::FromDbText(s).value_or(QDateTime()); }

// The order must match the placeholders of both insert and update. Update appends ID as the last
// bound value, for its where clause.
QVariantList Values(const TTaskType& t) {
    return {t.title,
            t.contacters,
            t.context,
            t.creater,
            t.status,
            DateText(t.createDatetime),
            DateText(t.finishDatetime),
            DateText(t.lastDateTime)};
}

}  // namespace

TTaskStore::TTaskStore(core::TDbConnection& mainDb) : db_(mainDb) {}

// The new ID comes from the query's last insert id. A failure returns 0 with the error.
core::DbResult<int> TTaskStore::Insert(const TTaskType& t) {
    QSqlQuery q(db_.Db());
    const core::DbStatus s = core::RunSql(
        q,
        QStringLiteral("insert into Task_Table (title, contacters, context, creater, status, "
                       "createDatetime, finishDatetime, lastDateTime) values (?,?,?,?,?,?,?,?)"),
        Values(t));
    if (!s.Ok()) return {0, s.Error};
    return {q.lastInsertId().toInt(), {}};
}

core::DbStatus TTaskStore::Update(const TTaskType& t) {
    QVariantList values = Values(t);
    values << t.ID;
    QSqlQuery q(db_.Db());
    const core::DbStatus s = core::RunSql(
        q,
        QStringLiteral("update Task_Table set title=?, contacters=?, context=?, creater=?, "
                       "status=?, createDatetime=?, finishDatetime=?, lastDateTime=? where ID=?"),
        values);
    if (!s.Ok()) return s;
    // An update that matched no row is reported as a failure. Delete does not check this.
    if (q.numRowsAffected() < 1)
        return core::DbStatus::Failure(
            QStringLiteral("update Task_Table: no row with ID %1").arg(t.ID));
    return {};
}

core::DbStatus TTaskStore::Delete(int id) {
    return core::RunSql(db_.Db(), QStringLiteral("delete from Task_Table where ID=?"), {id});
}

namespace {

// The trailing space lets the where and order by clauses be appended directly. The column order
// fixes the indices FromQuery reads.
const QString kSelect = QStringLiteral(
    "select ID, title, contacters, context, creater, status, createDatetime, finishDatetime, "
    "lastDateTime from Task_Table ");

TTaskType FromQuery(const QSqlQuery& q) {
    TTaskType t;
    t.ID = q.value(0).toInt();
    t.title = q.value(1).toString();
    t.contacters = q.value(2).toString();
    t.context = q.value(3).toString();
    t.creater = q.value(4).toString();
    t.status = q.value(5).toInt();
    t.createDatetime = FromText(q.value(6).toString());
    t.finishDatetime = FromText(q.value(7).toString());
    t.lastDateTime = FromText(q.value(8).toString());
    return t;
}

}  // namespace

// No matching row is not an error: callers tell a missing task by its ID of 0.
core::DbResult<TTaskType> TTaskStore::Get(int id) {
    QSqlQuery q(db_.Db());
    const core::DbStatus s = core::RunSql(q, kSelect + QStringLiteral("where ID=?"), {id});
    if (!s.Ok()) return {{}, s.Error};
    if (!q.next()) return {TTaskType{}, {}};
    return {FromQuery(q), {}};
}

// Forward-only, because each row is read once. Deadlines sort as stored text, so an unset deadline
// (empty text) sorts before any other.
core::DbResult<std::vector<TTaskType>> TTaskStore::All() {
    QSqlQuery q(db_.Db());
    q.setForwardOnly(true);
    const core::DbStatus s = core::RunSql(q, kSelect + QStringLiteral("order by lastDateTime, ID"));
    if (!s.Ok()) return {{}, s.Error};
    std::vector<TTaskType> tasks;
    while (q.next()) tasks.push_back(FromQuery(q));
    return {tasks, {}};
}

}  // namespace console
