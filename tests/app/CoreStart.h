// One start of the program's core in a temporary program folder, as ProgramMain makes it
// (without the event loop): for the start-up tests and the screenshots.
#pragma once

#include <sys/socket.h>

#include <QDir>
#include <QFile>

#include "AppTestApp.h"
#include "app/AppContext.h"
#include "app/StartupSequence.h"
#include "core/DiagnosticsLog.h"
#include "core/HostParamFiles.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/ScriptedPrompter.h"
#include "platform/SecretStore.h"
#include "support/FreePort.h"

using namespace app;
using namespace core;
using namespace platform;

// A settings file that puts the client query service on a free port (when `home` has none yet).
inline bool WriteServicePort(const QString& home) {
    QDir().mkpath(home + QStringLiteral("/ini"));
    QFile f(home + QStringLiteral("/ini/sys.ini"));
    if (f.exists()) return true;
    const uint16_t port = testsupport::FreePort(SOCK_STREAM);
    if (port == 0 || !f.open(QIODevice::WriteOnly)) return false;
    f.write("[system]\r\nRemotePort=" + QByteArray::number(port) + "\r\n");
    return true;
}

// One start of the program's core in `home`, as ProgramMain makes it (without the event loop).
struct CoreStart {
    explicit CoreStart(const QString& home) : paths((App(), WriteServicePort(home), home)) {
        App();
        files.ReadHostParam(param, ui);
        log.SetDebug(param.Debug);
        FillStartupSlots(ctx);
        seq.CreateAll([this](const QString& e) { errors << e; });
    }
    // A closed main window leaves its queued quit behind; it is delivered here, outside any event
    // loop, so that it cannot end the next test's loop.
    ~CoreStart() {
        seq.Shutdown();
        QCoreApplication::sendPostedEvents();
    }

    AppPaths paths;
    SystemClock clock;
    TDiagnosticsLog log{paths.AppDir(), clock};
    ScriptedPrompter prompter;
    SecretStore secrets{paths.SecretKeyFile()};
    THostParamFiles files{paths, secrets, prompter, log};
    THostParam param;
    TUiSettings ui;
    TStartupSequence seq;
    TAppContext ctx{App(), seq, paths, clock, log, prompter, secrets, files, param, ui, {}, {}, {}};
    QStringList errors;
};
