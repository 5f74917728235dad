// The windows and modules of the application core that the start-up creates (slots 1, 2, 3, 12,
// 13, 14 and 16): the group of the program's modules (TProgramModules::Core) that goes last.
#pragma once

#include <memory>

namespace core {
class TForm_Log;
class TMainShell;
class TMain_Form;
class TSettingsEditor;
class TSys_DM;
class Tsysset_Form;
}  // namespace core

namespace records {
class TAudioPlay_Form;
class TAutoBackup;
class TAccountStore;
class TBackupPage;
class TForm_Account;
class TForm_RecordLogin;
class TRecordQueryPage;
}  // namespace records

namespace app {

struct TAppContext;

struct TCoreModules {
    TCoreModules();
    ~TCoreModules();  // windows first, then the logic they point to
    TCoreModules(const TCoreModules&) = delete;
    TCoreModules& operator=(const TCoreModules&) = delete;

    std::unique_ptr<core::TMainShell> MainShell;      // slot 1: the main window's logic
    std::unique_ptr<core::TMain_Form> Main_Form;      // slot 1
    std::unique_ptr<core::TSettingsEditor> SysSet;    // slot 2: the settings window's logic
    std::unique_ptr<core::Tsysset_Form> sysset_Form;  // slot 2
    std::unique_ptr<core::TSys_DM> Sys_DM;            // slot 3
    std::unique_ptr<records::TAudioPlay_Form> AudioPlay_Form;  // slot 12
    std::unique_ptr<records::TRecordQueryPage>
        RecordQuery;  // slot 12: the "录音查询" page and record grid
    std::unique_ptr<records::TBackupPage> BackupPage;  // slot 12: the "备份管理" tab's logic
    std::unique_ptr<records::TAutoBackup> AutoBackup;  // slot 12: the daily backup and its timers
    std::unique_ptr<records::TForm_RecordLogin> Form_RecordLogin;  // slot 13
    std::unique_ptr<records::TAccountStore> Accounts;      // slot 14: the account window's logic
    std::unique_ptr<records::TForm_Account> Form_Account;  // slot 14
    std::unique_ptr<core::TForm_Log> Form_Log;             // slot 16
};

// The creations of the core's slots. Each reads the settings and the modules made before it from
// `ctx` and keeps what it makes in ctx.Modules.Core.
void CreateMainForm(TAppContext& ctx);       // 1: the main window (sets StartRecordService and
                                             //    ExceptionLogger; shown when the loop runs)
void CreateSettingsForm(TAppContext& ctx);   // 2: the settings window (second settings load)
void CreateSysDM(TAppContext& ctx);          // 3: the database module (files in effect)
void CreateAudioPlayForm(TAppContext& ctx);  // 12: the playback window and the record query page
void CreateAutoBackup(TAppContext& ctx);     // 12: the backup page and the automatic backup
void CreateRecordLogin(TAppContext& ctx);    // 13: the operator login window (account gate)
void CreateFormAccount(TAppContext& ctx);    // 14: the account window
void CreateFormLog(TAppContext& ctx);        // 16: the log window

}  // namespace app
