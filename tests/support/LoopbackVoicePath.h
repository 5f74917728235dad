// The recording chain on loopback, wired as the program wires it: the simulated exchange listening
// for the recording link, the voice pipeline with its receiver on 127.0.0.1 (a free port), the
// recording-control processing, the recording link, and a voice sender that streams from
// 127.0.0.1 to the receiver. The tests of the whole chain drive the exchange and the sender and
// check the files and rows that come out.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "fakepbx/FakePbx.h"
#include "fakepbx/VoiceSender.h"
#include "platform/Clock.h"
#include "platform/LogSink.h"
#include "recording/ProcessRecordMsg.h"
#include "recording/RecordLink.h"
#include "recording/RecordSink.h"
#include "recording/RecordingFakes.h"
#include "recording/VoicePipeline.h"
#include "support/WaitUntil.h"

namespace testsupport {

// Main thread (the test's) only. Members are public for the tests to drive and inspect; they are
// declared in the order they depend on each other, so that destruction runs the other way.
class LoopbackVoicePath {
  public:
    struct Options {
        QString voiceFileRoot;  // the folder of the day folders of the WAV files
        int writerCycleMs = 10;
        int32_t ringBytes = recording::TVoiceRings::kRingBytes;  // per channel
    };

    // `log` and `sink` (where finished calls go) must outlive this object.
    LoopbackVoicePath(platform::ILogSink& log, recording::IRecordSink& sink, const Options& options)
        : voice(acceptVoice, log, PipelineConfig(options)),
          proc(ControlParams(options), clock, log, voice.Recorder(), sink),
          log_(log) {}
    // The link ends first, then the voice path, whose last finish results still reach `proc`.
    ~LoopbackVoicePath() {
        link.reset();
        voice.Stop();
    }
    LoopbackVoicePath(const LoopbackVoicePath&) = delete;
    LoopbackVoicePath& operator=(const LoopbackVoicePath&) = delete;

    // Starts the exchange, the pipeline and the sender, and makes the link (not yet started: a
    // test may hook into it first). A failure is fatal: call it inside ASSERT_NO_FATAL_FAILURE.
    void Start() {
        ASSERT_TRUE(pbx.Listen());
        const recording::UdpStartResult udp = voice.Start();
        ASSERT_TRUE(udp.ok) << udp.error.toStdString();
        udpPort = udp.port;
        ASSERT_TRUE(voice.Receiver().SetPbxAddress("127.0.0.1"));
        recording::TRecordLinkParams lp;
        lp.portText = QString::number(pbx.Port());
        lp.linkUpDelayMs = 5;
        link = std::make_unique<recording::TRecordLink>(lp, proc, acceptVoice, notifier, log_);
        ASSERT_TRUE(sender.Open("127.0.0.1"));
        sender.AddTarget(udpPort);
    }

    // Starts the recording service and waits (up to `deadline`) until the exchange has it logged
    // in. A failure is fatal: call it inside ASSERT_NO_FATAL_FAILURE.
    void LinkUp(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
        link->ToggleRecordService();
        ASSERT_TRUE(WaitUntil([&] { return link->ServiceState() == 1; }, deadline));
    }

    fakepbx::FakePbx pbx;
    std::atomic<bool> acceptVoice{false};
    recording::TVoicePipeline voice;
    platform::FakeClock clock{QDateTime(QDate(2024, 1, 5), QTime(9, 31, 0))};
    FakeNotifier notifier;
    recording::TProcessRecordMsg proc;
    std::unique_ptr<recording::TRecordLink> link;  // made by Start()
    fakepbx::VoiceSender sender;
    uint16_t udpPort = 0;  // the receiver's port (after Start())

  private:
    static recording::VoicePipelineConfig PipelineConfig(const Options& o) {
        recording::VoicePipelineConfig vc;
        vc.udp.port = 0;
        vc.udp.bindAddress = htonl(INADDR_LOOPBACK);
        vc.udp.stopPollMs = 20;
        vc.writer.cycleMs = o.writerCycleMs;
        vc.ringBytes = o.ringBytes;
        return vc;
    }
    static recording::TRecordCtrlParams ControlParams(const Options& o) {
        recording::TRecordCtrlParams cp;
        cp.voiceFileRoot = o.voiceFileRoot;
        return cp;
    }

    platform::ILogSink& log_;
};

}  // namespace testsupport
