// Start-up of the databases (main, backup, CRM) and the copy of one call into the backup.
#include "core/SysDM.h"

#include "platform/SafePath.h"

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

namespace {

// A configured path as an absolute one; relative paths are taken from the program folder.
QString Resolve(const QString& appDir, const QString& path) {
    if (path.isEmpty()) return {};
    return QDir::cleanPath(QDir(appDir).absoluteFilePath(path));
}


// Copies `from` over `to` through a temporary file beside `to`, so that `to` is either the old
// file or a complete copy, never half of one.
QString CopyReplacing(const QString& from, const QString& to) {
    const QString temp = to + QStringLiteral(".part");
    QFile::remove(temp);
    QFile src(from);
    if (!src.copy(temp)) {
        QFile::remove(temp);
        return QStringLiteral("copy %1 to %2: %3").arg(from, temp, src.errorString());
    }
    std::error_code ec;
    std::filesystem::rename(temp.toStdString(), to.toStdString(), ec);
    if (ec) {
        QFile::remove(temp);
        return QStringLiteral("rename %1 to %2: %3")
            .arg(temp, to, QString::fromStdString(ec.message()));
    }
    return {};
}

// A date-time as its database text; a missing one is stored as NULL.
QVariant DbTime(const QDateTime& t) { return t.isValid() ? QVariant(ToDbText(t)) : QVariant(); }

}  // namespace

TSys_DM::TSys_DM(TSysDMOptions options, ILogSink& log)
    : options_(std::move(options)), log_(log), crm_(log) {}

TSys_DM::~TSys_DM() = default;

QString TSys_DM::DBDir() const { return FolderOf(mainDbFile_); }

QString TSys_DM::BackupDir() const { return FolderOf(backupDbFile_); }

DbStatus TSys_DM::Open() {
    DbStatus s = OpenMain();
    if (!s.Ok()) return s;
    const DbStatus schema = InitMainSchema();
    if (!schema.Ok() && !main_.IsOpen()) return schema;
    const DbStatus backup = OpenBackupDB();
    crm_.Connect(Resolve(options_.AppDir, options_.CrmDbFile));
    if (!schema.Ok()) return schema;
    return backup;
}

DbStatus TSys_DM::OpenMain() {
    const QString configured = Resolve(options_.AppDir, options_.MainDbFile);
    mainDbFile_ = configured;
    if (configured.isEmpty() || !QFileInfo(configured).isFile()) {
        mainDbFile_ = AppPaths(options_.AppDir).DefaultDbFile();
        if (!configured.isEmpty())
            log_.DebugLog(QStringLiteral("Main database %1 not found, using %2")
                              .arg(configured, mainDbFile_));
    }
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
            db.rollback();
            log_.DebugLog(QStringLiteral("Users_Table not created: %1").arg(s.Error));
            main_.Close();
            return s;
        }
        log_.DebugLog(QStringLiteral("Created Users_Table with the built-in account"));
    }
    const DbStatus upgrade = UpgradeSchema(db, MainDbSchema(), log_);
    DbStatus indexes = CreateIndexes(db, MainDbIndexes(), log_);
    const DbStatus numbers = EnsureRecordNumberIndex(db, log_);
    if (indexes.Ok()) indexes = numbers;
    return upgrade.Ok() ? indexes : upgrade;
}

DbStatus TSys_DM::OpenBackupDB() {
    const QString configured = Resolve(options_.AppDir, options_.BackupDbFile);
    backupDbFile_ = configured;
    if (configured.isEmpty() || !QFileInfo(configured).isFile())
        backupDbFile_ =
            AppPaths(options_.AppDir).AppDir() + QStringLiteral("BackupDB/RecordBak_DB.db");
    const bool created = !QFileInfo::exists(backupDbFile_);
    DbStatus s = backup_.Open(backupDbFile_, TDbConnection::Mode::ReadWriteCreate);
    if (!s.Ok()) {
        log_.DebugLog(QStringLiteral("Backup database not opened: %1").arg(s.Error));
        return s;
    }
    if (created)
        log_.DebugLog(QStringLiteral("Created a new backup database %1").arg(backupDbFile_));
    return UpgradeSchema(backup_.Db(), BackupDbSchema(), log_);
}

