// Operator accounts in Users_Table: the built-in account, password hashes and the login check.
#pragma once

#include <QString>
#include <cstddef>

#include "core/DbConnection.h"

namespace core {

// Work factor of the argon2id password hash. Verification reads the factor stored in each hash, so
// accounts hashed with different factors all verify.
struct TPasswordHashCost {
    unsigned long long OpsLimit;
    std::size_t MemLimit;
    // libsodium's interactive limits: the factor for real accounts.
    static TPasswordHashCost Interactive();
    // The smallest factor libsodium accepts: for tests only.
    static TPasswordHashCost Minimum();
};

// An argon2id hash string of `password` (UTF-8) with a fresh salt; empty when hashing failed (out
// of memory). Thread-safe.
QString HashPassword(const QString& password, const TPasswordHashCost& cost);
// True when `hash` is an argon2id hash string of exactly `password` (case-sensitive). Anything
// else in `hash` (empty, a clear-text password of an old file) never matches. Thread-safe.
bool VerifyPassword(const QString& hash, const QString& password);
// Whether a stored Password value is a hash (as opposed to the clear text of an older install).
bool IsPasswordHash(const QString& stored);
// A hash of the given cost that no password matches, for refusing an unknown user name at the
// cost of a real verification. Of the interactive cost it is a fixed text (made once from random
// bytes that were thrown away), so that no start of the program spends the hash's memory on it;
// of another cost it is made now from random bytes. Thread-safe.
QString DummyPasswordHash(const TPasswordHashCost& cost);

// Result of the login check: Valid with the account's ID, or not valid with ID 0.
struct TUserCheck {
    bool Valid = false;
    int ID = 0;
    // Valid by the clear-text password an older installation stored: the caller should store its
    // hash (TUsersTable::MigratePassword).
    bool NeedsHash = false;
};

// Statements on Users_Table of the main database. Used on the thread that owns the connection.
class TUsersTable {
  public:
    // ID of the built-in account that the schema set-up creates.
    static constexpr int kDefaultAccountID = 1;

    TUsersTable(TDbConnection& mainDb, TPasswordHashCost cost);

    // Inserts the built-in account with ID 1, the given user name and the hash of `password`.
    DbStatus InsertDefaultAccount(const QString& userName, const QString& password);

    // Whether `userName` (compared without case) and `password` (compared exactly) are an account.
    // When several accounts match, the one with the lowest ID wins. An error of the database is
    // returned as an error, never as "not valid". A stored value that is no hash (the clear text
    // of an older installation, never empty) matches exactly that text and sets NeedsHash. A
    // refusal costs at least one hash verification whatever the user name (an unknown name is
    // verified against a dummy hash of this table's cost), so names cannot be told by timing.
    DbResult<TUserCheck> ValidateUser(const QString& userName, const QString& password);

    // Replaces the clear-text password `password` of account `id` by its hash (only while the
    // account still holds that clear text). Needs a writable connection.
    DbStatus MigratePassword(int id, const QString& password);

    // Makes the dummy hash now (it is made on the first refusal otherwise).
    void PrepareDummyHash();

  private:
    TDbConnection& db_;
    const TPasswordHashCost cost_;
    QString dummyHash_;
};

}  // namespace core
