// The database module: owns the main, backup and CRM connections, keeps their schemas current
// and copies finished calls into the backup database.
#pragma once

#include <QDateTime>
#include <QString>

#include "core/CrmLookup.h"
#include "core/DbConnection.h"
#include "core/UsersTable.h"
#include "platform/VerifiedCopy.h"

namespace platform {
class ILogSink;
}  // namespace platform

namespace core {

// What the module needs from the settings, handed in by the caller at start-up.
struct TSysDMOptions {
    // Program folder; the default database files are built under it.
    QString AppDir;
    // [DB] DBFile. When that file does not exist, AppDir/Database/Notes_DB.db is used (and created
    // when missing); MainDbFile() then tells the caller the path in effect.
    QString MainDbFile;
    // [Backup] BackupDBFile. When that file does not exist, AppDir/BackupDB/RecordBak_DB.db.
    QString BackupDbFile;
    // The companion CRM database file; empty = no CRM.
    QString CrmDbFile;
    // The built-in account (ID 1) that a new Users_Table gets.
    QString DefaultAdminUser = QStringLiteral("admin");
    QString DefaultAdminPassword;
    TPasswordHashCost PasswordCost = TPasswordHashCost::Interactive();
};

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
// file exists, a copy of it that was flushed to disk and read back equal to the source (size and
// SHA-256): only then may the caller delete the source.
struct TBackupResult {
    TBackupOutcome Outcome = TBackupOutcome::Failed;
    // The backup holds a verified copy of the voice file (false when the row names no existing
    // file).
    bool VoiceFileCopied = false;
    QString Error;
};

// Why the backup database `backupDbFile` may not be used beside the main database `mainDbFile`:
// when the backup database or the backup's voiceFile folder is, or lies inside, the main database
// or the main voiceFile folder (links resolved), a copy would land on the original and deleting
// the "backed-up" original would destroy it. Empty when the two are apart.
QString BackupFolderConflict(const QString& mainDbFile, const QString& backupDbFile);

// Thread contract: construct, Open() and use on one thread (the main thread); every connection it
// owns belongs to that thread and checks it.
class TSys_DM {
  public:
    static constexpr const char* kVoiceFolder = "voiceFile";

    TSys_DM(TSysDMOptions options, platform::ILogSink& log);
    ~TSys_DM();
    TSys_DM(const TSys_DM&) = delete;
    TSys_DM& operator=(const TSys_DM&) = delete;

    // The set-up at start: opens the main database (created when missing) and brings its schema
    // up to date, then opens the backup database and looks for the CRM database. A main database
    // that cannot be opened, or a Users_Table that cannot be created, stops the set-up there and
    // is returned. A failed step of the upgrade is logged, the set-up goes on and the first such
    // failure is returned at the end.
    DbStatus Open();

    // The configured main database file ([DB] DBFile) when it is named but is no file (its folder
    // or the file is gone) and is not the default one: Open() will use the default one instead.
    // Empty otherwise.
    QString MissingConfiguredMainDb() const;

    // Main database file in effect, and its folder with a trailing "/" (DBDir).
    const QString& MainDbFile() const { return mainDbFile_; }
    QString DBDir() const;
    // Backup database file in effect, and its folder with a trailing "/" (BackupDir).
    const QString& BackupDbFile() const { return backupDbFile_; }
    QString BackupDir() const;

    TDbConnection& MainConnection() { return main_; }
    TDbConnection& BackupConnection() { return backup_; }
    // Operator accounts of the main database (ValidateUser of the operator login).
    TUsersTable& Users() { return users_; }

    // CRM lookups (absent values without a CRM database).
    bool CrmConnected() const { return crm_.Connected(); }
    ICrmLookup& Crm() { return crm_; }
    DbResult<TExtUser> GetExtUser(const QString& extension) { return crm_.GetExtUser(extension); }
    DbResult<QString> GetCustomerClass(const QString& number) {
        return crm_.GetCustomerClass(number);
    }

    // Whether the backup Record_Table holds this call: a row with the same main-database ID, start
    // time and voice-file name (an ID alone is not enough: a new main database counts from 1
    // again).
    DbResult<bool> BackupRecordExists(const TBackupRecord& record);
    // Why the backup folder in use may not take backups (BackupFolderConflict); empty when fine.
    QString BackupFolderConflict() const;
    // Copies the call's voice file (DBDir/voiceFile/ShortDir/VoiceFileName) to
    // BackupDir/voiceFile/ShortDir/VoiceFileName (verified, see TBackupResult), then inserts the
    // row. A row is inserted only after its voice file is safely copied (or when it names none),
    // and a copy made for an insert that then failed is removed again, so Failed and Refused leave
    // the backup as it was and the caller keeps the source. A file in the backup folder that
    // another backup row names is never replaced.
    TBackupResult BackupRecord(const TBackupRecord& record);
    // Fault injection for tests: called between writing a voice-file copy and reading it back.
    void SetBeforeReadBackForTest(platform::TReadBackHook hook) {
        beforeReadBack_ = std::move(hook);
    }

  private:
    DbStatus OpenMain();
    DbStatus InitMainSchema();
    DbStatus OpenBackupDB();
    struct TVoiceCopy;
    // Where the call's voice file comes from and goes to; Refused for unsafe names.
    TBackupResult PlanVoiceCopy(const TBackupRecord& record, TVoiceCopy& plan) const;
    // Makes sure the backup holds a verified copy of the planned file; `created` tells whether
    // this call wrote it.
    TBackupResult EnsureVoiceCopy(const TVoiceCopy& plan, bool& created);

    const TSysDMOptions options_;
    platform::ILogSink& log_;
    QString mainDbFile_;
    QString backupDbFile_;
    TDbConnection main_{QStringLiteral("main")};
    TDbConnection backup_{QStringLiteral("backup")};
    TCrmLookup crm_;
    TUsersTable users_{main_, options_.PasswordCost};
    platform::TReadBackHook beforeReadBack_;
};

}  // namespace core
