// The program entry: the command line, the program folder's lock, the title, the settings and the
// log, then the start-up order and the event loop.
#include "app/ProgramMain.h"

#include <QTimer>
#include <cstdio>

#include "app/AppContext.h"
#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/StartupSequence.h"
#include "app/TerminationSignals.h"
#include "core/DiagnosticsLog.h"
#include "core/HostParam.h"
#include "core/HostParamFiles.h"
#include "core/MainShell.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/FolderLock.h"
#include "platform/ProcessList.h"
#include "platform/SecretStore.h"
#include "platform/ui/MessageBoxPrompter.h"
#include "platform/ui/QtTranslations.h"

namespace app {

namespace {
// The refusal of a program folder that another running copy holds: the folder, and the process
// (with its executable, when it can be read) that holds it.
QString FolderInUseText(const QString& folder, qint64 holder) {
    if (holder <= 0)
        return QStringLiteral("程序文件夹 %1 已被另一个PBX录音服务端程序使用,本程序退出!")
            .arg(folder);
    const QString exe = platform::ProcessExe(uint32_t(holder));
    return QStringLiteral("程序文件夹 %1 已被另一个PBX录音服务端程序(进程 %2%3)使用,本程序退出!")
        .arg(folder)
        .arg(holder)
        .arg(exe.isEmpty() ? QString() : QStringLiteral(", ") + exe);
}
}  // namespace

int ProgramMain(int argc, char** argv) {
    // The command line is checked before anything is created or opened.
    QStringList rawArgs;
    for (int i = 0; i < argc; ++i) rawArgs << QString::fromLocal8Bit(argv[i]);
    const TCommandLine commandLine = ParseCommandLine(rawArgs);
    if (commandLine.What == TCommandLine::Verdict::Help) {
        std::fputs(CommandLineHelp().toUtf8().constData(), stdout);
        return 0;
    }
    if (commandLine.What == TCommandLine::Verdict::Error) {
        std::fprintf(stderr, "pbxrec: %s\nTry 'pbxrec --help'.\n",
                     commandLine.Error.toUtf8().constData());
        return kBadCommandLineExitCode;
    }
    const TProgramOptions& options = commandLine.Options;

    platform::ChooseHeadlessPlatformWithoutDisplay();
    TApplication app(argc, argv);
    platform::InstallQtTranslations(app);
    const bool headless = platform::IsHeadlessPlatform();
    const QString title = QString::fromUtf8(core::kAppTitle);
    QApplication::setApplicationName(title);
    const platform::AppPaths paths = platform::AppPaths::FromArguments(QApplication::arguments());

    // One program folder, one running program, whatever executable it was started from: two
    // copies would write each other's voice files and rows. Copies on other folders (with other
    // ports) run side by side.
    bool held = false;
    QString lockError;
    qint64 holder = 0;
    const std::unique_ptr<platform::TFolderLock> folderLock = platform::TFolderLock::Acquire(
        paths.IniDir() + QStringLiteral("pbxrec.lock"), &held, &lockError, &holder);
    if (!folderLock) {
        const QString text = held ? FolderInUseText(paths.AppDir(), holder)
                                  : QStringLiteral("无法锁定程序文件夹 %1(%2),本程序退出!")
                                        .arg(paths.AppDir(), lockError);
        // A signal while the box waits closes it: the end is the same, exit code 1.
        const TTerminationSignals closeOnSignal([](int) { EndProgram(nullptr, {}); });
        platform::NullLogSink noLog;
        platform::TMessageBoxPrompter(noLog, headless)
            .Ask(title, text, platform::BoxIcon::Error, platform::BoxButtons::Ok,
                 platform::BoxAnswer::Ok);
        return 1;
    }
    platform::SystemClock clock;

    // The log runs from the start, so no module's line is lost; it is stopped (and its pending
    // lines written) last.
    core::TDiagnosticsLog log(paths.AppDir(), clock);
    platform::TMessageBoxPrompter prompter(log, headless);
    platform::SecretStore secrets(paths.SecretKeyFile());
    core::THostParamFiles settingsFiles(paths, secrets, prompter, log);
    core::THostParam hostParam;
    core::TUiSettings uiSettings;
    settingsFiles.ReadHostParam(hostParam, uiSettings);
    log.SetDebug(hostParam.Debug);
    log.Start();
    log.DebugLog(QStringLiteral("Start: ") + paths.AppDir());

    TStartupSequence startup;
    startup.OnShutdown([&log] { log.Stop(); });
    TAppContext ctx{app,           startup,   paths,      clock, log, prompter, secrets,
                    settingsFiles, hostParam, uiSettings, {},    {},  {}};
    ctx.ExceptionLogger = [&log, &clock](const QString& message) {
        log.DebugLog(
            QStringLiteral("%1 ExceptMsg:%2").arg(platform::ToDbText(clock.Now()), message));
    };

    FillStartupSlots(ctx);
    startup.CreateAll([&](const QString& error) { prompter.Error(title, error); });

    if (options.QuitAfterMs >= 0)
        QTimer::singleShot(options.QuitAfterMs, &app, [&ctx] {
            // A timed end asks nobody (a display would wait for an answer); settings are saved.
            if (ctx.Modules.Core.MainShell) ctx.Modules.Core.MainShell->SetQuitWithoutAsking(1);
            QCoreApplication::quit();
        });
    return startup.Run(
        ctx.StartRecordService, [&] { app.SetExceptionLogger(ctx.ExceptionLogger); },
        [] { return QApplication::exec(); });
}

}  // namespace app
