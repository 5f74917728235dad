// The operator accounts as the account window edits them: list, add, save and delete rows of
// Users_Table, with passwords kept only as argon2id hashes.
#pragma once

#include <QString>
#include <vector>

#include "core/DbConnection.h"
#include "core/UsersTable.h"

namespace records {

// One account as the window lists it. The password itself is never read back: only whether the
// account has one.
struct TAccountRow {
    int ID = 0;
    QString UserName;
    bool HasPassword = false;
};

// Statements of the account window on Users_Table. Main thread only (the thread that owns the
// connection); the connection must outlive the store. Every value is bound.
class TAccountStore {
  public:
    TAccountStore(core::TDbConnection& mainDb, core::TPasswordHashCost cost);

    // Every account, by rising ID.
    core::DbResult<std::vector<TAccountRow>> List();
    // Appends an account with an empty user name and no password (it cannot log in until a
    // password is set); returns its new ID.
    core::DbResult<int> Add();
    // Writes the account back: its user name, and a new password when `newPassword` is not empty
    // (hashed; an empty text keeps the stored hash). A missing ID is an error.
    core::DbStatus Save(int id, const QString& userName, const QString& newPassword);
    // Deletes the account. The built-in account (ID 1) is never deleted (an error).
    core::DbStatus Remove(int id);

  private:
    core::TDbConnection& db_;
    const core::TPasswordHashCost cost_;
};

}  // namespace records
