// The WAV writer: drains the ring of every recording channel into the channel's voice file.
#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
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
    // dropped and counted): a start is cut at its own arrival time, so this only has to cover
    // the time between the start's arrival and the writer taking it (a few cycles).
    int32_t idleKeepBytes = 4 * 8000;
    // A file that could not be written for this long is reported (error log, the loss notice)
    // and counted once; its channel keeps its audio in the ring and is tried every cycle.
    int blockedReportMs = 10000;
    // A finish whose tail could not be written for this long is given up (the tail is counted
    // as lost at the stop) so that the call gets its row.
    int finishGiveUpMs = 60000;
    // The monotonic clock in ms (tests: a fake); empty: steady_clock.
    std::function<int64_t()> monotonicMs = {};
};

// Moves audio from the channel rings into the voice files.
//
// Threads:
//  - Start/Stop, BeginRecording, FinishRecording: the main thread (the owner). Begin and Finish
//    only queue a command under a mutex that nothing holds during I/O, and return at once.
//  - the writer thread "Thread_Recv_UDP" (between Start and Stop) takes the commands and runs
//    the cycles; it alone opens, creates, locks, writes and finishes files, and is the rings' only
//    consumer. Tests may call RunCycle themselves instead of starting the thread.
//  - NoteStopArrived, SetReadHorizon: the recording link's reader thread.
// The per-channel file state belongs to the writer thread alone: no channel mutex exists, so no
// other thread can ever wait for a file operation. The UDP receiver only publishes a ring's
// WritePos and reads the recording flags.
//
// Every channel of the rings is served. Each cycle appends every recording channel's unread audio
// that may go into its file (none that arrived after a stop noted for the call, nor after the
// link's read horizon, see SetReadHorizon): whole pieces
// first, at most maxPiecesPerCycle of them, then the rest under one piece. A file is locked
// without waiting: a file that another program holds, or that cannot be created or written (a full
// disk), leaves its audio in the ring and is tried again next cycle while the other channels go
// on. A finish writes the call's tail the same way, retried each cycle, and reports its result
// (delivered on the main thread, see SetDelivery) once the tail is in the file; a start on the
// same channel waits behind it.
class TWaveWriteThread final : public IVoiceRecorder {
  public:
    TWaveWriteThread(TVoiceRings& rings, IVoiceFileSystem& files, platform::ILogSink& log,
                     WaveWriterConfig config = {});
    ~TWaveWriteThread() override;  // stops and joins the thread
    TWaveWriteThread(const TWaveWriteThread&) = delete;
    TWaveWriteThread& operator=(const TWaveWriteThread&) = delete;

    // Starts the writer thread (once; later calls do nothing).
    void Start();
    // Tells the thread to end and joins it. Queued commands are carried out first, and a finish
    // whose tail still cannot be written is given up, so that every finish reports its result.
    void Stop();
    bool Running() const { return thread_.joinable(); }

    // Takes the queued commands, then one pass over every channel: up to maxPiecesPerCycle whole
    // pieces each, then the rest under one piece; pending finishes are tried again. Writer thread
    // (or a test).
    void RunCycle();

    // IVoiceRecorder (main thread). `ch` is 0..channels-1; others are ignored (a finish then
    // reports ok = false).
    void BeginRecording(int ch, const QString& fullPath, int64_t startArrivalNs,
                        int64_t startEarliestNs, FileRenamed renamed) override;
    void BeginRecording(int ch, const QString& fullPath, int64_t startArrivalNs,
                        FileRenamed renamed) {
        BeginRecording(ch, fullPath, startArrivalNs, 0, std::move(renamed));
    }
    void BeginRecording(int ch, const QString& fullPath, int64_t startArrivalNs = 0) {
        BeginRecording(ch, fullPath, startArrivalNs, 0, {});
    }
    void FinishRecording(int ch, int64_t stopArrivalNs, FinishDone done) override;

    // Finishes and waits for the result: for tests and tools only (the program never waits for
    // the writer). Without the thread it runs the commands itself; ok = false with "pending" when
    // the tail could not be written yet.
    VoiceFinish FinishNow(int ch, int64_t stopArrivalNs = 0);

