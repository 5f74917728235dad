// Reads extension users and customer states from the companion CRM database, when there is one.
#include "core/CrmLookup.h"

#include <QSqlQuery>
#include <QVariant>

#include "platform/LogSink.h"

namespace core {

TCrmLookup::TCrmLookup(platform::ILogSink& log) : log_(log) {}

// The state is reset before anything else, so an empty name or a failed open leaves both lookups
// giving the absent answers. Calling it again for another file closes the earlier one first.
void TCrmLookup::Connect(const QString& dbFile) {
    connected_ = false;
    db_.Close();
    if (dbFile.isEmpty()) return;
    const DbStatus s = db_.Open(dbFile, TDbConnection::Mode::ReadOnly);
    if (!s.Ok()) {
        log_.DebugLog(QStringLiteral("CRM database not used: %1").arg(s.Error));
        return;
    }
    connected_ = true;
    log_.DebugLog(QStringLiteral("CRM database %1 connected").arg(dbFile));
}

DbResult<TExtUser> TCrmLookup::GetExtUser(const QString& extension) {
    // When not connected, the default result is returned: ID -1, empty texts and no error.
    if (!connected_) return {};
    QSqlQuery q(db_.Db());
    // When several users share an extension, the row with the highest LoginState is taken.
    const DbStatus s = RunSql(q,
                              QStringLiteral("select ID, Name, WorkNo from users where Ext=? "
                                             "order by LoginState desc limit 1"),
                              {extension});
    if (!s.Ok()) return {{}, QStringLiteral("CRM user of extension: ") + s.Error};
    if (!q.next()) return {};
    // The columns are read in the order ID, Name, WorkNo, the same order as TExtUser's members.
    return {{q.value(0).toInt(), q.value(1).toString(), q.value(2).toString()}, {}};
}

DbResult<QString> TCrmLookup::GetCustomerClass(const QString& number) {
    if (!connected_) return {};
    QSqlQuery q(db_.Db());
    // The left join keeps contacts that have no state. Their null name reads as an empty string.
    const DbStatus s =
        RunSql(q,
               QStringLiteral("select CustomerStates.name from Contacts left join CustomerStates "
                              "on Contacts.CustomerStateID=CustomerStates.ID "
                              "where mobile=? or phone=? or mobile2=? or phone2=? "
                              "order by Contacts.id desc limit 1"),
               {number, number, number, number});
    if (!s.Ok()) return {{}, QStringLiteral("CRM customer class: ") + s.Error};
    // When no contact has this number, the result is an empty string and no error.
    if (!q.next()) return {};
    return {q.value(0).toString(), {}};
}

}  // namespace core
