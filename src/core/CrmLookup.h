// The optional CRM database of a companion installation: who works at an extension, and the
// customer state of a phone number.
#pragma once

#include <QString>

#include "core/DbConnection.h"

namespace platform {
class ILogSink;
}  // namespace platform

namespace core {

// The CRM user logged in at an extension; ID -1 and empty texts when there is none.
struct TExtUser {
    int ID = -1;
    QString Name;
    QString WorkNo;
};

// The two lookups that the call-record store makes for every finished call. Without a CRM
// database both answer the "absent" values (ID -1, empty texts) without error. A failing lookup
// returns its error together with the absent values.
class ICrmLookup {
  public:
    virtual ~ICrmLookup() = default;
    virtual DbResult<TExtUser> GetExtUser(const QString& extension) = 0;
    // The state name of the newest contact (highest id) whose mobile, phone, mobile2 or phone2 is
    // `number`; empty when none matches or the contact has no state.
    virtual DbResult<QString> GetCustomerClass(const QString& number) = 0;
};

// The CRM database as an SQLite file named by a setting (empty = no CRM, the default). Its tables
// belong to the other product: users (Ext, LoginState, ID, Name, WorkNo), Contacts (id, mobile,
// phone, mobile2, phone2, CustomerStateID) and CustomerStates (ID, name). Opened read-only.
//
// Thread contract: Connect() and the lookups run on one thread (the main thread).
class TCrmLookup final : public ICrmLookup {
  public:
    explicit TCrmLookup(platform::ILogSink& log);

    // Looks for the CRM database; Connected() tells whether it was found and opened. A missing
    // or unreadable file only leaves the CRM out (logged).
    void Connect(const QString& dbFile);
    bool Connected() const { return connected_; }

    DbResult<TExtUser> GetExtUser(const QString& extension) override;
    DbResult<QString> GetCustomerClass(const QString& number) override;

  private:
    platform::ILogSink& log_;
    TDbConnection db_{QStringLiteral("crm")};
    bool connected_ = false;
};

}  // namespace core