    // How a finish result reaches the thread that asked: `post` runs the given function there
    // (the program: a queued call to the main thread). Unset: on the writer thread. Set before
    // Start.
    void SetDelivery(std::function<void(std::function<void()>)> post) { post_ = std::move(post); }
    // Where a file that stays blocked, and a finish that gives up (audio lost at the stop, a call
    // left without a file), are reported besides the diagnostics log (the error log): any-thread
    // sink, set before Start.
    void SetErrorLog(platform::ILogSink* errorLog) { errorLog_ = errorLog; }

    // Before a start or stop is applied at its arrival time, the writer calls this so that every
    // datagram that arrived before that time is in the ring (the UDP receiver's WaitPushedUpTo).
    // Called on the writer thread only. Set before Start.
    void SetArrivalGate(std::function<void(int64_t arrivalNs)> gate) { gate_ = std::move(gate); }

    // Any thread (the recording link's reader): a stop message for `ch` reached the machine at
    // `arrivalNs`, and will be processed later. Until then the writer writes no audio that came
    // after it into the channel's current file.
    void NoteStopArrived(int ch, int64_t arrivalNs);

    // Any thread (the recording link's reader): the link's read horizon, an ordering time up to
    // which the reader has read the link and noted its stops (every byte that reached the machine
    // before it). A cycle writes no audio that arrived at or after the horizon: a stop that has
    // reached the machine but not yet been read (a late reader) can then still cut its call where
    // it arrived. kNoHorizon, or any negative (the link is not connected, so no stop can come): no
    // limit. The reader moves it on at every read that finds the link empty, so it holds audio
    // back only by the reader's lateness. A finish cuts at its own stop, whatever the horizon.
    static constexpr int64_t kNoHorizon = -1;
    void SetReadHorizon(int64_t ns) { readHorizon_.store(ns, std::memory_order_release); }

    // Per channel: audio dropped before a start (it arrived before the start message) or on an
    // idle channel's full ring, and failed appends. Any thread.
    struct Counters {
        uint64_t discardedBytes = 0;
        uint64_t writeFailures = 0;
        uint64_t lostAtStop = 0;    // bytes that could not be written at a stop
        uint64_t blockedFiles = 0;  // times a file stayed unwritable past blockedReportMs
        // Handovers (a stop, then the channel's next start) with audio that arrived while the
        // start may really have come (see BeginRecording): which call it belongs to cannot be
        // known, and at most one datagram of each may be in the other call's file.
        uint64_t uncertainHandovers = 0;
        // Datagrams that arrived after a stop and before the stamp of the channel's next start,
        // yet after the earliest the start can have come: put into the new call, not dropped.
        uint64_t handoverDatagrams = 0;
    };
    Counters ChannelStats(int ch) const;
    Counters Stats() const;

    // The audio bytes written so far to the channel's current file. Any thread.
    int64_t VoiceBytes(int ch) const;
    // Whether the writer is recording the channel (a finish still writing its tail counts). Any
    // thread.
    bool Recording(int ch) const;

    // Whether the channel is recording, for the UDP receiver: lock-free.
    const std::atomic<bool>* RecordingFlags() const { return recordingFlags_.get(); }

  private:
    struct Command {
        enum Kind { Begin, Finish } kind = Begin;
        int ch = 0;
        QString path;
        int64_t arrivalNs = 0;      // the message's arrival (0: unknown)
        int64_t earliestNs = 0;     // a begin: the earliest its start can have come (0: unknown)
        int64_t stampNs = 0;        // a finish: the time it cuts at (its arrival, else the call)
        int64_t writtenAtCall = 0;  // the ring's written total when the main thread asked
        int64_t total = -1;         // the byte total the command cuts at, once resolved
        FinishDone done;
        FileRenamed renamed;  // a begin: told when the file is made under another name
        bool direct = false;  // deliver on the writer thread (FinishNow)
    };
    struct Channel {
        // writer thread only:
        bool recording = false;
        QString path;         // the file written (another name than the start's when taken)
        QString plannedPath;  // the file the start named
        FileRenamed renamed;  // told once when `path` is made under another name
        WavFileState file;
        int failures = 0;  // consecutive failed appends (for a quiet log)
        QString lastError;
        int64_t startNs = 0;     // arrival of the current call's start message (0: unknown)
        int64_t lastStopNs = 0;  // arrival of the stop that ended the last call (0: none, unknown)
        int64_t blockedSinceMs = -1;  // first failure of the current run of failures
        bool blockedReported = false;
        bool finishing = false;  // a finish is writing the call's tail
        int64_t finishLimit = 0;
        int64_t finishNs = 0;
        int64_t finishSinceMs = 0;
        int64_t finishLost = 0;  // tail bytes given up
        uint64_t finishTriedCycle = 0;
        FinishDone done;
        bool doneDirect = false;
        std::deque<Command> waiting;  // commands behind the pending finish, in order

