// The HTTP voice-file server's place in the start-up order (made with the main window, started
// when the event loop runs), and the closing of the program on SIGTERM and SIGINT.
#include <QApplication>
#include <QLabel>
#include <QSessionManager>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cstdio>

#include "app/AppContext.h"
#include "app/CoreModules.h"
#include "app/ServiceModules.h"
#include "app/StartupSequence.h"
#include "app/TerminationSignals.h"
#include "clientservice/DataModuleServer.h"
#include "core/DiagnosticsLog.h"
#include "core/HostParam.h"
#include "core/HostParamFiles.h"
#include "core/MainShell.h"
#include "core/SysDM.h"
#include "core/ui/MainForm.h"
#include "platform/AppPaths.h"
#include "platform/IniFile.h"
#include "platform/PortMessage.h"
#include "platform/Prompter.h"
#include "recording/ui/UDPMainForm.h"
#include "webserver/HttpServer.h"

namespace app {

namespace {

// Runs on the main thread once the event loop runs: by then the database module has fixed the
// database folder in effect, whose voiceFile folder is the document root.
// The [HTTP] settings of sys.ini (never written by pbxrec) and the free-space floor of the logs.
void ConfigureHttpServer(TAppContext& ctx, web::HttpServerConfig& config) {
    // The logs stop while the disk the recordings need is short of room.
    config.LogLimits.MinFreeBytes =
        static_cast<std::uint64_t>(std::max(ctx.HostParam.MinFreeDiskMB, 0)) << 20;
    platform::IniFile sys;
    if (!sys.Load(ctx.Paths.SysIni())) return;
    const QString section = QStringLiteral("HTTP");
    // BindAddress: the one local address to listen on (empty: every interface), so that an
    // installation can keep the recordings on one network.
    config.BindAddress =
        sys.ReadString(section, QStringLiteral("BindAddress"), QString()).trimmed().toStdString();
    // The connection caps (0: none); one more connection is answered 503 and closed. A value that
    // is no number or negative takes its default, and the operator is told which.
    QStringList bad;
    const auto count = [&](const char* key, std::size_t def) {
        return static_cast<std::size_t>(core::ReadCheckedNumber(
            sys, section, QLatin1String(key), static_cast<int>(def), 0, INT_MAX, bad));
    };
    config.MaxConnections = count("MaxConnections", config.MaxConnections);
    config.MaxConnectionsPerPeer = count("MaxConnectionsPerAddress", config.MaxConnectionsPerPeer);
    // HeadTimeoutSeconds: a request head not complete this long after the connection (or, on a
    // kept-alive one, the head's first byte) is answered 408 and closed.
    config.HeadTimeout = std::chrono::seconds(core::ReadCheckedNumber(
        sys, section, QLatin1String("HeadTimeoutSeconds"),
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::seconds>(config.HeadTimeout).count()),
        1, 3600, bad));
    // The logs roll at LogRollMB (at least 1), LogFilesKept rolled files beside each.
    config.LogLimits.RollBytes =
        static_cast<std::int64_t>(std::max<std::size_t>(
            1, count("LogRollMB", static_cast<std::size_t>(config.LogLimits.RollBytes >> 20))))
        << 20;
    config.LogLimits.KeptFiles = static_cast<int>(
        count("LogFilesKept", static_cast<std::size_t>(config.LogLimits.KeptFiles)));
    if (!bad.isEmpty()) {
        ctx.Log.DebugLog(QStringLiteral("settings: invalid values, defaults used: ") +
                         bad.join(u';'));
        ctx.Prompter.Warn(QString(),
                          core::THostParamFiles::BadValuesWarning(ctx.Paths.SysIni(), bad));
    }
}

void StartHttpServer(TAppContext& ctx) {
    TServiceModules& s = ctx.Modules.Services;
    const QString root = ctx.HostParam.DBDir + QLatin1String(core::TSys_DM::kVoiceFolder);
    platform::EnsureDir(root);
    web::HttpServerConfig config;
    config.DocumentRoot = root.toStdString();
    config.Port = s.Ports.Http;
    ConfigureHttpServer(ctx, config);
    // The server's four logs lie in the program folder.
    config.LogFolder = ctx.Paths.AppDir().toStdString();
    std::string failure;
    s.HttpServer = std::make_unique<web::HttpServer>(
        config, [&failure](const std::string& text) { failure = text; });
    if (s.HttpServer->Start()) {
        ctx.Log.DebugLog(
            QStringLiteral("HTTP server on port %1, root %2").arg(s.HttpServer->Port()).arg(root));
        // Every service listens by now (the voice port and the query service were opened during
        // the start-up order): one line says where they are.
        // The voice receiver window's port label shows the port bound.
        const std::uint16_t udp =
            s.UDPMainForm ? s.UDPMainForm->Port->text().toUShort() : s.Ports.Udp;
        const clientservice::TDataModule_Server* query = ctx.Modules.DataModule_Server.get();
        const QString queryText =
            query && query->IsActive()
                ? QString::number(query->Port())
                : QStringLiteral("未启动(端口 %1 无法打开)").arg(QueryServicePort(ctx));
        const QString line =
            StartupSummary(ctx.Paths.AppDir(), ctx.UiSettings.Edit_RecordIP,
                           ctx.UiSettings.Edit_RecordPort, udp, s.HttpServer->Port(), queryText);
        std::fprintf(stdout, "%s\n", line.toUtf8().constData());
        std::fflush(stdout);
        return;
    }
    // A server that cannot start ends the program once the box is closed.
    ctx.Log.DebugLog(QStringLiteral("HTTP server: ") + QString::fromStdString(failure));
    ctx.Prompter.Error(QString::fromUtf8(core::kAppTitle),
                       platform::PortUnavailableText(QStringLiteral("HTTP 语音文件服务"),
                                                     QStringLiteral("TCP"), s.Ports.Http) +
                           QStringLiteral("，程序将退出。"));
    QCoreApplication::exit(1);
}

}  // namespace

void ReadServicePorts(TAppContext& ctx) {
    ctx.Modules.Services.Ports = ParseServicePorts(QCoreApplication::arguments());
}

void CreateHttpServer(TAppContext& ctx) {
    TServiceModules& s = ctx.Modules.Services;
    // An operator or service manager stopping the server closes the main window as "退出" does,
    // without the question: the settings are saved, then the orderly end finishes every call.
    core::TMain_Form* form = ctx.Modules.Core.Main_Form.get();
    core::TMainShell* shell = ctx.Modules.Core.MainShell.get();
    auto closing = std::make_shared<bool>(false);
    auto end = [form, shell, closing, &ctx](const QString& why) {
        ctx.Log.DebugLog(why + QStringLiteral(": closing"));
        EndProgram(&ctx.Startup, [form, shell, closing] {
            if (!form || !shell || *closing) return;
            *closing = true;
            shell->SetQuitWithoutAsking(1);
            form->close();
        });
    };
    s.Signals = std::make_unique<TTerminationSignals>(
        [end](int signal) { end(QStringLiteral("Signal %1").arg(signal)); });
    if (!s.Signals->Installed()) ctx.Log.DebugLog(QStringLiteral("Signal handlers not installed"));
    // The desktop logging out asks the application to save its data first: the end begins there.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, s.Signals.get(),
                     [end](QSessionManager&) { end(QStringLiteral("Session ends")); });

    s.Anchor = std::make_unique<QObject>();
    QTimer::singleShot(0, s.Anchor.get(), [&ctx] { StartHttpServer(ctx); });
}

}  // namespace app
