// Copies one call into the backup database: its voice file first (verified), then its row.
#pragma once

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>

#include "core/DbConnection.h"
#include "platform/VerifiedCopy.h"

namespace platform {
class ILogSink;
}  // namespace platform

namespace core {

// One call being copied into the backup database (filled from a main Record_Table row).
struct TBackupRecord {
    QString Called;
    QString Caller;
    QDateTime StartTime;
    QDateTime ConnectTime;
    qint16 IOFlag = 0;
    qint16 Deleted = 0;
    QString VoiceFileName;
    QString DivertSource;
    QString DivertTarget;
    qint32 DurationTime = 0;
    qint32 RecordID = 0;
    QString ThirdUser;
    QString ShortDir;
};

// What BackupRecord did.
enum class TBackupOutcome {
    Inserted,      // the row is now in the backup database, with its voice file when it existed
    AlreadyThere,  // the backup database held this call already (its voice file is made sure of)
    Failed,   // nothing was inserted (Error says why); the source must be kept; try again later
    Refused,  // the row can never be backed up as it stands (unsafe name, a file outside the
              // voice-file folder, a backup folder inside the main one); the source is kept
};

// Inserted and AlreadyThere promise that the backup holds the call's row and, when the source voice
// file exists, a copy of it that was flushed to disk (in a folder flushed into its parent when the
// copy made it) and read back equal to the source (size and SHA-256): only then may the caller
// delete the source.
struct TBackupResult {
    TBackupOutcome Outcome = TBackupOutcome::Failed;
    // The backup holds a verified copy of the voice file (false when the row names no existing
    // file).
    bool VoiceFileCopied = false;
    QString Error;
    // Error without what names this call (its files, its names): rows that fail the same way
    // share it, so a report can count them under one line.
    QString Cause;
};

// Why the backup database `backupDbFile` may not be used beside the main database `mainDbFile`:
// when the backup database or the backup's voiceFile folder is, or lies inside, the main database
// or the main voiceFile folder (links resolved), a copy would land on the original and deleting
// the "backed-up" original would destroy it. Empty when the two are apart.
QString BackupFolderConflict(const QString& mainDbFile, const QString& backupDbFile);

// The copy of calls from the main database's voice-file folder (beside `mainDbFile`) into the
// backup database `backupDb` (the file `backupDbFile`) and the voice-file folder beside it.
//
// Where a copy goes: a call of a day folder to <backup>/voiceFile/<day>/<name>, its backup row
// naming it as the main row does; a call stored before day folders (a full path, no day folder)
// that lies inside the main voice-file folder to the same place relative to the backup's
// voice-file folder, its backup row naming that copy by its full path. So two such calls whose
// files share a name keep one copy each.
//
// Thread contract: used on the thread that owns `backupDb`.
class TBackupCopier {
  public:
    // `backupDb` is used as it is (a closed one makes every backup fail); `log` must outlive the
    // copier. `files` are the file-system calls of the voice-file copies (tests inject faults).
    TBackupCopier(QSqlDatabase backupDb, QString mainDbFile, QString backupDbFile,
                  platform::ILogSink& log, platform::TCopyFileSystem files = {});

    // Copies the call's voice file (verified, see TBackupResult), then inserts the row. A row is
    // inserted only after its voice file is safely copied (or when it names none), and a copy
    // made for an insert that then failed is removed again, so Failed and Refused leave the backup
    // as it was and the caller keeps the source. A file in the backup folder that another backup
    // row names is never replaced.
    TBackupResult BackupRecord(const TBackupRecord& record);

    // Whether the backup Record_Table holds this call: a row with the same main-database ID, start
    // time and voice-file name as its backup row names it (an ID alone is not enough: a new main
    // database counts from 1 again).
    DbResult<bool> BackupRecordExists(const TBackupRecord& record);

  private:
    struct TVoiceCopy;
    // Where the call's voice file comes from and goes to; Refused for unsafe names.
    TBackupResult PlanVoiceCopy(const TBackupRecord& record, TVoiceCopy& plan) const;
    // Makes sure the backup holds a verified copy of the planned file; `created` tells whether
    // this call wrote it.
    TBackupResult EnsureVoiceCopy(const TVoiceCopy& plan, bool& created);
    DbResult<bool> RowExists(const TBackupRecord& record, const QString& storedName);

    QSqlDatabase db_;
    const QString mainDbFile_;
    const QString backupDbFile_;
    platform::ILogSink& log_;
    const platform::TCopyFileSystem files_;
};

}  // namespace core
