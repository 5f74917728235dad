// Ownership of every module of the program for the whole run, and their orderly stop.
#include "app/ProgramModules.h"

#include "clientservice/DataModuleServer.h"
#include "console/ConRecordsSink.h"
#include "console/ConRecordsStore.h"
#include "console/TaskStore.h"
#include "console/ui/CallLogPage.h"
#include "console/ui/ConsolePanel.h"
#include "console/ui/ContactBookPages.h"
#include "console/ui/ContactPage.h"
#include "console/ui/ContactResultPage.h"
#include "console/ui/TasksForm.h"
#include "core/ErrorLog.h"

namespace app {

TProgramModules::TProgramModules() = default;

TProgramModules::~TProgramModules() { Stop(); }

void TProgramModules::Stop() {
    if (stopped_) return;
    stopped_ = true;
    DataModule_Server.reset();
    Tasks_Form.reset();
    TaskStore.reset();
    ConsolePanel.reset();
    ContactBook.reset();
    ConRecords.reset();
    ConRecordsStore.reset();
    StateColors.reset();
    Services.Stop();
}

}  // namespace app
