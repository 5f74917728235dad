// Operator accounts of the account window: bound statements on Users_Table, hashed passwords.
#include "records/AccountStore.h"

#include <QSqlQuery>
#include <QVariant>

namespace records {

// Holds references only, so the connection must outlive the store; the hash cost is fixed for
// every password it saves.
TAccountStore::TAccountStore(core::TDbConnection& mainDb, core::TPasswordHashCost cost)
    : db_(mainDb), cost_(cost) {}

core::DbResult<std::vector<TAccountRow>> TAccountStore::List() {
    QSqlQuery q(db_.Db());
    const core::DbStatus s = core::RunSql(
        q, QStringLiteral("select ID, UserName, Password from Users_Table order by ID"));
    // On a failed select the error is passed up with an empty list; no partial list is returned.
    if (!s.Ok()) return {{}, s.Error};
    std::vector<TAccountRow> rows;
    // The Password column is read only to tell whether something is stored there; its text is not
    // kept in the row.
    while (q.next())
        rows.push_back(
            {q.value(0).toInt(), q.value(1).toString(), !q.value(2).toString().isEmpty()});
    return {std::move(rows), {}};
}

core::DbResult<int> TAccountStore::Add() {
    // Both columns are bound as empty strings, so the new account has a blank name and no hash.
    QSqlQuery q(db_.Db());
    const core::DbStatus s = core::RunSql(
        q, QStringLiteral("insert into Users_Table (UserName, Password) values (?, ?)"),
        {QString(), QString()});
    if (!s.Ok()) return {0, s.Error};
    // The new ID comes from the driver's last insert ID of this statement.
    return {q.lastInsertId().toInt(), {}};
}

core::DbStatus TAccountStore::Save(int id, const QString& userName, const QString& newPassword) {
    QSqlQuery q(db_.Db());
    core::DbStatus s;
    if (newPassword.isEmpty()) {
        s = core::RunSql(q, QStringLiteral("update Users_Table set UserName=? where ID=?"),
                         {userName, id});
    } else {
        const QString hash = core::HashPassword(newPassword, cost_);
        // An empty hash means hashing failed, and nothing is written then.
        if (hash.isEmpty()) return core::DbStatus::Failure(QStringLiteral("password hash failed"));
        s = core::RunSql(q,
                         QStringLiteral("update Users_Table set UserName=?, Password=? where ID=?"),
                         {userName, hash, id});
    }
    if (!s.Ok()) return s;
    // A statement that succeeds but matches no row is still an error, so saving an ID deleted
    // meanwhile is reported rather than ignored.
    if (q.numRowsAffected() != 1)
        return core::DbStatus::Failure(
            QStringLiteral("update Users_Table: no account with ID %1").arg(id));
    return {};
}

core::DbStatus TAccountStore::Remove(int id) {
    // The built-in account is refused before any statement runs; an ID that matches no row is not
    // reported here, unlike Save.
    if (id == core::TUsersTable::kDefaultAccountID)
        return core::DbStatus::Failure(QStringLiteral("the built-in account is never deleted"));
    return core::RunSql(db_.Db(), QStringLiteral("delete from Users_Table where ID=?"), {id});
}

}  // namespace records
