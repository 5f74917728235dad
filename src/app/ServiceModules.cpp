// Ownership and orderly stop of the services that run beside the windows, and their port options.
#include "app/ServiceModules.h"

#include <QObject>
#include <QTimer>

#include "app/CommandLine.h"
#include "app/TerminationSignals.h"
#include "core/HostParamFiles.h"
#include "platform/Prompter.h"
#include "platform/ThreadGuard.h"
#include "recording/ProcessRecordMsg.h"
#include "recording/RecordLink.h"
#include "recording/RecordStore.h"
#include "recording/RecordingSettings.h"
#include "recording/StorageMonitor.h"
#include "recording/VoiceLossReport.h"
#include "recording/VoicePipeline.h"
#include "recording/ui/UDPMainForm.h"
#include "webserver/HttpServer.h"

namespace app {

TServicePorts ParseServicePorts(const QStringList& args) {
    const TProgramOptions o = ParseCommandLine(args).Options;
    return TServicePorts{o.UdpPort, o.HttpPort, o.RemotePort};
}

QString StartupSummary(const QString& appDir, const QString& pbxAddress, const QString& pbxPort,
                       std::uint16_t udpPort, std::uint16_t httpPort, const QString& query) {
    return QStringLiteral("pbxrec: 程序目录 %1, 交换机 %2:%3, 语音 UDP %4, HTTP %5, 查询服务 %6")
        .arg(appDir, pbxAddress, pbxPort)
        .arg(udpPort)
        .arg(httpPort)
        .arg(query);
}

TServiceModules::TServiceModules() = default;

TServiceModules::~TServiceModules() { Stop(); }

void TServiceModules::Stop() {
    if (stopped_) return;
    stopped_ = true;
    Anchor.reset();
    // Every recording channel is finished first, while the writer's files and the database are
    // there: its record is stored with its last audio.
    if (RecordLink) RecordLink->Shutdown();
    // The voice-file counter of the last second is written now.
    if (CounterSave) CounterSave->Flush();
    UDPMainForm.reset();
    if (Voice) Voice->Stop();
    if (HttpServer) HttpServer->Stop();
    RecordLink.reset();  // its timer, the loss report's, goes with it
    LossReport.reset();
    ProcessRecordMsg.reset();
    Voice.reset();
    // The rows of the calls just finished are stored (or spooled) before the thread ends.
    RecordStore.reset();
    // Worker faults from now on go to standard error, and the counter's save reports to nobody:
    // the monitor and its timer go next.
    platform::SetThreadFaultHandler({});
    if (CounterSave) CounterSave->SetSpellHandler({});
    StorageTimer.reset();
    Storage.reset();
    StorageProbe.reset();
    CounterSave.reset();
    CounterFiles.reset();
    QuietPrompter.reset();
    Signals.reset();
    HttpServer.reset();
}

}  // namespace app
