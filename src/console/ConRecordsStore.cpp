// Adds and reads the console's call-log rows in conRecords.
#include "console/ConRecordsStore.h"

#include <QSqlQuery>
#include <QVariant>
#include <algorithm>

#include "platform/Clock.h"
#include "platform/DateTime.h"

namespace console {

TConRecordsStore::TConRecordsStore(core::TDbConnection& mainDb, const platform::IClock& clock)
    : db_(mainDb), clock_(clock) {}

core::DbResult<int> TConRecordsStore::Add(const QString& telNos, int state) {
    QSqlQuery q(db_.Db());
    const core::DbStatus s = core::RunSql(
        q, QStringLiteral("insert into conRecords (TelNos, State, \"DateTime\") values (?, ?, ?)"),
        {telNos.isEmpty() ? QStringLiteral("?") : telNos, state, platform::ToDbText(clock_.Now())});
    if (!s.Ok()) return {0, s.Error};
    // The new row's ID is read from the query's last insert ID.
    return {q.lastInsertId().toInt(), {}};
}

core::DbResult<std::vector<TConRecord>> TConRecordsStore::Latest(int count) {
    QSqlQuery q(db_.Db());
    q.setForwardOnly(true);
    const core::DbStatus s =
        core::RunSql(q,
                     QStringLiteral("select ID, TelNos, \"DateTime\", State from conRecords "
                                    "order by \"DateTime\" desc, ID desc limit ?"),
                     {std::max(count, 0)});
    if (!s.Ok()) return {{}, s.Error};
    std::vector<TConRecord> rows;
    while (q.next()) {
        TConRecord r;
        r.ID = q.value(0).toInt();
        r.TelNos = q.value(1).toString();
        // A time that cannot be parsed becomes an invalid QDateTime, and the row is still
        // returned.
        r.DateTime = platform::FromDbText(q.value(2).toString()).value_or(QDateTime());
        r.State = q.value(3).toInt();
        rows.push_back(r);
    }
    // The query returns newest first so that the limit keeps the latest rows, and the reverse
    // makes them oldest first. With IDs 1..150 and count 100, the rows fetched are 150..51 and
    // returned as 51..150.
    std::reverse(rows.begin(), rows.end());
    return {rows, {}};
}

core::DbStatus TConRecordsStore::Delete(int id) {
    // Deleting an ID that does not exist touches no row and reports no error.
    return core::RunSql(db_.Db(), QStringLiteral("delete from conRecords where ID=?"), {id});
}

}  // namespace console
