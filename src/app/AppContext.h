// What the program's windows and modules are created with: the objects ProgramMain makes before
// the start-up order runs, passed to every creation through this context, and the composition
// root that keeps what the creations make.
#pragma once

#include <QString>
#include <functional>

#include "app/ProgramModules.h"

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
    TStartupSequence& Startup;  // the slots; a creation that cannot go on asks it to end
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
    // Every window and module the slots create, for the slots after them; stopped at the end.
    TProgramModules Modules;
};

// Puts the creation of each window and module into its slot of the start-up order, and registers
// ctx.Modules.Stop() with the start-up: it runs before the stops registered earlier (the log's).
void FillStartupSlots(TAppContext& ctx);

}  // namespace app