DbResult<bool> TSys_DM::BackupRecordExists(qint32 recordID) {
    if (!backup_.IsOpen()) return {false, QStringLiteral("backup database is not open")};
    QSqlQuery q(backup_.Db());
    const DbStatus s = RunSql(
        q, QStringLiteral("select 1 from Record_Table where RecordID=? limit 1"), {recordID});
    if (!s.Ok()) return {false, s.Error};
    return {q.next(), {}};
}

TBackupResult TSys_DM::CopyVoiceFile(const TBackupRecord& r) {
    auto failed = [](QString error) {
        return TBackupResult{TBackupOutcome::Failed, false, std::move(error)};
    };
    const QString backupVoice = BackupDir() + QLatin1String(kVoiceFolder);
    const QString mainVoice = DBDir() + QLatin1String(kVoiceFolder);
    QString source;
    QString destDir;
    QString destName;
    if (!r.ShortDir.isEmpty()) {
        if (!IsDayFolderName(r.ShortDir))
            return failed(QStringLiteral("unsafe day folder \"%1\"").arg(r.ShortDir));
        if (r.VoiceFileName.isEmpty()) return {TBackupOutcome::Inserted, false, {}};
        if (!IsPlainFileName(r.VoiceFileName))
            return failed(QStringLiteral("unsafe voice file name \"%1\"").arg(r.VoiceFileName));
        source = mainVoice + QLatin1Char('/') + r.ShortDir + QLatin1Char('/') + r.VoiceFileName;
        destDir = backupVoice + QLatin1Char('/') + r.ShortDir;
        destName = r.VoiceFileName;
    } else {
        // Rows from before the day folders keep a full path; the copy goes under its base name.
        if (r.VoiceFileName.isEmpty()) return {TBackupOutcome::Inserted, false, {}};
        source = QString(r.VoiceFileName).replace(QLatin1Char('\\'), QLatin1Char('/'));
        destDir = backupVoice;
        destName = source.section(QLatin1Char('/'), -1);
        if (!IsPlainFileName(destName))
            return failed(QStringLiteral("unsafe voice file name \"%1\"").arg(r.VoiceFileName));
        if (QFileInfo(source).isFile() && !PathStaysInside(mainVoice, source))
            return failed(QStringLiteral("voice file %1 is outside %2").arg(source, mainVoice));
    }
    if (!QFileInfo(source).isFile()) {
        log_.DebugLog(
            QStringLiteral("Backup of record %1: no voice file %2").arg(r.RecordID).arg(source));
        return {TBackupOutcome::Inserted, false, {}};
    }
    if (!EnsureDir(destDir)) return failed(QStringLiteral("cannot create folder ") + destDir);
    const QString error = CopyReplacing(source, destDir + QLatin1Char('/') + destName);
    if (!error.isEmpty()) return failed(error);
    return {TBackupOutcome::Inserted, true, {}};
}

TBackupResult TSys_DM::BackupRecord(const TBackupRecord& r) {
    const DbResult<bool> exists = BackupRecordExists(r.RecordID);
    if (!exists.Ok()) return {TBackupOutcome::Failed, false, exists.Error};
    if (exists.Value) return {TBackupOutcome::AlreadyThere, false, {}};

    TBackupResult result = CopyVoiceFile(r);
    if (result.Outcome != TBackupOutcome::Inserted) {
        log_.DebugLog(
            QStringLiteral("Backup of record %1 failed: %2").arg(r.RecordID).arg(result.Error));
        return result;
    }
    const DbStatus s = RunSql(
        backup_.Db(),
        QStringLiteral("insert into Record_Table (Caller, Called, voiceFileName, IOFlag, Deleted, "
                       "ThirdUser, startTime, connectTime, DivertSource, DivertTarget, "
                       "DurationTime, RecordID, shortDir) values (?,?,?,?,?,?,?,?,?,?,?,?,?)"),
        {r.Caller, r.Called, r.VoiceFileName, int(r.IOFlag), int(r.Deleted), r.ThirdUser,
         DbTime(r.StartTime), DbTime(r.ConnectTime), r.DivertSource, r.DivertTarget, r.DurationTime,
         r.RecordID, r.ShortDir});
    if (!s.Ok()) {
        log_.DebugLog(
            QStringLiteral("Backup of record %1 failed: %2").arg(r.RecordID).arg(s.Error));
        return {TBackupOutcome::Failed, false, s.Error};
    }
    return result;
}
