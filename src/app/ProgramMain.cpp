// The program entry: the check for a running copy, the title, the settings and the log, then the
// start-up order and the event loop.
#include "app/ProgramMain.h"

#include <QTimer>

#include "app/AppContext.h"
#include "app/Application.h"
#include "app/StartupSequence.h"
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

namespace app {

TProgramOptions ParseProgramOptions(const QStringList& args) {
    TProgramOptions o;
    o.Home = platform::HomeOption(args);
    for (qsizetype i = 1; i < args.size(); ++i) {
        QString value;
        if (args[i] == QLatin1String("--quit-after-ms") && i + 1 < args.size())
            value = args[i + 1];
        else if (args[i].startsWith(QLatin1String("--quit-after-ms=")))
            value = args[i].mid(16);
        else
            continue;
        bool ok = false;
        const int ms = value.toInt(&ok);
        if (ok && ms >= 0) o.QuitAfterMs = ms;
    }
    return o;
}

int ProgramMain(int argc, char** argv) {
    platform::ChooseHeadlessPlatformWithoutDisplay();
    TApplication app(argc, argv);
    const bool headless = platform::IsHeadlessPlatform();
    const QString title = QString::fromUtf8(core::kAppTitle);

    // A second copy from the same executable ends here, before anything is opened.
    if (platform::IsAlreadyRunning(platform::ExecutablePath())) {
        platform::NullLogSink noLog;
        platform::TMessageBoxPrompter(noLog, headless)
            .Ask(title, QStringLiteral("PBX录音服务端程序已经运行!"), platform::BoxIcon::Warning,
                 platform::BoxButtons::Yes, platform::BoxAnswer::Yes);
        return 1;
    }

    QApplication::setApplicationName(title);
    const QStringList args = QApplication::arguments();
    const TProgramOptions options = ParseProgramOptions(args);
    const platform::AppPaths paths = platform::AppPaths::FromArguments(args);

    // One program folder, one running program, whatever executable it was started from: two
    // copies would write each other's voice files and rows.
    bool held = false;
    QString lockError;
    const std::unique_ptr<platform::TFolderLock> folderLock = platform::TFolderLock::Acquire(
        paths.IniDir() + QStringLiteral("pbxrec.lock"), &held, &lockError);
    if (!folderLock) {
        const QString text =
            held ? QStringLiteral("程序文件夹 %1 已被另一个PBX录音服务端程序使用,本程序退出!")
                       .arg(paths.AppDir())
                 : QStringLiteral("无法锁定程序文件夹 %1(%2),本程序退出!")
                       .arg(paths.AppDir(), lockError);
        platform::NullLogSink noLog;
        platform::TMessageBoxPrompter(noLog, headless)
            .Ask(title, text, platform::BoxIcon::Error, platform::BoxButtons::Yes,
                 platform::BoxAnswer::Yes);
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
