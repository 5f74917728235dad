// The voice path as one unit for the start-up: channel rings, UDP receiver and WAV writer, wired
// together, started when the voice receiver window is created and stopped at the end.
#pragma once

#include <QObject>
#include <atomic>
#include <memory>

#include "recording/UdpVoiceReceiver.h"
#include "recording/VoiceRing.h"
#include "recording/WavFile.h"
#include "recording/WaveWriteThread.h"

namespace platform {
class ILogSink;
}  // namespace platform

namespace recording {

struct VoicePipelineConfig {
    UdpVoiceConfig udp;                           // port 5010 on every local address
    WaveWriterConfig writer;                      // 300 ms cycle, 4,096-byte pieces
    int32_t ringBytes = TVoiceRings::kRingBytes;  // per channel, 512 channels
};

// Owns the rings, the writer and the receiver. Main thread only (the threads it starts are
// described in UdpVoiceReceiver.h and WaveWriteThread.h).
//  - The recording-control processing uses Recorder() (BeginRecording / FinishRecording); the
//    results of the finishes come back as queued calls to the thread that made this object.
//  - The recording link sets `acceptVoice` (true while the link is up).
//  - The settings give the exchange's address: Receiver().SetPbxAddress(HostIP).
class TVoicePipeline {
  public:
    // `acceptVoice` (the flag the recording link sets while it is up) and `log` must outlive
    // this object.
    TVoicePipeline(const std::atomic<bool>& acceptVoice, platform::ILogSink& log,
                   VoicePipelineConfig config = {});
    ~TVoicePipeline();  // Stop()
    TVoicePipeline(const TVoicePipeline&) = delete;
    TVoicePipeline& operator=(const TVoicePipeline&) = delete;

    // Opens the UDP port (result returned, never thrown), then starts the WAV writer, which runs
    // even when the port could not be opened.
    UdpStartResult Start();
    // Stops the receiver, then the writer; both threads are joined. The finish results the writer
    // still had for this thread are delivered before it returns.
    void Stop();
    // Runs the finish results that have reached this thread (they are queued calls); the owner's
    // own event loop does the same.
    void DeliverFinished();

    IVoiceRecorder& Recorder() { return writer_; }
    TWaveWriteThread& Writer() { return writer_; }
    TUdpVoiceReceiver& Receiver() { return receiver_; }
    TVoiceRings& Rings() { return rings_; }
    const VoicePipelineConfig& Config() const { return config_; }

  private:
    const VoicePipelineConfig config_;
    TVoiceRings rings_;
    PosixVoiceFileSystem files_;
    QObject results_;  // the finish results reach the owner's thread through its queue
    TWaveWriteThread writer_;
    TUdpVoiceReceiver receiver_;
};

}  // namespace recording
