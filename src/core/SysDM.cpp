// Start-up of the databases (main, backup, CRM) and the copy of one call into the backup.
#include "core/SysDM.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <filesystem>
#include <system_error>

#include "core/DbSchema.h"
#include "platform/AppPaths.h"
#include "platform/DateTime.h"
#include "platform/LogSink.h"
#include "platform/SafePath.h"

namespace core {

namespace {

// A configured path as an absolute one; relative paths are taken from the program folder.
QString Resolve(const QString& appDir, const QString& path) {
    // An empty setting stays empty so callers can tell "not set" apart. Otherwise a relative path
    // is joined to appDir and cleaned: "C:/App/" and "../db/a.db" give "C:/db/a.db".
    if (path.isEmpty()) return {};
    return QDir::cleanPath(QDir(appDir).absoluteFilePath(path));
}

}  // namespace

TSys_DM::TSys_DM(TSysDMOptions options, platform::ILogSink& log)
    : options_(std::move(options)), log_(log), crm_(log) {}

TSys_DM::~TSys_DM() = default;

QString TSys_DM::DBDir() const { return platform::FolderOf(mainDbFile_); }

QString TSys_DM::BackupDir() const { return platform::FolderOf(backupDbFile_); }

DbStatus TSys_DM::Open() {
    DbStatus s = OpenMain();
    if (!s.Ok()) return s;
    const DbStatus schema = InitMainSchema();
    // Only the failures after which InitMainSchema closed the connection stop here: the
    // Users_Table check or creation. Upgrade and index failures leave main_ open, and the set-up
    // goes on.
    if (!schema.Ok() && !main_.IsOpen()) return schema;
    const DbStatus backup = OpenBackupDB();
    // The CRM lookup is connected even when the schema or the backup failed. An empty CrmDbFile
    // resolves to an empty path.
    crm_.Connect(Resolve(options_.AppDir, options_.CrmDbFile));
    // When both failed, the schema failure is returned instead of the backup's status.
    if (!schema.Ok()) return schema;
    return backup;
}

QString TSys_DM::DefaultBackupDbFile() const {
    return platform::AppPaths(options_.AppDir).AppDir() +
           QStringLiteral("BackupDB/RecordBak_DB.db");
}

// Resolves the setting exactly as OpenBackupDB does, so the answer names the path Open() would
// try. The file system is checked again on each call.
QString TSys_DM::MissingConfiguredBackupDb() const {
    const QString configured = Resolve(options_.AppDir, options_.BackupDbFile);
    // The built-in file itself (stored in the settings after a first start) is simply made again.
    if (configured.isEmpty() ||
        QDir::cleanPath(configured) == QDir::cleanPath(DefaultBackupDbFile()) ||
        QFileInfo(configured).isFile())
        return {};
    return configured;
}

QString TSys_DM::MissingConfiguredMainDb() const {
    const QString configured = Resolve(options_.AppDir, options_.MainDbFile);
    // The default file itself is simply made when it is missing (a first start).
    const QString fallback = platform::AppPaths(options_.AppDir).DefaultDbFile();
    if (configured.isEmpty() || QDir::cleanPath(configured) == QDir::cleanPath(fallback) ||
        QFileInfo(configured).isFile())
        return {};
    return configured;
}

DbStatus TSys_DM::OpenMain() {
    const QString configured = Resolve(options_.AppDir, options_.MainDbFile);
    mainDbFile_ = configured;
    // A folder path falls back as well, since isFile is false for a directory.
    if (configured.isEmpty() || !QFileInfo(configured).isFile()) {
        mainDbFile_ = platform::AppPaths(options_.AppDir).DefaultDbFile();
        if (!configured.isEmpty())
            log_.DebugLog(QStringLiteral("Main database %1 not found, using %2")
                              .arg(configured, mainDbFile_));
    }
    // Checked before opening, because ReadWriteCreate makes the file and the log could no longer
    // tell that the database is new.
    const bool created = !QFileInfo::exists(mainDbFile_);
    const DbStatus s = main_.Open(mainDbFile_, TDbConnection::Mode::ReadWriteCreate);
    if (!s.Ok()) {
        log_.DebugLog(QStringLiteral("Main database not opened: %1").arg(s.Error));
        return s;
    }
    if (created) log_.DebugLog(QStringLiteral("Created a new main database %1").arg(mainDbFile_));
    return {};
}

DbStatus TSys_DM::InitMainSchema() {
    QSqlDatabase& db = main_.Db();
    const DbResult<bool> haveUsers = TableExists(db, QStringLiteral("Users_Table"));
    // Closing the connection makes Open() stop, because main_ is then no longer open.
    if (!haveUsers.Ok()) {
        main_.Close();
        return DbStatus::Failure(haveUsers.Error);
    }
    if (!haveUsers.Value) {
        // The table and its built-in account appear together or not at all.
        const TDbTable* users = FindTable(MainDbSchema(), QStringLiteral("Users_Table"));
        DbStatus s =
            db.transaction()
                ? DbStatus{}
                : DbStatus::Failure(QStringLiteral("begin transaction: ") + db.lastError().text());
        if (s.Ok()) s = CreateTable(db, *users);
        if (s.Ok())
            s = users_.InsertDefaultAccount(options_.DefaultAdminUser,
                                            options_.DefaultAdminPassword);
        if (s.Ok() && !db.commit())
            s = DbStatus::Failure(QStringLiteral("commit Users_Table: ") + db.lastError().text());
        if (!s.Ok()) {
            // Rollback undoes the table creation too. Closing the connection then makes Open()
            // stop and return this status.
            db.rollback();
            log_.DebugLog(QStringLiteral("Users_Table not created: %1").arg(s.Error));
            main_.Close();
            return s;
        }
        log_.DebugLog(QStringLiteral("Created Users_Table with the built-in account"));
    }
    // The upgrade, the indexes and the record-number index all run even after an earlier failure.
    // The upgrade's error wins, then the first index error.
    const DbStatus upgrade = UpgradeSchema(db, MainDbSchema(), log_);
    DbStatus indexes = CreateIndexes(db, MainDbIndexes(), log_);
    const DbStatus numbers = EnsureRecordNumberIndex(db, log_);
    if (indexes.Ok()) indexes = numbers;
    return upgrade.Ok() ? indexes : upgrade;
}

DbStatus TSys_DM::OpenBackupDB() {
    const QString configured = Resolve(options_.AppDir, options_.BackupDbFile);
    backupDbFile_ = configured;
    if (configured.isEmpty()) {
        backupDbFile_ = DefaultBackupDbFile();
    } else if (!MissingConfiguredBackupDb().isEmpty()) {
        // A backup database that is set but gone (an unmounted disk) is never replaced by one on
        // the main disk: the backup stays unusable until it is back.
        log_.DebugLog(QStringLiteral("Backup database %1 does not exist").arg(configured));
        // Returns success with backup_ left closed, so Open() reports no failure while
        // BackupRecord answers Failed until a restart finds the file.
        return {};
    }
    const bool created = !QFileInfo::exists(backupDbFile_);
    DbStatus s = backup_.Open(backupDbFile_, TDbConnection::Mode::ReadWriteCreate);
    if (!s.Ok()) {
        log_.DebugLog(QStringLiteral("Backup database not opened: %1").arg(s.Error));
        return s;
    }
    if (created)
        log_.DebugLog(QStringLiteral("Created a new backup database %1").arg(backupDbFile_));
    // Only the backup schema's upgrade runs here; no index step is applied to the backup database.
    return UpgradeSchema(backup_.Db(), BackupDbSchema(), log_);
}

QString TSys_DM::BackupFolderConflict() const {
    return core::BackupFolderConflict(mainDbFile_, backupDbFile_);
}

DbResult<bool> TSys_DM::BackupRecordExists(const TBackupRecord& r) {
    if (!backup_.IsOpen()) return {false, QStringLiteral("backup database is not open")};
    // A copier is built for each call, so it always sees the current file paths. The file-system
    // hooks in files_ are passed only for the copy itself.
    return TBackupCopier(backup_.Db(), mainDbFile_, backupDbFile_, log_).BackupRecordExists(r);
}

TBackupResult TSys_DM::BackupRecord(const TBackupRecord& r) {
    if (!backup_.IsOpen())
        return {TBackupOutcome::Failed, false, QStringLiteral("backup database is not open"),
                QStringLiteral("backup database is not open")};
    return TBackupCopier(backup_.Db(), mainDbFile_, backupDbFile_, log_, files_).BackupRecord(r);
}

}  // namespace core
