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
    if (path.isEmpty()) return {};
    return QDir::cleanPath(QDir(appDir).absoluteFilePath(path));
}

// A date-time as its database text; a missing one is stored as NULL.
QVariant DbTime(const QDateTime& t) {
    return t.isValid() ? QVariant(platform::ToDbText(t)) : QVariant();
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
    if (!schema.Ok() && !main_.IsOpen()) return schema;
    const DbStatus backup = OpenBackupDB();
    crm_.Connect(Resolve(options_.AppDir, options_.CrmDbFile));
    if (!schema.Ok()) return schema;
    return backup;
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
    if (configured.isEmpty() || !QFileInfo(configured).isFile()) {
        mainDbFile_ = platform::AppPaths(options_.AppDir).DefaultDbFile();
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
        backupDbFile_ = platform::AppPaths(options_.AppDir).AppDir() +
                        QStringLiteral("BackupDB/RecordBak_DB.db");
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

QString BackupFolderConflict(const QString& mainDbFile, const QString& backupDbFile) {
    const QString voice = QLatin1String(TSys_DM::kVoiceFolder);
    const QString mainDb = platform::ResolvedPath(mainDbFile);
    const QString mainVoice = platform::ResolvedPath(platform::FolderOf(mainDbFile) + voice);
    const QString backupDb = platform::ResolvedPath(backupDbFile);
    const QString backupVoice = platform::ResolvedPath(platform::FolderOf(backupDbFile) + voice);
    if (backupDb == mainDb)
        return QStringLiteral("the backup database %1 is the main database").arg(backupDbFile);
    if (platform::IsSameOrInside(mainVoice, backupDb))
        return QStringLiteral("the backup database %1 lies in the main voice-file folder %2")
            .arg(backupDbFile, mainVoice);
    if (platform::IsSameOrInside(mainVoice, backupVoice))
        return QStringLiteral("the backup voice-file folder %1 is or lies in the main one %2")
            .arg(backupVoice, mainVoice);
    return {};
}

QString TSys_DM::BackupFolderConflict() const {
    return core::BackupFolderConflict(mainDbFile_, backupDbFile_);
}

DbResult<bool> TSys_DM::BackupRecordExists(const TBackupRecord& r) {
    if (!backup_.IsOpen()) return {false, QStringLiteral("backup database is not open")};
    QSqlQuery q(backup_.Db());
    const DbStatus s = RunSql(q,
                              QStringLiteral("select 1 from Record_Table where RecordID=? and "
                                             "startTime is ? and voiceFileName is ? limit 1"),
                              {r.RecordID, DbTime(r.StartTime), r.VoiceFileName});
    if (!s.Ok()) return {false, s.Error};
    return {q.next(), {}};
}

struct TSys_DM::TVoiceCopy {
    QString source;  // empty: the row names no file
    QString destDir;
    QString destName;
    QString shortDir;  // as stored in the backup row that names the copy
    QString storedName;
    QString Dest() const { return destDir + QLatin1Char('/') + destName; }
};

TBackupResult TSys_DM::PlanVoiceCopy(const TBackupRecord& r, TVoiceCopy& plan) const {
    auto refused = [](QString error) {
        return TBackupResult{TBackupOutcome::Refused, false, std::move(error)};
    };
    const QString backupVoice = BackupDir() + QLatin1String(kVoiceFolder);
    const QString mainVoice = DBDir() + QLatin1String(kVoiceFolder);
    plan.shortDir = r.ShortDir;
    plan.storedName = r.VoiceFileName;
    if (!r.ShortDir.isEmpty()) {
        if (!platform::IsDayFolderName(r.ShortDir))
            return refused(QStringLiteral("unsafe day folder \"%1\"").arg(r.ShortDir));
        if (r.VoiceFileName.isEmpty()) return {TBackupOutcome::Inserted, false, {}};
        if (!platform::IsPlainFileName(r.VoiceFileName))
            return refused(QStringLiteral("unsafe voice file name \"%1\"").arg(r.VoiceFileName));
        plan.source =
            mainVoice + QLatin1Char('/') + r.ShortDir + QLatin1Char('/') + r.VoiceFileName;
        plan.destDir = backupVoice + QLatin1Char('/') + r.ShortDir;
        plan.destName = r.VoiceFileName;
        return {TBackupOutcome::Inserted, false, {}};
    }
    // Rows from before the day folders keep a full path; the copy goes under its base name.
    if (r.VoiceFileName.isEmpty()) return {TBackupOutcome::Inserted, false, {}};
    plan.source = QString(r.VoiceFileName).replace(QLatin1Char('\\'), QLatin1Char('/'));
    plan.destDir = backupVoice;
    plan.destName = plan.source.section(QLatin1Char('/'), -1);
    if (!platform::IsPlainFileName(plan.destName))
        return refused(QStringLiteral("unsafe voice file name \"%1\"").arg(r.VoiceFileName));
    if (QFileInfo(plan.source).isFile() && !platform::PathStaysInside(mainVoice, plan.source))
        return refused(QStringLiteral("voice file %1 is outside %2").arg(plan.source, mainVoice));
    return {TBackupOutcome::Inserted, false, {}};
}

TBackupResult TSys_DM::EnsureVoiceCopy(const TVoiceCopy& plan, bool& created) {
    auto failed = [](QString error) {
        return TBackupResult{TBackupOutcome::Failed, false, std::move(error)};
    };
    created = false;
    if (plan.source.isEmpty()) return {TBackupOutcome::Inserted, false, {}};
    if (!QFileInfo(plan.source).isFile()) {
        log_.DebugLog(QStringLiteral("Backup: no voice file %1").arg(plan.source));
        return {TBackupOutcome::Inserted, false, {}};
    }
    const QString dest = plan.Dest();
    if (platform::SameFile(plan.source, dest))
        return {TBackupOutcome::Refused, false,
                QStringLiteral("the backup copy %1 is the voice file itself").arg(dest)};
    if (QFileInfo::exists(dest)) {
        QString error;
        const std::optional<platform::TFileDigest> source =
            platform::DigestFile(plan.source, &error);
        if (!source) return failed(error);
        const std::optional<platform::TFileDigest> copy = platform::DigestFile(dest, &error);
        if (copy && *copy == *source) return {TBackupOutcome::Inserted, true, {}};
        // A different file of that name: replace it only when no backup row names it.
        QSqlQuery q(backup_.Db());
        const DbStatus s = RunSql(
            q,
            QStringLiteral("select 1 from Record_Table where voiceFileName is ? and shortDir is ? "
                           "limit 1"),
            {plan.storedName, plan.shortDir});
        if (!s.Ok()) return failed(s.Error);
        if (q.next())
            return failed(QStringLiteral("the backup holds another recording as %1").arg(dest));
    }
    if (!platform::EnsureDir(plan.destDir))
        return failed(QStringLiteral("cannot create folder ") + plan.destDir);
    const QString error = platform::CopyFileVerified(plan.source, dest, beforeReadBack_);
    if (!error.isEmpty()) return failed(error);
    created = true;
    return {TBackupOutcome::Inserted, true, {}};
}

TBackupResult TSys_DM::BackupRecord(const TBackupRecord& r) {
    if (const QString conflict = BackupFolderConflict(); !conflict.isEmpty())
        return {TBackupOutcome::Refused, false, conflict};
    TVoiceCopy plan;
    const TBackupResult planned = PlanVoiceCopy(r, plan);
    if (planned.Outcome != TBackupOutcome::Inserted) return planned;

    const DbResult<bool> exists = BackupRecordExists(r);
    if (!exists.Ok()) return {TBackupOutcome::Failed, false, exists.Error};
    bool created = false;
    TBackupResult result = EnsureVoiceCopy(plan, created);
    if (result.Outcome != TBackupOutcome::Inserted) {
        if (result.Outcome == TBackupOutcome::Failed)
            log_.DebugLog(
                QStringLiteral("Backup of record %1 failed: %2").arg(r.RecordID).arg(result.Error));
        return result;
    }
    if (exists.Value) {
        result.Outcome = TBackupOutcome::AlreadyThere;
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
        // The copy made for this row belongs to no backup row: it goes again.
        if (created) QFile::remove(plan.Dest());
        log_.DebugLog(
            QStringLiteral("Backup of record %1 failed: %2").arg(r.RecordID).arg(s.Error));
        return {TBackupOutcome::Failed, false, s.Error};
    }
    return result;
}

}  // namespace core
