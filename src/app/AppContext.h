// What the program's windows and modules are created with: the objects ProgramMain makes before
// the start-up order runs, passed to every creation through this context.
#pragma once

#include <QString>
#include <functional>

#include "app/CoreModules.h"

namespace core {
class TDiagnosticsLog;
class THostParamFiles;
struct THostParam;
struct TUiSettings;
}  // namespace core

namespace platform {
class AppPaths;
class IClock;
class IPrompter;
class SecretStore;
}  // namespace platform

namespace app {

class TApplication;
class TStartupSequence;

// Lives in ProgramMain for the whole run. Main thread only (the log sink may be used anywhere).
struct TAppContext {
    TApplication& App;
    TStartupSequence& Startup;  // Fill the slots, register thread stops with OnShutdown
    const platform::AppPaths& Paths;
    const platform::IClock& Clock;
    core::TDiagnosticsLog& Log;  // the log sink of every module; already running
    platform::IPrompter& Prompter;
    platform::SecretStore& Secrets;
    core::THostParamFiles& SettingsFiles;
    core::THostParam& HostParam;  // loaded before the first slot runs
    core::TUiSettings&
        UiSettings;  // loaded before the first slot runs; the main window binds to it
    // Step 5: starts the recording service (set by the main window's creation).
    std::function<void()> StartRecordService;
    // Step 6: the handler of exceptions that reach the event loop.
    std::function<void(const QString&)> ExceptionLogger;
    // The core's windows and modules (slots 1, 2, 3, 16), for the slots after them.
    TCoreModules Core;
};

// Puts the creation of each window and module into its slot of the start-up order.
void FillStartupSlots(TAppContext& ctx);

}  // namespace app
