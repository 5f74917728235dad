// Ownership of the application core's windows and modules for the whole run.
#include "app/CoreModules.h"

#include "core/MainShell.h"
#include "core/SettingsEditor.h"
#include "core/SysDM.h"
#include "core/ui/FormLog.h"
#include "core/ui/MainForm.h"
#include "core/ui/SysSetForm.h"
#include "records/AccountStore.h"
#include "records/AutoBackup.h"
#include "records/ui/AudioPlayForm.h"
#include "records/ui/BackupPage.h"
#include "records/ui/FormAccount.h"
#include "records/ui/FormRecordLogin.h"
#include "records/ui/RecordQueryPage.h"

namespace app {

TCoreModules::TCoreModules() = default;

TCoreModules::~TCoreModules() {
    Form_Log.reset();
    Form_Account.reset();
    Accounts.reset();
    Form_RecordLogin.reset();
    AutoBackup.reset();
    RecordQuery.reset();
    AudioPlay_Form.reset();
    sysset_Form.reset();
    BackupPage.reset();  // on the main window's page
    Main_Form.reset();
    Sys_DM.reset();
    SysSet.reset();
    MainShell.reset();
}

}  // namespace app
