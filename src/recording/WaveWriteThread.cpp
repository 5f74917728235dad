// The WAV writer thread: every cycle, each recording channel's audio from its ring into its file;
// at a stop, the rest of the channel's audio up to the stop.
#include "recording/WaveWriteThread.h"

#include <pthread.h>

#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "platform/LogSink.h"
#include "recording/VoiceFileName.h"
#include "recording/VoiceRing.h"

namespace recording {

TWaveWriteThread::TWaveWriteThread(TVoiceRings& rings, IVoiceFileSystem& files,
                                   platform::ILogSink& log, WaveWriterConfig config)
    : rings_(rings),
      files_(files),
      log_(log),
      config_(config),
      channels_(rings.Count()),
      ch_(std::make_unique<Channel[]>(static_cast<size_t>(rings.Count()))),
      recordingFlags_(std::make_unique<std::atomic<bool>[]>(static_cast<size_t>(rings.Count()))) {}

TWaveWriteThread::~TWaveWriteThread() { Stop(); }

void TWaveWriteThread::Start() {
    if (thread_.joinable()) return;
    {
        std::lock_guard lk(wakeMutex_);
        stop_ = false;
    }
    thread_ = std::thread([this] { ThreadBody(); });
}

void TWaveWriteThread::Stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lk(wakeMutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void TWaveWriteThread::ThreadBody() {
    pthread_setname_np(pthread_self(), "Thread_Recv_UDP");
    std::unique_lock lk(wakeMutex_);
    for (;;) {
        wake_.wait_for(lk, std::chrono::milliseconds(config_.cycleMs), [this] { return stop_; });
        if (stop_) return;
        lk.unlock();
        RunCycle();
        lk.lock();
    }
}

void TWaveWriteThread::RunCycle() {
    for (int ch = 0; ch < channels_; ++ch) {
        // Cheap tests first: most channels are idle.
        TVoiceRing& ring = rings_[ch];
        const int32_t pending = ring.Pending();
        Channel& c = ch_[static_cast<size_t>(ch)];
        if (!recordingFlags_[static_cast<size_t>(ch)].load(std::memory_order_acquire)) {
            if (pending <= config_.idleKeepBytes) continue;
            std::lock_guard lk(c.mutex);
            if (c.recording) continue;
            // An idle channel keeps only its latest audio (for a start still to be processed).
            const int64_t dropped = ring.DiscardBefore(ring.WrittenTotal() - config_.idleKeepBytes);
            c.discardedBytes.fetch_add(static_cast<uint64_t>(dropped), std::memory_order_relaxed);
            continue;
        }
        if (pending == 0) continue;
        std::lock_guard lk(c.mutex);
        if (!c.recording) continue;
        const int64_t limit = WriteLimit(ch, c);
        // Whole pieces, up to the catch-up limit, then the rest under one piece, so that after
        // the cycle only the audio arriving meanwhile is still only in memory. A channel still
        // behind by a piece or more after the limit keeps the rest for the next cycle.
        for (int pieces = 0;;) {
            int64_t avail = ring.Pending();
            if (limit >= 0) avail = std::min<int64_t>(avail, limit - ring.ReadTotal());
            if (avail <= 0) break;
            const bool tail = avail < config_.pieceBytes;
            if (!tail && pieces == config_.maxPiecesPerCycle) break;
            const IoStatus st =
                AppendFromRing(ch, c, tail ? static_cast<int32_t>(avail) : config_.pieceBytes);
            if (!st.Ok()) {
                NoteFailure(ch, c, st);
                break;
            }
            if (tail) break;
            ++pieces;
        }
    }
}

int64_t TWaveWriteThread::WriteLimit(int ch, Channel& c) {
    if (c.stopCount.load(std::memory_order_acquire) == 0) return -1;
    int64_t stop = -1;
    {
        std::lock_guard lk(c.stopsMutex);
        for (int64_t t : c.stops)
            if (t >= c.startNs && (stop < 0 || t < stop)) stop = t;
    }
    if (stop < 0) return -1;
    return rings_[ch].FirstAfter(stop);
}

void TWaveWriteThread::NoteStopArrived(int ch, int64_t arrivalNs) {
    if (ch < 0 || ch >= channels_ || arrivalNs <= 0) return;
    Channel& c = ch_[static_cast<size_t>(ch)];
    std::lock_guard lk(c.stopsMutex);
    c.stops.push_back(arrivalNs);
    c.stopCount.store(static_cast<int>(c.stops.size()), std::memory_order_release);
}

IoStatus TWaveWriteThread::AppendFromRing(int ch, Channel& c, int32_t bytes) {
    TVoiceRing& ring = rings_[ch];
    const TVoiceRing::Spans s = ring.View(ring.ReadPos(), bytes);
    if (!c.file.created)
        log_.DebugLog(QStringLiteral("AppendWaveDatas:vCHID:%1 vLength:%2 vFileName:%3")
                          .arg(ch)
                          .arg(bytes)
                          .arg(c.path));
    IoStatus st = AppendWaveDatas(files_, c.path, c.file, s.first, static_cast<size_t>(s.firstLen),
                                  s.second, static_cast<size_t>(s.secondLen));
    if (st.err == EEXIST && !c.file.created) {
        // The name was free at the start but is taken now (a file copied in, another program):
        // the call gets the next free name, and its row names that one.
        const QFileInfo taken(c.path);
        const QString fresh = UniqueVoiceFileName(taken.path(), taken.fileName());
        if (fresh != taken.fileName()) {
            log_.DebugLog(QStringLiteral("CH:%1 voice file %2 exists; writing %3 instead")
                              .arg(ch)
                              .arg(c.path, fresh));
            c.path = taken.path() + "/" + fresh;
            st = AppendWaveDatas(files_, c.path, c.file, s.first, static_cast<size_t>(s.firstLen),
                                 s.second, static_cast<size_t>(s.secondLen));
        }
    }
    if (st.Ok()) {
        ring.AdvanceRead(bytes);  // only after the piece is safely in the file
        if (c.failures > 0)
            log_.DebugLog(
                QStringLiteral("CH:%1 voice file writable again after %2 failed writes: %3")
                    .arg(ch)
                    .arg(c.failures)
                    .arg(c.path));
        c.failures = 0;
        c.lastError.clear();
    }
    return st;
}

void TWaveWriteThread::NoteFailure(int ch, Channel& c, const IoStatus& st) {
    ++c.failures;
    c.writeFailures.fetch_add(1, std::memory_order_relaxed);
    c.lastError = st.what;
    // The first failure and then one line in every 100 retries keep a full disk from flooding the
    // log.
    if (c.failures == 1 || c.failures % 100 == 0)
        log_.DebugLog(QStringLiteral("CH:%1 voice write failed (%2 times), retrying: %3")
                          .arg(ch)
                          .arg(c.failures)
                          .arg(st.what));
}

void TWaveWriteThread::BeginRecording(int ch, const QString& fullPath, int64_t startArrivalNs) {
    if (ch < 0 || ch >= channels_) return;
    Channel& c = ch_[static_cast<size_t>(ch)];
    std::lock_guard lk(c.mutex);
    // The writer cannot be taking a piece now (it holds this mutex to do so), so the consumer's
    // position may move here: everything that arrived before the start is dropped, everything
    // that arrived after it is kept, however late this runs.
    TVoiceRing& ring = rings_[ch];
    if (startArrivalNs > 0 && gate_) gate_(startArrivalNs);
    const int64_t dropped = startArrivalNs > 0 ? ring.DiscardBefore(ring.FirstAfter(startArrivalNs))
                                               : ring.DiscardBefore(ring.WrittenTotal());
    c.discardedBytes.fetch_add(static_cast<uint64_t>(dropped), std::memory_order_relaxed);
    c.startNs = startArrivalNs;
    {
        // Stops of earlier calls are done with.
        std::lock_guard sl(c.stopsMutex);
        std::erase_if(c.stops, [&](int64_t t) { return t < startArrivalNs; });
        c.stopCount.store(static_cast<int>(c.stops.size()), std::memory_order_release);
    }
    c.path = fullPath;
    c.file = WavFileState{};
    c.failures = 0;
    c.lastError.clear();
    c.recording = true;
    recordingFlags_[static_cast<size_t>(ch)].store(true, std::memory_order_release);
}

VoiceFinish TWaveWriteThread::FinishRecording(int ch, int64_t stopArrivalNs) {
    VoiceFinish result;
    if (ch < 0 || ch >= channels_) {
        result.ok = false;
        result.error = QStringLiteral("channel %1 out of range").arg(ch);
        return result;
    }
    Channel& c = ch_[static_cast<size_t>(ch)];
    std::lock_guard lk(c.mutex);
    if (c.recording) {
        // Whole pieces first, then the partial tail: the same appends the cycle makes.
        // Audio that arrives while this runs belongs after the stop and is left in the ring.
        TVoiceRing& ring = rings_[ch];
        if (stopArrivalNs <= 0 && gate_) {
            // No stop message (a link drop, the end of the service): whatever has reached the
            // machine until now belongs to the call (now on the arrivals' monotonic clock).
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            gate_(static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec);
        }
        int32_t pending = ring.Pending();
        if (stopArrivalNs > 0) {
            if (gate_) gate_(stopArrivalNs);
            const int64_t limit = ring.FirstAfter(stopArrivalNs);
            ring.WaitWritten(limit);
            pending = static_cast<int32_t>(std::max<int64_t>(0, limit - ring.ReadTotal()));
        }
        for (; pending > 0;) {
            const int32_t n = pending < config_.pieceBytes ? pending : config_.pieceBytes;
            IoStatus st = AppendFromRing(ch, c, n);
            if (!st.Ok()) st = AppendFromRing(ch, c, n);  // one retry at once; no later cycle comes
            if (!st.Ok()) {
                NoteFailure(ch, c, st);
                log_.DebugLog(QStringLiteral("CH:%1 %2 bytes of audio lost at the stop: %3")
                                  .arg(ch)
                                  .arg(pending)
                                  .arg(st.what));
                c.lostAtStop.fetch_add(static_cast<uint64_t>(pending), std::memory_order_relaxed);
                ring.DiscardBefore(ring.ReadTotal() + pending);
                break;
            }
            pending -= n;
        }
    }
    result.voiceBytes = c.file.dataBytes;
    if (c.file.created) result.fileName = QFileInfo(c.path).fileName();
    if (!c.lastError.isEmpty()) {
        result.ok = false;
        result.error = c.lastError;
    }
    c.recording = false;
    recordingFlags_[static_cast<size_t>(ch)].store(false, std::memory_order_release);
    {
        std::lock_guard sl(c.stopsMutex);
        if (stopArrivalNs > 0)
            std::erase_if(c.stops, [&](int64_t t) { return t <= stopArrivalNs; });
        else
            c.stops.clear();
        c.stopCount.store(static_cast<int>(c.stops.size()), std::memory_order_release);
    }
    return result;
}

TWaveWriteThread::Counters TWaveWriteThread::ChannelStats(int ch) const {
    Counters k;
    if (ch < 0 || ch >= channels_) return k;
    const Channel& c = ch_[static_cast<size_t>(ch)];
    k.discardedBytes = c.discardedBytes.load(std::memory_order_relaxed);
    k.writeFailures = c.writeFailures.load(std::memory_order_relaxed);
    k.lostAtStop = c.lostAtStop.load(std::memory_order_relaxed);
    return k;
}

TWaveWriteThread::Counters TWaveWriteThread::Stats() const {
    Counters t;
    for (int ch = 0; ch < channels_; ++ch) {
        const Counters k = ChannelStats(ch);
        t.discardedBytes += k.discardedBytes;
        t.writeFailures += k.writeFailures;
        t.lostAtStop += k.lostAtStop;
    }
    return t;
}

int64_t TWaveWriteThread::VoiceBytes(int ch) const {
    if (ch < 0 || ch >= channels_) return 0;
    const Channel& c = ch_[static_cast<size_t>(ch)];
    std::lock_guard lk(c.mutex);
    return c.file.dataBytes;
}

bool TWaveWriteThread::Recording(int ch) const {
    if (ch < 0 || ch >= channels_) return false;
    const Channel& c = ch_[static_cast<size_t>(ch)];
    std::lock_guard lk(c.mutex);
    return c.recording;
}

}  // namespace recording
