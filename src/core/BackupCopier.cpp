// The copy of one call into the backup database: plan the copy's place, copy and verify, insert.
#include "core/BackupCopier.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QVariant>

#include "platform/AppPaths.h"
#include "platform/DateTime.h"
#include "platform/LogSink.h"
#include "platform/SafePath.h"

namespace core {

namespace {

// Name of the folder beside each database file that holds its voice files. The main and the backup
// database each have one.
constexpr const char* kVoiceFolder = "voiceFile";

// A date-time as its database text; a missing one is stored as NULL.
QVariant DbTime(const QDateTime& t) {
    // A null QVariant binds as SQL NULL, so the "is ?" tests in RowExists still match a row whose
    // time column is NULL.
    return t.isValid() ? QVariant(platform::ToDbText(t)) : QVariant();
}

}  // namespace

// All four paths are resolved before they are compared, so a link or another spelling of the same
// place counts as the same. The checks run in order and the first one that matches gives the
// message.
QString BackupFolderConflict(const QString& mainDbFile, const QString& backupDbFile) {
    const QString voice = QLatin1String(kVoiceFolder);
    const QString mainDb = platform::ResolvedPath(mainDbFile);
    const QString mainVoice = platform::ResolvedPath(platform::FolderOf(mainDbFile) + voice);
    const QString backupDb = platform::ResolvedPath(backupDbFile);
    const QString backupVoice = platform::ResolvedPath(platform::FolderOf(backupDbFile) + voice);
    if (backupDb == mainDb)
        return QStringLiteral("the backup database %1 is the main database").arg(backupDbFile);
    if (platform::IsSameOrInside(mainVoice, backupDb))
        return QStringLiteral("the backup database %1 lies in the main voice-file folder %2")
            .arg(backupDbFile, mainVoice);
    // Example: a backup database in the same folder as the main one gets the same voiceFile
    // folder, so it is caught here.
    if (platform::IsSameOrInside(mainVoice, backupVoice))
        return QStringLiteral("the backup voice-file folder %1 is or lies in the main one %2")
            .arg(backupVoice, mainVoice);
    // An empty string is the "no overlap" answer that BackupRecord tests for.
    return {};
}

TBackupCopier::TBackupCopier(QSqlDatabase backupDb, QString mainDbFile, QString backupDbFile,
                             platform::ILogSink& log, platform::TCopyFileSystem files)
    : db_(std::move(backupDb)),
      mainDbFile_(std::move(mainDbFile)),
      backupDbFile_(std::move(backupDbFile)),
      log_(log),
      files_(std::move(files)) {}

// A plan made by PlanVoiceCopy and carried out by EnsureVoiceCopy. shortDir and storedName are the
// values written into the backup row, and RowExists compares against them.
struct TBackupCopier::TVoiceCopy {
    QString source;  // empty: the row names no file
    QString destDir;
    QString destName;
    QString shortDir;    // as stored in the backup row that names the copy
    QString storedName;  // the backup row's voiceFileName
    QString Dest() const { return destDir + QLatin1Char('/') + destName; }
};

// "is ?" is used rather than "=" so that a NULL start time or file name matches NULL in the table.
// Any matching row gives true.
DbResult<bool> TBackupCopier::RowExists(const TBackupRecord& r, const QString& storedName) {
    if (!db_.isOpen()) return {false, QStringLiteral("backup database is not open")};
    QSqlQuery q(db_);
    const DbStatus s = RunSql(q,
                              QStringLiteral("select 1 from Record_Table where RecordID=? and "
                                             "startTime is ? and voiceFileName is ? limit 1"),
                              {r.RecordID, DbTime(r.StartTime), storedName});
    if (!s.Ok()) return {false, s.Error};
    return {q.next(), {}};
}

// Looks the row up under the name BackupRecord would insert it with. For an old full-path row
// inside the main voice folder, that is the copy's path and not the main row's.
DbResult<bool> TBackupCopier::BackupRecordExists(const TBackupRecord& r) {
    TVoiceCopy plan;
    if (PlanVoiceCopy(r, plan).Outcome != TBackupOutcome::Inserted)
        plan.storedName = r.VoiceFileName;
    return RowExists(r, plan.storedName);
}

TBackupResult TBackupCopier::PlanVoiceCopy(const TBackupRecord& r, TVoiceCopy& plan) const {
    auto refused = [](QString error, const char* cause) {
        return TBackupResult{TBackupOutcome::Refused, false, std::move(error),
                             QString::fromLatin1(cause)};
    };
    const QString backupVoice = platform::FolderOf(backupDbFile_) + QLatin1String(kVoiceFolder);
    const QString mainVoice = platform::FolderOf(mainDbFile_) + QLatin1String(kVoiceFolder);
    // By default the backup row keeps the main row's folder and name. Only an old full-path row
    // whose file exists is given a new storedName, at the end.
    plan.shortDir = r.ShortDir;
    plan.storedName = r.VoiceFileName;
    if (!r.ShortDir.isEmpty()) {
        if (!platform::IsDayFolderName(r.ShortDir))
            return refused(QStringLiteral("unsafe day folder \"%1\"").arg(r.ShortDir),
                           "unsafe day folder");
        // A row that names no file is stored as a row only. plan.source stays empty, so
        // EnsureVoiceCopy copies nothing.
        if (r.VoiceFileName.isEmpty()) return {TBackupOutcome::Inserted, false, {}, {}};
        if (!platform::IsPlainFileName(r.VoiceFileName))
            return refused(QStringLiteral("unsafe voice file name \"%1\"").arg(r.VoiceFileName),
                           "unsafe voice file name");
        // Example: day folder D and file n.wav give the source <main folder>/voiceFile/D/n.wav and
        // the copy <backup folder>/voiceFile/D/n.wav.
        plan.source =
            mainVoice + QLatin1Char('/') + r.ShortDir + QLatin1Char('/') + r.VoiceFileName;
        plan.destDir = backupVoice + QLatin1Char('/') + r.ShortDir;
        plan.destName = r.VoiceFileName;
        return {TBackupOutcome::Inserted, false, {}, {}};
    }
    // Rows from before the day folders keep a full path.
    if (r.VoiceFileName.isEmpty()) return {TBackupOutcome::Inserted, false, {}, {}};
    // Backslashes become '/', so a stored Windows-style path splits on '/' below.
    const QString stored = QString(r.VoiceFileName).replace(QLatin1Char('\\'), QLatin1Char('/'));
    const bool exists = QFileInfo(stored).isFile();
    // The file counts as inside only when its path is absolute, has no NUL character and stays
    // within the main voice folder.
    const bool inside = QDir::isAbsolutePath(stored) && !stored.contains(QChar(0)) &&
                        platform::PathStaysInside(mainVoice, stored);
    if (!inside) {
        // A file elsewhere is not the recorder's to copy (or later delete); a name of no file is
        // kept as a row only.
        if (exists)
            return refused(QStringLiteral("voice file %1 is outside %2").arg(stored, mainVoice),
                           "voice file outside the voice-file folder");
        return {TBackupOutcome::Inserted, false, {}, {}};
    }
    // The copy keeps the file's place below the voice-file folder, so files of one name in
    // different folders stay apart.
    const QString relative =
        QDir(QDir::cleanPath(mainVoice)).relativeFilePath(QDir::cleanPath(stored));
    const QStringList parts = relative.split(QLatin1Char('/'));
    // Every part of the path is checked, not only the file name, so no single part can steer where
    // the copy lands.
    for (const QString& part : parts) {
        if (!platform::IsPlainFileName(part))
            return refused(QStringLiteral("unsafe voice file path \"%1\"").arg(r.VoiceFileName),
                           "unsafe voice file path");
    }
    plan.source = stored;
    plan.destName = parts.last();
    // A file that sits directly in the main voice folder leaves no folder parts, so its copy goes
    // straight into the backup voice folder.
    plan.destDir = QStringList(parts.mid(0, parts.size() - 1)).isEmpty()
                       ? backupVoice
                       : backupVoice + QLatin1Char('/') + parts.mid(0, parts.size() - 1).join('/');
    // Only an existing file has its stored name changed to the copy's full cleaned path. A missing
    // one keeps the name from the main row.
    if (exists) plan.storedName = QDir::cleanPath(plan.Dest());
    return {TBackupOutcome::Inserted, false, {}, {}};
}

TBackupResult TBackupCopier::EnsureVoiceCopy(const TVoiceCopy& plan, bool& created) {
    auto failed = [](QString error, QString cause) {
        return TBackupResult{TBackupOutcome::Failed, false, std::move(error), std::move(cause)};
    };
    // `created` is reset first, so every early return tells the caller that nothing was written.
    created = false;
    if (plan.source.isEmpty()) return {TBackupOutcome::Inserted, false, {}, {}};
    // A missing source file is not a failure. The row is still inserted, with VoiceFileCopied
    // false.
    if (!QFileInfo(plan.source).isFile()) {
        log_.DebugLog(QStringLiteral("Backup: no voice file %1").arg(plan.source));
        return {TBackupOutcome::Inserted, false, {}, {}};
    }
    const QString dest = plan.Dest();
    if (platform::SameFile(plan.source, dest))
        return {TBackupOutcome::Refused, false,
                QStringLiteral("the backup copy %1 is the voice file itself").arg(dest),
                QStringLiteral("the backup copy is the voice file itself")};
    // A copy already at the destination is compared by digest. If it matches, it counts as copied
    // but `created` stays false, so a later failed insert does not delete it.
    if (QFileInfo::exists(dest)) {
        QString error;
        const std::optional<platform::TFileDigest> source =
            platform::DigestFile(plan.source, &error);
        if (!source) return failed(error, QStringLiteral("voice file not readable"));
        // When the existing copy cannot be digested, this does not fail. It goes on to the check
        // below and then to overwriting.
        const std::optional<platform::TFileDigest> copy = platform::DigestFile(dest, &error);
        if (copy && *copy == *source) return {TBackupOutcome::Inserted, true, {}, {}};
        // A different file of that name: replace it only when no backup row names it.
        QSqlQuery q(db_);
        const DbStatus s = RunSql(
            q,
            QStringLiteral("select 1 from Record_Table where voiceFileName is ? and shortDir is ? "
                           "limit 1"),
            {plan.storedName, plan.shortDir});
        if (!s.Ok()) return failed(s.Error, s.Error);
        if (q.next())
            return failed(QStringLiteral("the backup holds another recording as %1").arg(dest),
                          QStringLiteral("the backup holds another recording of that name"));
    }
    // A day folder made now is flushed into its parent: otherwise a power cut could take it, with
    // the copies in it, after their originals were deleted.
    const QStringList made = platform::MissingFolders(plan.destDir);
    if (!platform::EnsureDir(plan.destDir))
        return failed(QStringLiteral("cannot create folder ") + plan.destDir,
                      QStringLiteral("cannot create the backup's day folder"));
    if (const platform::TCopyError flushed = platform::FlushNewFolders(made, files_); !flushed.Ok())
        return failed(flushed.Error, flushed.Cause);
    const platform::TCopyError copied = platform::CopyFileVerified(plan.source, dest, files_);
    if (!copied.Ok()) return failed(copied.Error, copied.Cause);
    // `created` is set only after a verified copy, so BackupRecord removes the file only when this
    // call wrote it.
    created = true;
    return {TBackupOutcome::Inserted, true, {}, {}};
}

TBackupResult TBackupCopier::BackupRecord(const TBackupRecord& r) {
    // The overlap check runs on every call, not only when the copier is made, so a folder that
    // starts to overlap later is still refused.
    if (const QString conflict = BackupFolderConflict(mainDbFile_, backupDbFile_);
        !conflict.isEmpty())
        return {TBackupOutcome::Refused, false, conflict,
                QStringLiteral("the backup folder overlaps the main database's folders")};
    TVoiceCopy plan;
    const TBackupResult planned = PlanVoiceCopy(r, plan);
    if (planned.Outcome != TBackupOutcome::Inserted) return planned;

    // The existence check comes before the copy, but its answer is used only afterwards. That way
    // a call that is already backed up still has its voice copy checked and made.
    const DbResult<bool> exists = RowExists(r, plan.storedName);
    if (!exists.Ok()) return {TBackupOutcome::Failed, false, exists.Error, exists.Error};
    bool created = false;
    TBackupResult result = EnsureVoiceCopy(plan, created);
    if (result.Outcome != TBackupOutcome::Inserted) {
        if (result.Outcome == TBackupOutcome::Failed)
            log_.DebugLog(
                QStringLiteral("Backup of record %1 failed: %2").arg(r.RecordID).arg(result.Error));
        return result;
    }
    // AlreadyThere keeps the VoiceFileCopied value from EnsureVoiceCopy, so the caller can still
    // tell whether a verified copy exists.
    if (exists.Value) {
        result.Outcome = TBackupOutcome::AlreadyThere;
        return result;
    }
    const DbStatus s = RunSql(
        db_,
        QStringLiteral("insert into Record_Table (Caller, Called, voiceFileName, IOFlag, Deleted, "
                       "ThirdUser, startTime, connectTime, DivertSource, DivertTarget, "
                       "DurationTime, RecordID, shortDir) values (?,?,?,?,?,?,?,?,?,?,?,?,?)"),
        {r.Caller, r.Called, plan.storedName, int(r.IOFlag), int(r.Deleted), r.ThirdUser,
         DbTime(r.StartTime), DbTime(r.ConnectTime), r.DivertSource, r.DivertTarget, r.DurationTime,
         r.RecordID, r.ShortDir});
    if (!s.Ok()) {
        // The copy made for this row belongs to no backup row: it goes again.
        if (created) QFile::remove(plan.Dest());
        log_.DebugLog(
            QStringLiteral("Backup of record %1 failed: %2").arg(r.RecordID).arg(s.Error));
        return {TBackupOutcome::Failed, false, s.Error, s.Error};
    }
    // Inserted, with VoiceFileCopied as EnsureVoiceCopy set it (false when no source file
    // existed).
    return result;
}

}  // namespace core
