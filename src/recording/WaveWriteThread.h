// The WAV writer: drains the ring of every recording channel into the channel's voice file.
#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "recording/VoiceRecorder.h"
#include "recording/WavFile.h"

namespace platform {
class ILogSink;
}  // namespace platform

namespace recording {

class TVoiceRings;

struct WaveWriterConfig {
    int cycleMs = 300;          // the writer wakes this often
    int32_t pieceBytes = 4096;  // the most audio appended to a file in one step (0.512 s)
    int maxPiecesPerCycle = 8;  // a channel behind (after a slow disk) catches up this fast
    // A channel that is not recording keeps at most this much unread audio (older audio is
    // dropped and counted): enough for a start processed late, never a full ring.
    int32_t idleKeepBytes = 32 * 8000;
};

// Moves audio from the channel rings into the voice files.
//
// Threads:
//  - Start/Stop, BeginRecording, FinishRecording, VoiceBytes: the main thread (the owner).
//  - the writer thread "Thread_Recv_UDP" (between Start and Stop) runs RunCycle; tests may call
//    RunCycle themselves instead of starting the thread.
// Each channel's state below is guarded by that channel's mutex, which the writer holds while it
// takes a piece from the ring and appends it, and the main thread holds at a start and a stop. The
// UDP receiver never takes it: it only publishes the ring's WritePos and reads `recording`.
//
// Every channel of the rings (0 to 511) is served. Each cycle appends every recording channel's
// unread audio that may go into its file (none that arrived after a stop noted for the call): whole
// pieces first, at most maxPiecesPerCycle of them, then the rest under one piece. So after a cycle
// only the audio that arrived during it is still only in memory (a channel behind after a slow
// disk catches up by maxPiecesPerCycle pieces a cycle instead). Audio that fails to write stays in
// the ring, nothing more is tried on that channel in the cycle, and the next cycle retries it.
class TWaveWriteThread final : public IVoiceRecorder {
  public:
    TWaveWriteThread(TVoiceRings& rings, IVoiceFileSystem& files, platform::ILogSink& log,
                     WaveWriterConfig config = {});
    ~TWaveWriteThread() override;  // stops and joins the thread
    TWaveWriteThread(const TWaveWriteThread&) = delete;
    TWaveWriteThread& operator=(const TWaveWriteThread&) = delete;

    // Starts the writer thread (once; later calls do nothing).
    void Start();
    // Tells the thread to end and joins it. Recording channels keep their state.
    void Stop();
    bool Running() const { return thread_.joinable(); }

    // One pass over every channel: up to maxPiecesPerCycle whole pieces each, then the rest under
    // one piece. Writer thread (or a test).
    void RunCycle();

    // IVoiceRecorder. `ch` is 0..511; others are ignored (Finish returns ok=false).
    // Begin discards the channel's unread audio and starts a new file at `fullPath`, which must not
    // exist yet: the writer creates it at the first append and never appends to a file it did
    // not create (an existing file makes every append fail with "file exists").
    void BeginRecording(int ch, const QString& fullPath, int64_t startArrivalNs) override;
    void BeginRecording(int ch, const QString& fullPath) { BeginRecording(ch, fullPath, 0); }
    // Writes every pending byte that arrived before the stop (whole pieces and the partial tail),
    // ends the recording and returns the file's audio size. A recording that got no audio leaves
    // no file.
    VoiceFinish FinishRecording(int ch, int64_t stopArrivalNs) override;
    VoiceFinish FinishRecording(int ch) { return FinishRecording(ch, 0); }

    // Before a start or stop is applied at its arrival time, the writer calls this so that every
    // datagram that arrived before that time is in the ring (the UDP receiver's WaitPushedUpTo).
    // Set before Start; main thread.
    void SetArrivalGate(std::function<void(int64_t arrivalNs)> gate) { gate_ = std::move(gate); }

    // Any thread (the recording link's reader): a stop message for `ch` reached the machine at
    // `arrivalNs`, and will be processed later. Until then the writer writes no audio that came
    // after it into the channel's current file.
    void NoteStopArrived(int ch, int64_t arrivalNs);

    // Per channel: audio dropped before a start (it arrived before the start message) or on an
    // idle channel's full ring, and failed appends. Any thread.
    struct Counters {
        uint64_t discardedBytes = 0;
        uint64_t writeFailures = 0;
        uint64_t lostAtStop = 0;  // bytes that could not be written at a stop
    };
    Counters ChannelStats(int ch) const;
    Counters Stats() const;

    // The audio bytes written so far to the channel's current file.
    int64_t VoiceBytes(int ch) const;
    bool Recording(int ch) const;

    // Whether the channel is recording, for the UDP receiver: lock-free.
    const std::atomic<bool>* RecordingFlags() const { return recordingFlags_.get(); }

  private:
    struct Channel {
        mutable std::mutex mutex;
        // guarded by mutex:
        bool recording = false;
        QString path;
        WavFileState file;
        int failures = 0;  // consecutive failed appends (for a quiet log)
        QString lastError;
        int64_t startNs = 0;  // arrival of the current call's start message (0: unknown)

        // Stops seen by the link's reader before their processing; guarded by stopsMutex.
        std::mutex stopsMutex;
        std::vector<int64_t> stops;
        std::atomic<int> stopCount{0};

        std::atomic<uint64_t> discardedBytes{0};
        std::atomic<uint64_t> writeFailures{0};
        std::atomic<uint64_t> lostAtStop{0};
    };
    // The written total up to which the channel's current call may be written: where the first
    // stop noted after its start arrived (no limit: -1). Caller holds the channel's mutex.
    int64_t WriteLimit(int ch, Channel& c);

    // Appends the next `bytes` of the channel's unread audio; caller holds the channel's mutex.
    IoStatus AppendFromRing(int ch, Channel& c, int32_t bytes);
    void NoteFailure(int ch, Channel& c, const IoStatus& st);
    void ThreadBody();

    // constant after construction:
    TVoiceRings& rings_;
    IVoiceFileSystem& files_;
    platform::ILogSink& log_;
    const WaveWriterConfig config_;
    const int channels_;
    std::unique_ptr<Channel[]> ch_;
    std::unique_ptr<std::atomic<bool>[]> recordingFlags_;  // mirrors Channel::recording

    std::function<void(int64_t)> gate_;  // constant once the writer runs

    // thread control:
    std::thread thread_;  // main thread only
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool stop_ = false;  // guarded by wakeMutex_
};

}  // namespace recording
