// The database module: owns the main, backup and CRM connections, keeps their schemas current
// and copies finished calls into the backup database.
#pragma once

#include <QDateTime>
#include <QString>

#include "core/BackupCopier.h"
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
    // [Backup] BackupDBFile. When none is set, AppDir/BackupDB/RecordBak_DB.db (created when
    // missing, also when it is the file set). One that is set but does not exist is not replaced:
    // the backup database stays closed (MissingConfiguredBackupDb()).
    QString BackupDbFile;
    // The companion CRM database file; empty = no CRM.
    QString CrmDbFile;
    // The built-in account (ID 1) that a new Users_Table gets.
    QString DefaultAdminUser = QStringLiteral("admin");
    QString DefaultAdminPassword;
    TPasswordHashCost PasswordCost = TPasswordHashCost::Interactive();
};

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

    // The configured backup database file ([Backup] BackupDBFile) when it is set but is no file
    // (an unmounted disk): Open() leaves the backup database closed, BackupDbFile() still names
    // it. Empty otherwise. Asked again, it tells whether the file is there now.
    QString MissingConfiguredBackupDb() const;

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

    // Why the backup folder in use may not take backups (BackupFolderConflict); empty when fine.
    QString BackupFolderConflict() const;
    // TBackupCopier::BackupRecordExists on the backup connection.
    DbResult<bool> BackupRecordExists(const TBackupRecord& record);
    // TBackupCopier::BackupRecord on the backup connection (Failed when it is not open).
    TBackupResult BackupRecord(const TBackupRecord& record);
    // Fault injection for tests: the file-system calls of the voice-file copies.
    void SetCopyFileSystemForTest(platform::TCopyFileSystem files) { files_ = std::move(files); }

  private:
    DbStatus OpenMain();
    DbStatus InitMainSchema();
    DbStatus OpenBackupDB();
    QString DefaultBackupDbFile() const;

    const TSysDMOptions options_;
    platform::ILogSink& log_;
    QString mainDbFile_;
    QString backupDbFile_;
    TDbConnection main_{QStringLiteral("main")};
    TDbConnection backup_{QStringLiteral("backup")};
    TCrmLookup crm_;
    TUsersTable users_{main_, options_.PasswordCost};
    platform::TCopyFileSystem files_;
};

}  // namespace core
