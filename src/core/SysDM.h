// The database module: owns the main, backup and CRM connections, keeps their schemas current
// and copies finished calls into the backup database.
#pragma once

#include <QDateTime>
#include <QString>

#include "core/CrmLookup.h"
#include "core/DbConnection.h"
#include "core/UsersTable.h"

class ILogSink;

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
    Inserted,      // the row is in the backup database, and the voice file too when it existed
    AlreadyThere,  // the backup database held the RecordID already; nothing was done
    Failed,        // nothing was inserted (Error says why); the source must be kept
};

struct TBackupResult {
    TBackupOutcome Outcome = TBackupOutcome::Failed;
    // Inserted only: the voice file was copied (false when the row names no existing file).
    bool VoiceFileCopied = false;
    QString Error;
};

// Thread contract: construct, Open() and use on one thread (the main thread); every connection it
// owns belongs to that thread and checks it.
class TSys_DM {
  public:
    static constexpr const char* kVoiceFolder = "voiceFile";

    TSys_DM(TSysDMOptions options, ILogSink& log);
    ~TSys_DM();
    TSys_DM(const TSys_DM&) = delete;
    TSys_DM& operator=(const TSys_DM&) = delete;

    // The set-up at start: opens the main database (created when missing) and brings its schema
    // up to date, then opens the backup database and looks for the CRM database. A main database
    // that cannot be opened, or a Users_Table that cannot be created, stops the set-up there and
    // is returned. A failed step of the upgrade is logged, the set-up goes on and the first such
    // failure is returned at the end.
    DbStatus Open();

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

    // Whether the backup Record_Table holds a row with that main-database ID.
    DbResult<bool> BackupRecordExists(qint32 recordID);
    // Copies the call's voice file (DBDir/voiceFile/ShortDir/VoiceFileName) to
    // BackupDir/voiceFile/ShortDir/VoiceFileName, then inserts the row. A row is inserted only
    // after its voice file is safely copied (or when it names none), so Failed always leaves the
    // backup without the row and the caller keeps the source.
    TBackupResult BackupRecord(const TBackupRecord& record);

  private:
    DbStatus OpenMain();
    DbStatus InitMainSchema();
    DbStatus OpenBackupDB();
    TBackupResult CopyVoiceFile(const TBackupRecord& record);

    const TSysDMOptions options_;
    ILogSink& log_;
    QString mainDbFile_;
    QString backupDbFile_;
    TDbConnection main_{QStringLiteral("main")};
    TDbConnection backup_{QStringLiteral("backup")};
    TCrmLookup crm_;
    TUsersTable users_{main_, options_.PasswordCost};
};
