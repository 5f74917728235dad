// The WAV writer thread: every cycle, one piece of each recording channel's ring into its file;
// at a stop, the rest of the channel's audio.
#include "recording/WaveWriteThread.h"

#include <pthread.h>

#include <QFileInfo>
#include <cerrno>
#include <chrono>

#include "platform/LogSink.h"
#include "recording/VoiceFileName.h"
#include "recording/VoiceRing.h"

TWaveWriteThread::TWaveWriteThread(TVoiceRings& rings, IVoiceFileSystem& files, ILogSink& log,
                                   WaveWriterConfig config)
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
        // Cheap test first: most channels are idle.
        if (!recordingFlags_[static_cast<size_t>(ch)].load(std::memory_order_acquire)) continue;
        if (rings_[ch].Pending() < config_.pieceBytes) continue;
        Channel& c = ch_[static_cast<size_t>(ch)];
        std::lock_guard lk(c.mutex);
        if (!c.recording) continue;
        const IoStatus st = AppendFromRing(ch, c, config_.pieceBytes);
        if (!st.Ok()) NoteFailure(ch, c, st);
    }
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
            log_.DebugLog(QStringLiteral("CH:%1 voice file writable again after %2 failed writes: %3")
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
    c.lastError = st.what;
    // The first failure and then one line in every 100 retries keep a full disk from flooding the log.
    if (c.failures == 1 || c.failures % 100 == 0)
        log_.DebugLog(QStringLiteral("CH:%1 voice write failed (%2 times), retrying: %3")
                          .arg(ch)
                          .arg(c.failures)
                          .arg(st.what));
}

void TWaveWriteThread::BeginRecording(int ch, const QString& fullPath) {
    if (ch < 0 || ch >= channels_) return;
    Channel& c = ch_[static_cast<size_t>(ch)];
    std::lock_guard lk(c.mutex);
    // The writer cannot be taking a piece now (it holds this mutex to do so), so the consumer's
    // position may move here: everything that arrived before the start is dropped.
    rings_[ch].DiscardUnread();
    c.path = fullPath;
    c.file = WavFileState{};
    c.failures = 0;
    c.lastError.clear();
    c.recording = true;
    recordingFlags_[static_cast<size_t>(ch)].store(true, std::memory_order_release);
}

VoiceFinish TWaveWriteThread::FinishRecording(int ch) {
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
        for (int32_t pending = ring.Pending(); pending > 0;) {
            const int32_t n = pending < config_.pieceBytes ? pending : config_.pieceBytes;
            IoStatus st = AppendFromRing(ch, c, n);
            if (!st.Ok()) st = AppendFromRing(ch, c, n);  // one retry at once; no later cycle comes
            if (!st.Ok()) {
                NoteFailure(ch, c, st);
                log_.DebugLog(QStringLiteral("CH:%1 %2 bytes of audio lost at the stop: %3")
                                  .arg(ch)
                                  .arg(pending)
                                  .arg(st.what));
                ring.DiscardUnread();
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
    return result;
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
