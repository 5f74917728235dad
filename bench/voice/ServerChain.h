// The server side of the voice benchmark's children: the recording chain as the program wires it
// (database module, call-record store on its own thread, voice pipeline with its receiver on
// 127.0.0.1, recording-control processing, recording link with its stop peek), on a database and
// voice folder of its own, with the Debug switch off as in production.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <QString>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

#include "core/SysDM.h"
#include "platform/Clock.h"
#include "platform/LogSink.h"
#include "platform/Prompter.h"
#include "recording/ProcessRecordMsg.h"
#include "recording/RecordLink.h"
#include "recording/RecordStore.h"
#include "recording/RecordStoreDb.h"
#include "recording/VoicePipeline.h"

namespace voicebench {

class QuietNotifier final : public platform::INotifier {
  public:
    void Balloon(const QString&, const QString&, platform::BoxIcon) override {}
};

// Main thread. Members are made in the order the program makes them and end in reverse.
class ServerChain {
  public:
    // `adjust` may change the processing's parameters (the voice folder is set already).
    ServerChain(const QString& dir, uint16_t pbxPort,
                const std::function<void(recording::TRecordCtrlParams&)>& adjust = {})
        : dm_(DbOptions(dir), log_),
          store_(
              [this] {
                  return std::make_unique<recording::TSqliteRecordStoreDb>(dm_.MainDbFile(),
                                                                           QString(), log_);
              },
              StoreConfig(dir), log_),
          voice_(accept_, log_, PipelineConfig()),
          proc_(CtrlParams(dir, adjust), clock_, log_, voice_.Recorder(), store_),
          link_(LinkParams(pbxPort), proc_, accept_, notifier_, log_) {
        voice_.Receiver().SetPbxAddress(QStringLiteral("127.0.0.1"));
        link_.SetStopPeek([this](int ch, int64_t ns) { voice_.Writer().NoteStopArrived(ch, ns); });
        link_.SetReadHorizon([this](int64_t ns) { voice_.Writer().SetReadHorizon(ns); });
    }

    // The voice path stops before the processing goes: its last finish results still reach it.
    ~ServerChain() { voice_.Stop(); }
    ServerChain(const ServerChain&) = delete;
    ServerChain& operator=(const ServerChain&) = delete;

    // Opens the database, starts the store and the voice path, and turns the recording service
    // on (the link connects to the exchange at pbxPort). The voice port, or 0 on a failure (said
    // on stderr).
    uint16_t Start() {
        if (!dm_.Open().Ok()) {
            std::fprintf(stderr, "server: the database cannot be opened\n");
            return 0;
        }
        store_.Start();
        const recording::UdpStartResult r = voice_.Start();
        if (!r.ok) {
            std::fprintf(stderr, "server: %s\n", qPrintable(r.error));
            return 0;
        }
        link_.ToggleRecordService();
        return r.port;
    }

    core::TSys_DM& Dm() { return dm_; }
    recording::TRecordStore& Store() { return store_; }
    recording::TVoicePipeline& Voice() { return voice_; }
    recording::TProcessRecordMsg& Processing() { return proc_; }
    recording::TRecordLink& Link() { return link_; }

  private:
    static core::TSysDMOptions DbOptions(const QString& dir) {
        core::TSysDMOptions o;
        o.AppDir = dir;
        o.MainDbFile = dir + QStringLiteral("/Database/Notes_DB.db");
        o.BackupDbFile = dir + QStringLiteral("/BackupDB/RecordBak_DB.db");
        o.DefaultAdminPassword = QStringLiteral("bench");
        o.PasswordCost = core::TPasswordHashCost::Minimum();
        return o;
    }
    static recording::TRecordStoreConfig StoreConfig(const QString& dir) {
        recording::TRecordStoreConfig sc;
        sc.spoolFile = dir + QStringLiteral("/record_spool.jsonl");
        return sc;
    }
    static recording::VoicePipelineConfig PipelineConfig() {
        recording::VoicePipelineConfig cfg;
        cfg.udp.port = 0;
        cfg.udp.bindAddress = htonl(INADDR_LOOPBACK);
        return cfg;
    }
    static recording::TRecordCtrlParams CtrlParams(
        const QString& dir, const std::function<void(recording::TRecordCtrlParams&)>& adjust) {
        recording::TRecordCtrlParams cp;
        cp.voiceFileRoot = dir + QStringLiteral("/Database/voiceFile");
        if (adjust) adjust(cp);
        return cp;
    }
    static recording::TRecordLinkParams LinkParams(uint16_t pbxPort) {
        recording::TRecordLinkParams lp;
        lp.portText = QString::number(pbxPort);
        return lp;
    }

    platform::NullLogSink log_;
    platform::SystemClock clock_;
    QuietNotifier notifier_;
    std::atomic<bool> accept_{false};
    core::TSys_DM dm_;
    recording::TRecordStore store_;
    recording::TVoicePipeline voice_;
    recording::TProcessRecordMsg proc_;
    recording::TRecordLink link_;
};

}  // namespace voicebench
