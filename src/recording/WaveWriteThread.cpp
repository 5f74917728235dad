// The WAV writer thread: every cycle, each recording channel's audio from its ring into its file;
// at a stop, the rest of the channel's audio up to the stop. Starts and stops come as commands.
#include "recording/WaveWriteThread.h"

#include <pthread.h>

#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <future>

#include "platform/LogSink.h"
#include "platform/ThreadGuard.h"
#include "recording/ArrivalClock.h"
#include "recording/VoiceFileName.h"
#include "recording/VoiceRing.h"

namespace recording {

TWaveWriteThread::TWaveWriteThread(TVoiceRings& rings, IVoiceFileSystem& files,
                                   platform::ILogSink& log, WaveWriterConfig config)
    : rings_(rings),
      files_(files),
      log_(log),
      config_(std::move(config)),
      channels_(rings.Count()),
      ch_(std::make_unique<Channel[]>(static_cast<size_t>(rings.Count()))),
      recordingFlags_(std::make_unique<std::atomic<bool>[]>(static_cast<size_t>(rings.Count()))) {}

TWaveWriteThread::~TWaveWriteThread() { Stop(); }

int64_t TWaveWriteThread::NowMs() const {
    if (config_.monotonicMs) return config_.monotonicMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void TWaveWriteThread::Start() {
    if (thread_.joinable()) return;
    {
        std::lock_guard lk(wakeMutex_);
        stop_ = false;
    }
    thread_ = std::thread([this] {
        platform::RunThreadGuarded(QStringLiteral("Thread_Recv_UDP"), [this] { ThreadBody(); });
    });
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
    const auto cycle = std::chrono::milliseconds(config_.cycleMs);
    auto next = std::chrono::steady_clock::now() + cycle;
    std::unique_lock lk(wakeMutex_);
    for (;;) {
        wake_.wait_until(lk, next, [this] { return stop_ || commanded_; });
        if (stop_) break;
        commanded_ = false;
        const bool cycleDue = std::chrono::steady_clock::now() >= next;
        lk.unlock();
        if (cycleDue) {
            RunCycle();
            next = std::chrono::steady_clock::now() + cycle;
        } else {
            TakeCommands();  // a start or a finish between cycles: at once
        }
        lk.lock();
    }
    lk.unlock();
    Drain();
}

void TWaveWriteThread::BeginRecording(int ch, const QString& fullPath, int64_t startArrivalNs,
                                      int64_t startEarliestNs, FileRenamed renamed) {
    if (ch < 0 || ch >= channels_) return;
    Command cmd;
    cmd.kind = Command::Begin;
    cmd.ch = ch;
    cmd.path = fullPath;
    cmd.renamed = std::move(renamed);
    cmd.arrivalNs = startArrivalNs;
    cmd.earliestNs = startEarliestNs;
    cmd.writtenAtCall = rings_[ch].WrittenTotal();
    {
        std::lock_guard lk(commandMutex_);
        commands_.push_back(std::move(cmd));
    }
    {
        std::lock_guard lk(wakeMutex_);
        commanded_ = true;
    }
    wake_.notify_one();
}

void TWaveWriteThread::FinishRecording(int ch, int64_t stopArrivalNs, FinishDone done) {
    QueueFinish(ch, stopArrivalNs, std::move(done), false);
}

void TWaveWriteThread::QueueFinish(int ch, int64_t stopArrivalNs, FinishDone done, bool direct) {
    if (ch < 0 || ch >= channels_) {
        VoiceFinish result;
        result.ok = false;
        result.error = QStringLiteral("channel %1 out of range").arg(ch);
        if (done) done(result);
        return;
    }
    Command cmd;
    cmd.kind = Command::Finish;
    cmd.ch = ch;
    cmd.writtenAtCall = rings_[ch].WrittenTotal();
    // No stop message (a link drop, the end of the service): whatever has reached the machine
    // until now belongs to the call (now on the arrivals' ordering clock).
    cmd.arrivalNs = stopArrivalNs;
    cmd.stampNs = stopArrivalNs > 0 ? stopArrivalNs : OrderingNowNs();
    cmd.done = std::move(done);
    cmd.direct = direct;
    {
        std::lock_guard lk(commandMutex_);
        commands_.push_back(std::move(cmd));
    }
    {
        std::lock_guard lk(wakeMutex_);
        commanded_ = true;
    }
    wake_.notify_one();
}

VoiceFinish TWaveWriteThread::FinishNow(int ch, int64_t stopArrivalNs) {
    auto promise = std::make_shared<std::promise<VoiceFinish>>();
    std::future<VoiceFinish> result = promise->get_future();
    // Delivered on the writer thread: the caller waits here.
    QueueFinish(
        ch, stopArrivalNs, [promise](const VoiceFinish& fin) { promise->set_value(fin); }, true);
    if (!thread_.joinable()) {
        TakeCommands();
        if (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            VoiceFinish pending;
            pending.ok = false;
            pending.error = QStringLiteral("pending");
            return pending;
        }
    }
    return result.get();
}

void TWaveWriteThread::TakeCommands() {
    std::vector<Command> taken;
    {
        std::lock_guard lk(commandMutex_);
        taken.swap(commands_);
    }
    for (Command& cmd : taken) {
        Resolve(cmd);
        Apply(std::move(cmd));
    }
}

void TWaveWriteThread::Resolve(Command& cmd) {
    TVoiceRing& ring = rings_[cmd.ch];
    if (cmd.kind == Command::Begin) {
        if (cmd.arrivalNs <= 0) {
            cmd.total = cmd.writtenAtCall;
            return;
        }
        if (gate_) gate_(cmd.arrivalNs);
        cmd.total = ring.FirstAfter(cmd.arrivalNs);
        return;
    }
    if (gate_) gate_(cmd.stampNs);
    int64_t limit = ring.FirstAfter(cmd.stampNs);
    if (cmd.arrivalNs <= 0) limit = std::max(limit, cmd.writtenAtCall);
    ring.WaitWritten(limit);
    cmd.total = limit;
}

void TWaveWriteThread::Apply(Command cmd) {
    Channel& c = ch_[static_cast<size_t>(cmd.ch)];
    if (c.finishing || !c.waiting.empty()) {
        c.waiting.push_back(std::move(cmd));
        return;
    }
    if (cmd.kind == Command::Finish) {
        if (!c.recording) {
            VoiceFinish result;
            result.ok = false;
            result.error = QStringLiteral("channel %1 is not recording").arg(cmd.ch);
            Deliver(std::move(cmd.done), cmd.direct, result);
            return;
        }
        StartFinish(cmd.ch, cmd.total, cmd.arrivalNs, std::move(cmd.done), cmd.direct);
        return;
    }
    if (c.recording) {
        // A start without a finish of the call before: that call ends where this one begins.
        StartFinish(cmd.ch, cmd.total, cmd.arrivalNs, nullptr, false);
        if (c.finishing) {
            c.waiting.push_front(std::move(cmd));
            return;
        }
    }
    ApplyBegin(cmd);
}

void TWaveWriteThread::ApplyBegin(const Command& cmd) {
    Channel& c = ch_[static_cast<size_t>(cmd.ch)];
    TVoiceRing& ring = rings_[cmd.ch];
    // Everything that arrived before the start is dropped, everything that arrived after it is
    // kept, however late this runs.
    const int64_t dropped = ring.DiscardBefore(HandoverCut(cmd, c));
    c.discardedBytes.fetch_add(static_cast<uint64_t>(dropped), std::memory_order_relaxed);
    c.startNs = cmd.arrivalNs;
    {
        // Stops of earlier calls are done with.
        std::lock_guard sl(c.stopsMutex);
        std::erase_if(c.stops, [&](int64_t t) { return t < cmd.arrivalNs; });
        c.stopCount.store(static_cast<int>(c.stops.size()), std::memory_order_release);
    }
    c.path = cmd.path;
    c.plannedPath = cmd.path;
    c.renamed = cmd.renamed;
    c.file = WavFileState{};
    c.dataBytes.store(0, std::memory_order_relaxed);
    c.failures = 0;
    c.lastError.clear();
    c.blockedSinceMs = -1;
    c.blockedReported = false;
    c.recording = true;
    c.busy.store(true, std::memory_order_release);
    recordingFlags_[static_cast<size_t>(cmd.ch)].store(true, std::memory_order_release);
}

int64_t TWaveWriteThread::HandoverCut(const Command& cmd, Channel& c) {
    // A handover: the stop of the channel's last call, then this start. The kernel stamps bytes
    // that were merged with a later segment of the link (the reader had not read them yet) with
    // that segment's time, so the start may really have come as early as the link's read horizon
    // before the read that delivered it. Audio that arrived after the stop and after that horizon
    // is this call's first audio, not audio between the calls: it is kept. Which side of a stop
    // merged the same way a datagram in that time belongs to cannot be known (the exchange sends
    // no sequence number and no time finer than a second): it stays in the old call.
    const int64_t stopNs = c.lastStopNs;
    c.lastStopNs = 0;
    if (stopNs <= 0 || cmd.arrivalNs <= 0 || cmd.earliestNs <= 0 || cmd.earliestNs >= cmd.arrivalNs)
        return cmd.total;
    TVoiceRing& ring = rings_[cmd.ch];
    if (ring.CountArrived(cmd.earliestNs, cmd.arrivalNs) == 0) return cmd.total;
    c.uncertainHandovers.fetch_add(1, std::memory_order_relaxed);
    const int64_t fromNs = std::max(cmd.earliestNs, stopNs);
    if (fromNs >= cmd.arrivalNs) return cmd.total;
    const int placed = ring.CountArrived(fromNs, cmd.arrivalNs);
    c.handoverDatagrams.fetch_add(static_cast<uint64_t>(placed), std::memory_order_relaxed);
    return std::min(cmd.total, ring.FirstAfter(fromNs));
}

void TWaveWriteThread::StartFinish(int ch, int64_t limit, int64_t stopNs, FinishDone done,
                                   bool direct) {
    Channel& c = ch_[static_cast<size_t>(ch)];
    c.finishing = true;
    c.finishLimit = limit;
    c.finishNs = stopNs;
    c.finishSinceMs = NowMs();
    c.finishLost = 0;
    c.done = std::move(done);
    c.doneDirect = direct;
    c.finishTriedCycle = cycles_;
    if (TryFinish(ch, false)) CompleteFinish(ch, c);
}

bool TWaveWriteThread::TryFinish(int ch, bool giveUpNow) {
    Channel& c = ch_[static_cast<size_t>(ch)];
    TVoiceRing& ring = rings_[ch];
    // Whole pieces first, then the partial tail: the same appends the cycle makes. Audio that
    // arrived after the stop belongs to the channel's next call and stays in the ring.
    for (;;) {
        const int64_t avail = c.finishLimit - ring.ReadTotal();
        if (avail <= 0) break;
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(avail, config_.pieceBytes));
        const IoStatus st = AppendFromRing(ch, c, n);
        if (st.Ok()) continue;
        NoteFailure(ch, c, st);
        if (!giveUpNow && NowMs() - c.finishSinceMs < config_.finishGiveUpMs)
            return false;  // tried again next cycle
        // Final: the error log (which may have said the audio is kept) must hear it too.
        ReportToOperator(QStringLiteral("CH:%1 录音文件 %2:停止时仍无法写入,%3 字节语音数据丢失:%4")
                             .arg(ch)
                             .arg(c.path)
                             .arg(avail)
                             .arg(st.what));
        c.lostAtStop.fetch_add(static_cast<uint64_t>(avail), std::memory_order_relaxed);
        c.finishLost += avail;
        ring.DiscardBefore(c.finishLimit);
        break;
    }
    if (!c.file.created) {
        // A call without audio still gets its file: the header alone (a WAV of no length).
        const IoStatus st = AppendFromRing(ch, c, 0);
        if (!st.Ok()) {
            NoteFailure(ch, c, st);
            if (!giveUpNow && NowMs() - c.finishSinceMs < config_.finishGiveUpMs) return false;
            ReportToOperator(
                QStringLiteral("CH:%1 录音文件 %2 无法创建,通话记录已保存但没有录音文件:%3")
                    .arg(ch)
                    .arg(c.path)
                    .arg(st.what));
        }
    }
    return true;
}

void TWaveWriteThread::CompleteFinish(int ch, Channel& c) {
    VoiceFinish result;
    result.voiceBytes = c.file.dataBytes;
    if (c.file.created) result.fileName = QFileInfo(c.path).fileName();
    if (c.finishLost > 0 || !c.file.created) {
        result.ok = false;
        result.error = c.lastError;
    }
    c.recording = false;
    c.finishing = false;
    c.lastStopNs = c.finishNs;
    c.renamed = nullptr;
    c.busy.store(false, std::memory_order_release);
    recordingFlags_[static_cast<size_t>(ch)].store(false, std::memory_order_release);
    c.blockedSinceMs = -1;
    c.blockedReported = false;
    {
        std::lock_guard sl(c.stopsMutex);
        if (c.finishNs > 0)
            std::erase_if(c.stops, [&](int64_t t) { return t <= c.finishNs; });
        else
            c.stops.clear();
        c.stopCount.store(static_cast<int>(c.stops.size()), std::memory_order_release);
    }
    Deliver(std::move(c.done), c.doneDirect, result);
    c.done = nullptr;
    // What waited behind the finish (the channel's next call) goes on now.
    while (!c.waiting.empty() && !c.finishing) {
        Command next = std::move(c.waiting.front());
        c.waiting.pop_front();
        Apply(std::move(next));
    }
}

void TWaveWriteThread::Deliver(FinishDone done, bool direct, VoiceFinish result) {
    if (!done) return;
    if (post_ && !direct)
        post_([done = std::move(done), result = std::move(result)] { done(result); });
    else
        done(result);
}

void TWaveWriteThread::RunCycle() {
    ++cycles_;
    TakeCommands();
    for (int ch = 0; ch < channels_; ++ch) {
        TVoiceRing& ring = rings_[ch];
        Channel& c = ch_[static_cast<size_t>(ch)];
        if (c.finishing) {
            // Once a cycle (not again in the cycle that took the finish).
            if (c.finishTriedCycle != cycles_) {
                c.finishTriedCycle = cycles_;
                if (TryFinish(ch, false)) CompleteFinish(ch, c);
            }
            continue;
        }
        if (c.recording) {
            if (ring.Pending() > 0) AppendCycle(ch, c);
            continue;
        }
        // An idle channel keeps only its latest audio (for a start still to be taken).
        if (ring.Pending() <= config_.idleKeepBytes) continue;
        const int64_t dropped = ring.DiscardBefore(ring.WrittenTotal() - config_.idleKeepBytes);
        c.discardedBytes.fetch_add(static_cast<uint64_t>(dropped), std::memory_order_relaxed);
    }
}

void TWaveWriteThread::AppendCycle(int ch, Channel& c) {
    TVoiceRing& ring = rings_[ch];
    const int64_t limit = WriteLimit(ch, c);
    // Whole pieces, up to the catch-up limit, then the rest under one piece, so that after the
    // cycle only the audio arriving meanwhile is still only in memory. A channel still behind by a
    // piece or more after the limit keeps the rest for the next cycle; a failed append ends the
    // channel's turn (its audio stays in the ring for the next cycle).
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

int64_t TWaveWriteThread::WriteLimit(int ch, Channel& c) {
    // The horizon first: every stop the reader had read when it published it is noted by now.
    const int64_t horizon = readHorizon_.load(std::memory_order_acquire);
    int64_t stop = -1;
    if (c.stopCount.load(std::memory_order_acquire) > 0) {
        std::lock_guard lk(c.stopsMutex);
        for (int64_t t : c.stops)
            if (t >= c.startNs && (stop < 0 || t < stop)) stop = t;
    }
    // A stop noted before the horizon is the tighter bound; a later one is beyond it.
    if (horizon >= 0 && (stop < 0 || horizon < stop)) stop = horizon;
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
    if (!c.file.created && c.failures == 0)  // the first attempt only: a retry is counted below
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
        c.dataBytes.store(c.file.dataBytes, std::memory_order_relaxed);
        NoteSuccess(ch, c);
        if (c.path != c.plannedPath && c.renamed) {
            // The file now exists under another name: told before anything else of the call
            // (its finish is delivered the same way, later), so the journal can name it.
            const QString name = QFileInfo(c.path).fileName();
            FileRenamed renamed = std::move(c.renamed);
            c.renamed = nullptr;
            if (post_ && !(c.finishing && c.doneDirect))
                post_([renamed = std::move(renamed), name] { renamed(name); });
            else
                renamed(name);
        }
    }
    return st;
}

void TWaveWriteThread::ReportToOperator(const QString& line) {
    log_.DebugLog(line);
    if (errorLog_) errorLog_->DebugLog(line);
}

void TWaveWriteThread::NoteSuccess(int ch, Channel& c) {
    if (c.failures > 0) {
        const QString line = QStringLiteral("CH:%1 录音文件恢复可写(此前写入失败 %2 次):%3")
                                 .arg(ch)
                                 .arg(c.failures)
                                 .arg(c.path);
        if (c.blockedReported)  // the error log said it was blocked: it hears the end too
            ReportToOperator(line);
        else
            log_.DebugLog(line);
    }
    c.failures = 0;
    c.lastError.clear();
    c.blockedSinceMs = -1;
    c.blockedReported = false;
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
    const int64_t now = NowMs();
    if (c.blockedSinceMs < 0) c.blockedSinceMs = now;
    if (!c.blockedReported && now - c.blockedSinceMs >= config_.blockedReportMs) {
        // Reported once per blocked spell, and counted: the loss report shows it to the operator.
        c.blockedReported = true;
        c.blockedFiles.fetch_add(1, std::memory_order_relaxed);
        const QString line =
            QStringLiteral("CH:%1 录音文件 %2 已 %3 秒无法写入,语音数据保留在内存中并持续重试:%4")
                .arg(ch)
                .arg(c.path)
                .arg((now - c.blockedSinceMs) / 1000)
                .arg(st.what);
        ReportToOperator(line);
    }
}

void TWaveWriteThread::Drain() {
    // The last commands and appends; a finish that still cannot write its tail is given up, so
    // that every call gets its result (and its row).
    RunCycle();
    for (int pass = 0; pass < 4; ++pass) {
        bool pending = false;
        for (int ch = 0; ch < channels_; ++ch) {
            Channel& c = ch_[static_cast<size_t>(ch)];
            if (!c.finishing) continue;
            TryFinish(ch, true);
            CompleteFinish(ch, c);
            pending = pending || c.finishing;
        }
        if (!pending) break;
    }
}

TWaveWriteThread::Counters TWaveWriteThread::ChannelStats(int ch) const {
    Counters k;
    if (ch < 0 || ch >= channels_) return k;
    const Channel& c = ch_[static_cast<size_t>(ch)];
    k.discardedBytes = c.discardedBytes.load(std::memory_order_relaxed);
    k.writeFailures = c.writeFailures.load(std::memory_order_relaxed);
    k.lostAtStop = c.lostAtStop.load(std::memory_order_relaxed);
    k.blockedFiles = c.blockedFiles.load(std::memory_order_relaxed);
    k.uncertainHandovers = c.uncertainHandovers.load(std::memory_order_relaxed);
    k.handoverDatagrams = c.handoverDatagrams.load(std::memory_order_relaxed);
    return k;
}

TWaveWriteThread::Counters TWaveWriteThread::Stats() const {
    Counters t;
    for (int ch = 0; ch < channels_; ++ch) {
        const Counters k = ChannelStats(ch);
        t.discardedBytes += k.discardedBytes;
        t.writeFailures += k.writeFailures;
        t.lostAtStop += k.lostAtStop;
        t.blockedFiles += k.blockedFiles;
        t.uncertainHandovers += k.uncertainHandovers;
        t.handoverDatagrams += k.handoverDatagrams;
    }
    return t;
}

int64_t TWaveWriteThread::VoiceBytes(int ch) const {
    if (ch < 0 || ch >= channels_) return 0;
    return ch_[static_cast<size_t>(ch)].dataBytes.load(std::memory_order_relaxed);
}

bool TWaveWriteThread::Recording(int ch) const {
    if (ch < 0 || ch >= channels_) return false;
    return ch_[static_cast<size_t>(ch)].busy.load(std::memory_order_acquire);
}

}  // namespace recording
