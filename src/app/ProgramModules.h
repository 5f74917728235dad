// The composition root: every window and module of the program, owned by one object for the whole
// run, filled by the slots of the start-up order and stopped in the reverse of that order.
#pragma once

#include <memory>

#include "app/CoreModules.h"
#include "app/ServiceModules.h"
#include "core/LineStates.h"

namespace clientservice {
class TDataModule_Server;
}

namespace core {
class TErrorLog;
}

namespace console {
class TConRecordsSink;
class TConRecordsStore;
class TConsolePanel;
class TContactBookPages;
class TTaskStore;
class TTasksForm;
}  // namespace console

namespace app {

struct TAppContext;

// Main thread only. Each slot assigns what it creates to its members; a slot that was skipped or
// failed leaves them empty. Every member outlives the members declared after it: they end in the
// reverse order of this list.
struct TProgramModules {
    TProgramModules();
    ~TProgramModules();  // Stop(), then the core
    TProgramModules(const TProgramModules&) = delete;
    TProgramModules& operator=(const TProgramModules&) = delete;

    // The orderly stop, registered by the start-up before its first slot (so it runs before the
    // log's): the query service, the task list, the console, then the services (the recording
    // link finishes every call, the call-record store drains, the HTTP server joins its threads).
    // The core's windows and the database module, which run no thread, stay until the object is
    // destroyed. Runs once.
    void Stop();

    // Slot 9 (the call-record store's creation): the operator's "error.log". It is written by the
    // services and by the core's record list and automatic backup, so it goes after all of them.
    std::unique_ptr<core::TErrorLog> ErrorLog;  // storage faults, whatever Debug says
    TCoreModules Core;         // slots 1, 2, 3, 12, 13, 14, 16: the windows and the database module
    TServiceModules Services;  // slot 1 (HTTP server, termination signals), slot 9 (recording)
    // Slot 4 (with 5, 8, 10 and 11): the console inside the main window's console panel.
    std::unique_ptr<core::TStateColors> StateColors;
    std::unique_ptr<console::TConRecordsStore> ConRecordsStore;
    std::unique_ptr<console::TConRecordsSink> ConRecords;
    std::unique_ptr<console::TContactBookPages> ContactBook;  // the task editor looks contacts up
    std::unique_ptr<console::TConsolePanel> ConsolePanel;
    // Slots 6 and 7: the task list (hidden) with its editor.
    std::unique_ptr<console::TTaskStore> TaskStore;
    std::unique_ptr<console::TTasksForm> Tasks_Form;
    // Slot 15: the client query service.
    std::unique_ptr<clientservice::TDataModule_Server> DataModule_Server;

  private:
    bool stopped_ = false;
};

// The creations of the console's slots and of the query service. Each keeps what it makes in
// ctx.Modules.
void CreateConsole(TAppContext& ctx);       // 4: the console, made inside the main window
void CreateTasksForm(TAppContext& ctx);     // 6: the task list and the task editor (7)
void CreateQueryService(TAppContext& ctx);  // 15: the client query service on its port
// The query service's port: --remote-port when given, else [System] RemotePort.
quint16 QueryServicePort(const TAppContext& ctx);

}  // namespace app
