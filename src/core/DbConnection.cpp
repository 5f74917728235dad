// Opens SQLite files for one thread each and turns driver errors into values with context.
#include "core/DbConnection.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QtGlobal>
#include <atomic>

#include "platform/AppPaths.h"

namespace core {

namespace {

QString NextConnectionName(const QString& tag) {
    static std::atomic<int> counter{0};
    return QStringLiteral("pbxrec-%1-%2").arg(tag).arg(counter.fetch_add(1) + 1);
}

// The first words of a statement, enough to tell which one failed.
QString StatementHead(const QString& sql) {
    const QString s = sql.simplified();
    return s.size() <= 60 ? s : s.left(60) + QStringLiteral("...");
}

QString ErrorText(const QSqlError& e) {
    QString text = e.driverText();
    const QString db = e.databaseText();
    if (!db.isEmpty() && db != text)
        text += (text.isEmpty() ? QString() : QStringLiteral(": ")) + db;
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

// The engine's primary result codes that refuse a statement for good.
constexpr int kSqliteTooBig = 18;
constexpr int kSqliteConstraint = 19;
constexpr int kSqliteMismatch = 20;

DbFaultKind KindOf(const QSqlError& e) {
    bool ok = false;
    const int code =
        e.nativeErrorCode().toInt(&ok) & 0xff;  // extended codes keep it in the low byte
    if (!ok) return DbFaultKind::Transient;
    return code == kSqliteConstraint || code == kSqliteMismatch || code == kSqliteTooBig
               ? DbFaultKind::Permanent
               : DbFaultKind::Transient;
}

}  // namespace

TDbConnection::TDbConnection(QString tag) : name_(NextConnectionName(tag)) {}

TDbConnection::~TDbConnection() { Close(); }

void TDbConnection::CheckOwner(const char* what) const {
    if (owner_ != std::thread::id() && owner_ != std::this_thread::get_id())
        qFatal("TDbConnection %s: %s called from a thread that does not own the connection",
               qPrintable(name_), what);
}

DbStatus TDbConnection::Open(const QString& path, Mode mode) {
    Close();
    owner_ = std::this_thread::get_id();
    path_ = path;
    const QFileInfo info(path);
    if (mode != Mode::ReadWriteCreate && !info.isFile())
        return DbStatus::Failure(QStringLiteral("open %1: no such file").arg(path));
    if (mode == Mode::ReadWriteCreate && !platform::EnsureDir(info.absolutePath()))
        return DbStatus::Failure(
            QStringLiteral("open %1: cannot create folder %2").arg(path, info.absolutePath()));

    db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
    if (mode == Mode::ReadWrite) {
        // "mode=rw": SQLite opens the file read-write and fails when it is gone meanwhile, where
        // a plain open would create an empty one.
        db_.setDatabaseName(
            QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded) +
            QStringLiteral("?mode=rw"));
        db_.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=5000"));
    } else {
        db_.setDatabaseName(path);
        db_.setConnectOptions(
            mode == Mode::ReadOnly
                ? QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000")
                : QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    }
    if (!db_.open()) {
        const QString error = QStringLiteral("open %1: %2").arg(path, ErrorText(db_.lastError()));
        Close();
        return DbStatus::Failure(error);
    }
    // SQLite opens any file lazily; reading the schema shows whether it is a database at all.
    QSqlQuery probe(db_);
    DbStatus status = RunSql(probe, QStringLiteral("select count(*) from sqlite_master"));
    if (status.Ok() && mode != Mode::ReadOnly) {
        status = RunSql(probe, QStringLiteral("pragma journal_mode=WAL"));
    }
    probe.finish();
    if (!status.Ok()) {
        Close();
        return DbStatus::Failure(QStringLiteral("open %1: %2").arg(path, status.Error));
    }
    return {};
}

void TDbConnection::Close() {
    if (!db_.isValid()) return;
    CheckOwner("Close");
    db_.close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(name_);
}

QSqlDatabase& TDbConnection::Db() {
    CheckOwner("Db");
    return db_;
}

DbStatus RunSql(QSqlQuery& query, const QString& sql, const QVariantList& values) {
    if (!query.prepare(sql))
        return DbStatus::Failure(StatementHead(sql) + QStringLiteral(": ") +
                                 ErrorText(query.lastError()));
    for (const QVariant& v : values) {
        // A default-constructed QString would bind as NULL; texts are stored as text, even empty.
        if (v.typeId() == QMetaType::QString && v.toString().isNull())
            query.addBindValue(QStringLiteral(""));
        else
            query.addBindValue(v);
    }
    if (!query.exec())
        return DbStatus::Failure(
            StatementHead(sql) + QStringLiteral(": ") + ErrorText(query.lastError()),
            KindOf(query.lastError()));
    return {};
}

DbStatus RunSql(QSqlDatabase& db, const QString& sql, const QVariantList& values) {
    QSqlQuery query(db);
    return RunSql(query, sql, values);
}

DbStatus RowsEnd(const QSqlQuery& query) {
    if (!query.lastError().isValid()) return {};
    return DbStatus::Failure(
        StatementHead(query.lastQuery()) + QStringLiteral(": ") + ErrorText(query.lastError()),
        KindOf(query.lastError()));
}

}  // namespace core
