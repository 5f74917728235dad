// Reads and writes the contact book's rows in Maininfo with bound statements.
#include "console/MaininfoStore.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include "platform/DateTime.h"

namespace console {

namespace {

// The written columns, in the order of the row's fields after ID.
const QString kColumns = QStringLiteral(
    "Name, BranchTel, phone1, MobilePhone, Address, Company, E_Mail, Web, QQ, MSN, Duty, "
    "Birthday, Fax, Postalcode, IDCard, Memo, GroupType, GrpName");

// The order must match kColumns one to one, because Insert and Update bind these values by
// position. An invalid Birthday is bound as empty text.
QVariantList Values(const TMaininfoRecord& r) {
    return {r.Name,      r.BranchTel,
            r.phone1,    r.MobilePhone,
            r.Address,   r.Company,
            r.E_Mail,    r.Web,
            r.QQ,        r.MSN,
            r.Duty,      r.Birthday.isValid() ? platform::ToDbText(r.Birthday) : QString(),
            r.Fax,       r.Postalcode,
            r.IDCard,    r.Memo,
            r.GroupType, r.GrpName};
}

// Columns are looked up by name, so the column order of "select *" does not matter.
TMaininfoRecord FromQuery(const QSqlQuery& q) {
    const QSqlRecord rec = q.record();
    auto text = [&](const char* column) {
        return q.value(rec.indexOf(QLatin1String(column))).toString();
    };
    TMaininfoRecord r;
    r.ID = q.value(rec.indexOf(QStringLiteral("ID"))).toInt();
    r.Name = text("Name");
    r.BranchTel = text("BranchTel");
    r.phone1 = text("phone1");
    r.MobilePhone = text("MobilePhone");
    r.Address = text("Address");
    r.Company = text("Company");
    r.E_Mail = text("E_Mail");
    r.Web = text("Web");
    r.QQ = text("QQ");
    r.MSN = text("MSN");
    r.Duty = text("Duty");
    // Birthday text that FromDbText rejects becomes an invalid QDateTime, which means "no
    // birthday" in memory.
    r.Birthday = platform::FromDbText(text("Birthday")).value_or(QDateTime());
    r.Fax = text("Fax");
    r.Postalcode = text("Postalcode");
    r.IDCard = text("IDCard");
    r.Memo = text("Memo");
    r.GroupType = text("GroupType");
    r.GrpName = text("GrpName");
    return r;
}

}  // namespace

// Puts a backslash before each backslash, percent or underscore, e.g. "5%_a\b" becomes
// "5\%\_a\\b"; Search pairs this with escape '\'.
QString EscapeLike(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

TMaininfoStore::TMaininfoStore(core::TDbConnection& mainDb) : db_(mainDb) {}

// The 18 placeholders match the 18 columns of kColumns and the 18 values. ID is left out, so the
// database assigns it.
core::DbResult<int> TMaininfoStore::Insert(const TMaininfoRecord& r) {
    QSqlQuery q(db_.Db());
    const core::DbStatus s =
        core::RunSql(q,
                     QStringLiteral("insert into Maininfo (") + kColumns +
                         QStringLiteral(") values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"),
                     Values(r));
    if (!s.Ok()) return {-1, s.Error};
    // The new ID is read from the same query object right after the insert; on failure -1 is
    // returned with the error.
    return {q.lastInsertId().toInt(), {}};
}

core::DbStatus TMaininfoStore::Update(const TMaininfoRecord& r, int id) {
    QString set;
    // Builds "Name=?, BranchTel=?, …" from kColumns in Values' order; the ID appended last fills
    // the where clause.
    for (const QString& c : kColumns.split(QStringLiteral(", ")))
        set += (set.isEmpty() ? QString() : QStringLiteral(", ")) + c + QStringLiteral("=?");
    QVariantList values = Values(r);
    values << id;
    QSqlQuery q(db_.Db());
    const core::DbStatus s = core::RunSql(
        q, QStringLiteral("update Maininfo set ") + set + QStringLiteral(" where ID=?"), values);
    if (!s.Ok()) return s;
    // An update that matches no row still succeeds as SQL, so it is turned into an error here.
    // Save then reports a row that no longer exists.
    if (q.numRowsAffected() < 1)
        return core::DbStatus::Failure(
            QStringLiteral("update Maininfo: no row with ID %1").arg(id));
    return {};
}

core::DbStatus TMaininfoStore::Delete(int id) {
    return core::RunSql(db_.Db(), QStringLiteral("delete from Maininfo where ID=?"), {id});
}

core::DbResult<std::optional<TMaininfoRecord>> TMaininfoStore::Get(int id) {
    const auto rows = Select(QStringLiteral("ID=?"), {id});
    if (!rows.Ok()) return {std::nullopt, rows.Error};
    // Finding no row is a success with an empty optional, not an error.
    if (rows.Value.empty()) return {};
    return {rows.Value.front(), {}};
}

core::DbResult<QStringList> TMaininfoStore::GroupNames() {
    QSqlQuery q(db_.Db());
    // Empty group names are left out; distinct with order by gives each name once, sorted.
    const core::DbStatus s =
        core::RunSql(q, QStringLiteral("select distinct GrpName from Maininfo where GrpName <> '' "
                                       "order by GrpName"));
    if (!s.Ok()) return {{}, s.Error};
    QStringList names;
    while (q.next()) names << q.value(0).toString();
    return {names, {}};
}

core::DbResult<std::vector<TMaininfoRecord>> TMaininfoStore::Search(const TContactSearch& search) {
    const QString like = QStringLiteral(" like ? escape '\\'");
    // The escaped value is wrapped in "%", e.g. "a_b" becomes "%a\_b%", so it matches literally
    // anywhere in the column.
    const QString contains = QLatin1Char('%') + EscapeLike(search.Value) + QLatin1Char('%');
    switch (search.Kind) {
        case TContactSearchKind::Group:
            // The group search compares with "=" rather than LIKE, so its value is bound
            // unescaped.
            return Select(QStringLiteral("GrpName=?"), {search.Value});
        case TContactSearchKind::Name:
            return Select(QStringLiteral("Name") + like, {contains});
        case TContactSearchKind::BranchTel:
            return Select(QStringLiteral("BranchTel") + like, {contains});
        case TContactSearchKind::Company:
            return Select(QStringLiteral("Company") + like, {contains});
    }
    // Reached only for a Kind value outside the enum's four cases.
    return {{}, QStringLiteral("unknown contact search")};
}

core::DbResult<std::optional<TMaininfoRecord>> TMaininfoStore::FindByPhone1(const QString& number) {
    // An empty number returns nullopt without querying, so rows with an empty phone1 are never
    // matched.
    if (number.isEmpty()) return {};
    const auto rows = Select(QStringLiteral("phone1=?"), {number});
    if (!rows.Ok()) return {std::nullopt, rows.Error};
    if (rows.Value.empty()) return {};
    return {rows.Value.front(), {}};
}

core::DbResult<std::vector<TMaininfoRecord>> TMaininfoStore::Select(const QString& where,
                                                                    const QVariantList& values) {
    QSqlQuery q(db_.Db());
    // Forward-only is enough, because the rows are read once, in order.
    q.setForwardOnly(true);
    // Callers pass only fixed where texts with ? placeholders. "order by ID" makes the rows'
    // order, and thus the "first" match, stable.
    const core::DbStatus s = core::RunSql(
        q, QStringLiteral("select * from Maininfo where ") + where + QStringLiteral(" order by ID"),
        values);
    if (!s.Ok()) return {{}, s.Error};
    std::vector<TMaininfoRecord> rows;
    while (q.next()) rows.push_back(FromQuery(q));
    return {rows, {}};
}

}  // namespace console