        // Stops seen by the link's reader before their processing; guarded by stopsMutex.
        std::mutex stopsMutex;
        std::vector<int64_t> stops;
        std::atomic<int> stopCount{0};

        std::atomic<int64_t> dataBytes{0};  // mirrors file.dataBytes
        std::atomic<bool> busy{false};      // recording or finishing
        std::atomic<uint64_t> discardedBytes{0};
        std::atomic<uint64_t> writeFailures{0};
        std::atomic<uint64_t> lostAtStop{0};
        std::atomic<uint64_t> blockedFiles{0};
        std::atomic<uint64_t> uncertainHandovers{0};
        std::atomic<uint64_t> handoverDatagrams{0};
    };
    int64_t NowMs() const;
    void QueueFinish(int ch, int64_t stopArrivalNs, FinishDone done, bool direct);
    void TakeCommands();
    void Resolve(Command& cmd);
    void Apply(Command cmd);
    void ApplyBegin(const Command& cmd);
    // The byte total before which a start drops the channel's audio: the start's own, or earlier
    // for audio of a handover that may have come after the start (counted).
    int64_t HandoverCut(const Command& cmd, Channel& c);
    void StartFinish(int ch, int64_t limit, int64_t stopNs, FinishDone done, bool direct);
    // Writes the call's tail; true when the finish is complete (written or given up).
    bool TryFinish(int ch, bool giveUpNow);
    void CompleteFinish(int ch, Channel& c);
    void Deliver(FinishDone done, bool direct, VoiceFinish result);
    void AppendCycle(int ch, Channel& c);
    // The written total up to which the channel's current call may be written: where the first
    // stop noted after its start arrived, and no further than the audio that arrived before the
    // link's read horizon (no limit: -1).
    int64_t WriteLimit(int ch, Channel& c);

    // Appends the next `bytes` of the channel's unread audio (0: the file of the header alone).
    IoStatus AppendFromRing(int ch, Channel& c, int32_t bytes);
    void NoteFailure(int ch, Channel& c, const IoStatus& st);
    void NoteSuccess(int ch, Channel& c);
    // A line the operator must read (a file blocked or writable again, a finish that gave up):
    // the diagnostics and the error log.
    void ReportToOperator(const QString& line);
    void Drain();
    void ThreadBody();

    // constant after construction:
    TVoiceRings& rings_;
    IVoiceFileSystem& files_;
    platform::ILogSink& log_;
    const WaveWriterConfig config_;
    const int channels_;
    std::unique_ptr<Channel[]> ch_;
    std::unique_ptr<std::atomic<bool>[]> recordingFlags_;  // the UDP receiver's view

    // constant once the writer runs:
    std::function<void(int64_t)> gate_;
    std::function<void(std::function<void()>)> post_;
    platform::ILogSink* errorLog_ = nullptr;

    // Written by the link's reader (release, after the stops it read were noted), read by the
    // writer thread (acquire, before the stops).
    std::atomic<int64_t> readHorizon_{kNoHorizon};

    uint64_t cycles_ = 0;  // writer thread only

    // The commands from the main thread: the mutex is held only to add or take them.
    std::mutex commandMutex_;
    std::vector<Command> commands_;  // guarded by commandMutex_

    // thread control:
    std::thread thread_;  // main thread only
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool stop_ = false;       // guarded by wakeMutex_
    bool commanded_ = false;  // guarded by wakeMutex_: a command is waiting
};

}  // namespace recording
