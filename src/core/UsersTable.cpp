// Operator accounts: argon2id hashes in Users_Table and the check behind the operator login.
#include "core/UsersTable.h"

#include <sodium.h>

#include <QByteArray>
#include <QSqlQuery>
#include <QVariant>

namespace core {

namespace {

bool SodiumReady() {
    // The function-local static runs sodium_init once and caches whether it succeeded. The helpers
    // below return empty or false when it did not.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

TPasswordHashCost TPasswordHashCost::Interactive() {
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

TPasswordHashCost TPasswordHashCost::Minimum() {
    return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

QString HashPassword(const QString& password, const TPasswordHashCost& cost) {
    if (!SodiumReady()) return {};
    const QByteArray utf8 = password.toUtf8();
    // The buffer holds the NUL-terminated encoded hash, which is ASCII, hence fromLatin1.
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, utf8.constData(), static_cast<unsigned long long>(utf8.size()),
                              cost.OpsLimit, cost.MemLimit, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return {};
    return QString::fromLatin1(out);
}

bool VerifyPassword(const QString& hash, const QString& password) {
    if (!SodiumReady() || hash.isEmpty()) return false;
    const QByteArray h = hash.toLatin1();
    // A stored text too long to fit, with its terminator, in crypto_pwhash_STRBYTES is refused
    // before verification.
    if (h.size() >= crypto_pwhash_STRBYTES) return false;
    const QByteArray utf8 = password.toUtf8();
    return crypto_pwhash_str_verify(h.constData(), utf8.constData(),
                                    static_cast<unsigned long long>(utf8.size())) == 0;
}

bool IsPasswordHash(const QString& stored) { return stored.startsWith(QLatin1String("$argon2")); }

QString DummyPasswordHash(const TPasswordHashCost& cost) {
    const TPasswordHashCost interactive = TPasswordHashCost::Interactive();
    // For the interactive cost a fixed hash is returned and nothing is hashed. Any other cost
    // hashes 32 random bytes, Base64-encoded, at that cost.
    if (cost.OpsLimit == interactive.OpsLimit && cost.MemLimit == interactive.MemLimit)
        return QStringLiteral(
            "$argon2id$v=19$m=65536,t=2,p=1$raXnbL09WSQ1ewHYfr0u8w$"
            "yvLz8RzWun0EnNW+8S++zhLf9ezYYaOIDpp1Z0aa6h4");
    if (!SodiumReady()) return {};
    unsigned char secret[32];
    randombytes_buf(secret, sizeof secret);  // never kept: no password can match the hash
    return HashPassword(
        QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(secret), sizeof secret).toBase64()),
        cost);
}

namespace {

// Compares two texts in a time that does not depend on where they differ.
bool SameText(const QString& a, const QString& b) {
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    // Only the length can differ in timing; sodium_memcmp then compares every byte in constant
    // time.
    if (x.size() != y.size()) return false;
    return sodium_memcmp(x.constData(), y.constData(), static_cast<size_t>(x.size())) == 0;
}

}  // namespace

TUsersTable::TUsersTable(TDbConnection& mainDb, TPasswordHashCost cost)
    : db_(mainDb), cost_(cost) {}

DbStatus TUsersTable::InsertDefaultAccount(const QString& userName, const QString& password) {
    // An empty hash means libsodium failed to start or to hash; nothing is inserted then.
    const QString hash = HashPassword(password, cost_);
    if (hash.isEmpty()) return DbStatus::Failure(QStringLiteral("password hash failed"));
    return RunSql(
        db_.Db(),
        QStringLiteral("insert into Users_Table (ID, UserName, Password) values (?, ?, ?)"),
        {kDefaultAccountID, userName, hash});
}

DbResult<TUserCheck> TUsersTable::ValidateUser(const QString& userName, const QString& password) {
    QSqlQuery q(db_.Db());
    // UserName is declared COLLATE NOCASE, so "=" ignores letter case.
    const DbStatus s = RunSql(
        q, QStringLiteral("select ID, Password from Users_Table where UserName=? order by ID"),
        {userName});
    if (!s.Ok()) return {{}, s.Error};
    bool verified = false;
    // Rows come in ID order, so among names that differ only in case, the lowest matching ID wins.
    while (q.next()) {
        const QString stored = q.value(1).toString();
        if (IsPasswordHash(stored)) {
            verified = true;
            if (VerifyPassword(stored, password)) return {{true, q.value(0).toInt(), false}, {}};
        } else if (!stored.isEmpty() && SameText(stored, password)) {
            return {{true, q.value(0).toInt(), true}, {}};
        }
    }
    // verified stays false for an unknown name and for rows that hold only plain-text passwords.
    if (!verified) {
        // As long as a refusal of a known name: one verification of the same cost.
        PrepareDummyHash();
        VerifyPassword(dummyHash_, password);
    }
    // An empty result is the refusal: no error and a default TUserCheck.
    return {};
}

void TUsersTable::PrepareDummyHash() {
    // Made on the first refusal and kept. It is made again only while DummyPasswordHash returns
    // empty.
    if (dummyHash_.isEmpty()) dummyHash_ = DummyPasswordHash(cost_);
}

DbStatus TUsersTable::MigratePassword(int id, const QString& password) {
    const QString hash = HashPassword(password, cost_);
    if (hash.isEmpty()) return DbStatus::Failure(QStringLiteral("password hash failed"));
    // The where clause requires the stored value to still equal the plain text, so a row that was
    // hashed or changed in the meantime is left untouched.
    return RunSql(db_.Db(),
                  QStringLiteral("update Users_Table set Password=? where ID=? and Password=?"),
                  {hash, id, password});
}

}  // namespace core
