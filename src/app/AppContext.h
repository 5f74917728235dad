// What the program's windows and modules are created with: the objects ProgramMain makes before
// the start-up order runs, passed to every creation through this context.
#pragma once

#include <QString>
#include <functional>

#include "app/CoreModules.h"

class AppPaths;
class IClock;
class IPrompter;
class SecretStore;
class TApplication;
class TDiagnosticsLog;
class THostParamFiles;
class TStartupSequence;
struct THostParam;
struct TUiSettings;

// Lives in ProgramMain for the whole run. Main thread only (the log sink may be used anywhere).
struct TAppContext {
    TApplication& App;
    TStartupSequence& Startup;  // Fill the slots, register thread stops with OnShutdown
    const AppPaths& Paths;
    const IClock& Clock;
    TDiagnosticsLog& Log;  // the log sink of every module; already running
    IPrompter& Prompter;
    SecretStore& Secrets;
    THostParamFiles& SettingsFiles;
    THostParam& HostParam;    // loaded before the first slot runs
    TUiSettings& UiSettings;  // loaded before the first slot runs; the main window binds to it
    // Step 5: starts the recording service (set by the main window's creation).
    std::function<void()> StartRecordService;
    // Step 6: the handler of exceptions that reach the event loop.
    std::function<void(const QString&)> ExceptionLogger;
    // The core's windows and modules (slots 1, 2, 3, 16), for the slots after them.
    TCoreModules Core;
};

// Puts the creation of each window and module into its slot of the start-up order.
void FillStartupSlots(TAppContext& ctx);
