// The services that the program runs beside its windows: the recording engine (recording link,
// processing, voice path, call-record store, voice receiver window) and the HTTP voice-file
// server, with their places in the start-up order and their orderly stop.
#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/Clock.h"

class QObject;
class QTimer;

namespace core {
class THostParamFiles;
}  // namespace core

namespace platform {
class IPrompter;
}  // namespace platform

namespace recording {
class TCoalescedSave;
class TVoiceLossReport;
class TProcessRecordMsg;
class TRecordLink;
class TRecordStore;
class IStorageProbe;
class TStorageMonitor;
class TUDPMainForm;
class TVoicePipeline;
}  // namespace recording

namespace web {
class HttpServer;
}

namespace app {

struct TAppContext;
class TTerminationSignals;

// Ports of the voice receiver, the HTTP server and the query service: 5010, 8097 and
// [System] RemotePort unless the command line names others (--udp-port, --http-port,
// --remote-port; 0 takes any free port), so that tests and several recorders run side by side.
struct TServicePorts {
    std::uint16_t Udp = 5010;
    std::uint16_t Http = 8097;
    std::optional<std::uint16_t> Query;  // none: [System] RemotePort
};
// Reads the options from a command line that ProgramMain has already checked.
TServicePorts ParseServicePorts(const QStringList& args);

// The line pbxrec prints on stdout once its services listen, so that whoever started it knows
// where it keeps its data, where to reach it and what did not start:
// "pbxrec: 程序目录 DIR, 交换机 ADDRESS:PORT, 语音 UDP PORT, HTTP PORT, 查询服务 QUERY", where
// QUERY is the port or "未启动(...)".
QString StartupSummary(const QString& appDir, const QString& pbxAddress, const QString& pbxPort,
                       std::uint16_t udpPort, std::uint16_t httpPort, const QString& query);

// What the services own for the whole run. Main thread only. Filled by the creations below and
// emptied by Stop(), which the program's modules call at their stop (TProgramModules::Stop).
struct TServiceModules {
    TServiceModules();
    ~TServiceModules();  // Stop()
    TServiceModules(const TServiceModules&) = delete;
    TServiceModules& operator=(const TServiceModules&) = delete;

    // The orderly end: the recording link finishes every recording channel (its records are
    // stored, its last audio written) and closes; then the voice receiver and the WAV writer stop;
    // then the HTTP server cuts its connections and joins its threads. Runs once.
    void Stop();

    TServicePorts Ports;
    platform::SystemClock Clock;
    std::atomic<bool> AcceptVoice{false};  // written by the link, read by the voice receiver

    // Slot 1 (the main window's creation). `Anchor` carries the deferred start of the HTTP
    // server: it goes with Stop(), so a server is never started after the end.
    std::unique_ptr<QObject> Anchor;
    std::unique_ptr<web::HttpServer> HttpServer;
    std::unique_ptr<TTerminationSignals> Signals;
    // Slot 9 (the voice receiver window), in the order of their creation.
    std::unique_ptr<platform::IPrompter> QuietPrompter;      // log-only boxes of the counter's save
    std::unique_ptr<core::THostParamFiles> CounterFiles;     // saves the voice-file counter
    std::unique_ptr<recording::TCoalescedSave> CounterSave;  // ... at most once a second
    std::unique_ptr<recording::IStorageProbe> StorageProbe;
    std::unique_ptr<recording::TStorageMonitor> Storage;  // the storage state the operator sees
    std::unique_ptr<QTimer> StorageTimer;  // its checks; context of the store's reports
    std::unique_ptr<recording::TRecordStore> RecordStore;  // the call-record store and its thread
    std::unique_ptr<recording::TVoicePipeline> Voice;
    std::unique_ptr<recording::TProcessRecordMsg> ProcessRecordMsg;
    std::unique_ptr<recording::TRecordLink> RecordLink;
    std::unique_ptr<recording::TVoiceLossReport> LossReport;  // looked at every second
    std::unique_ptr<recording::TUDPMainForm> UDPMainForm;

  private:
    bool stopped_ = false;
};

// Before the first slot runs: the port options of the command line (a bad one is logged).
void ReadServicePorts(TAppContext& ctx);

// Slot 1, right after the main window: the HTTP server is made now and started once the event
// loop runs (the database in effect is known by then), with the document root DBDir/voiceFile.
// A start-up failure is shown in a box on the main thread, then the program ends. Also makes
// SIGTERM and SIGINT close the main window as the operator's "退出" does, without the question.
void CreateHttpServer(TAppContext& ctx);

// Slot 9: the call-record store, the voice path, the recording-control processing and the
// recording link, bound to the main window's controls; then the voice receiver window opens the
// UDP port and starts the WAV writer. A port that cannot be opened ends the program after its box.
void CreateUDPMainForm(TAppContext& ctx);

// Part of slot 9, before the processing: the call-record store's thread (with the rows of what
// the last run left: journal entries, voice files of the recent day folders without a row, torn
// headers), the storage watch, its status-bar state and the error log "error.log".
void CreateRecordStore(TAppContext& ctx, const QString& voiceRoot);

}  // namespace app
