// The client query service's place in the start-up order (slot 15): remote clients search the
// call records on [System] RemotePort and fetch the files from the HTTP server.
#include <algorithm>

#include "app/AppContext.h"
#include "app/ProgramModules.h"
#include "clientservice/DataModuleServer.h"
#include "core/DiagnosticsLog.h"
#include "core/HostParam.h"
#include "core/MainShell.h"
#include "core/SysDM.h"
#include "platform/PortMessage.h"
#include "platform/Prompter.h"
#include "webserver/HttpServer.h"

namespace app {

quint16 QueryServicePort(const TAppContext& ctx) {
    const std::optional<std::uint16_t> option = ctx.Modules.Services.Ports.Query;
    return option ? *option : clientservice::ClientServicePort(ctx.HostParam.RemotePort);
}

void CreateQueryService(TAppContext& ctx) {
    TProgramModules& m = ctx.Modules;
    if (!m.Core.Sys_DM) return;
    clientservice::TClientServiceOptions options;
    options.Port = QueryServicePort(ctx);
    options.MainDbFile = m.Core.Sys_DM->MainDbFile();
    options.IdleTimeoutMs = qint64(std::max(0, ctx.HostParam.ClientIdleMinutes)) * 60 * 1000;
    options.MaxClientsPerAddress = std::max(0, ctx.HostParam.ClientsPerAddress);
    options.SearchTimeLimitMs = qint64(std::max(0, ctx.HostParam.ClientSearchSeconds)) * 1000;
    // Logins learn the port the HTTP server really listens on (it starts after this slot).
    const TServiceModules& services = m.Services;
    options.HttpPort = [&services] {
        return int(services.HttpServer ? services.HttpServer->Port() : services.Ports.Http);
    };
    m.DataModule_Server =
        std::make_unique<clientservice::TDataModule_Server>(options, ctx.Clock, ctx.Log);
    QString error;
    if (!m.DataModule_Server->Start(&error)) {
        // A port that cannot be opened is reported; the program goes on without the service.
        ctx.Log.DebugLog(error);
        ctx.Prompter.Warn(QString::fromUtf8(core::kAppTitle),
                          platform::PortUnavailableText(QStringLiteral("客户端查询服务"),
                                                        QStringLiteral("TCP"), options.Port) +
                              QStringLiteral("，查询服务未启动。"));
    }
}

}  // namespace app
