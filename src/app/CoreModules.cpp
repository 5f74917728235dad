// Ownership of the application core's windows and modules for the whole run.
#include "app/CoreModules.h"

#include "core/MainShell.h"
#include "core/SettingsEditor.h"
#include "core/SysDM.h"
#include "core/ui/FormLog.h"
#include "core/ui/MainForm.h"
#include "core/ui/SysSetForm.h"

TCoreModules::TCoreModules() = default;

TCoreModules::~TCoreModules() {
    Form_Log.reset();
    sysset_Form.reset();
    Main_Form.reset();
    Sys_DM.reset();
    SysSet.reset();
    MainShell.reset();
}
