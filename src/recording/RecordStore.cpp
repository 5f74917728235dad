// The store's thread: batches of rows and journal entries in one transaction each, the spool of
// what the database could not take yet, the file of what it refused for good, and the retries.
#include "recording/RecordStore.h"

#include <pthread.h>

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUuid>

#include "platform/LogSink.h"
#include "platform/ThreadGuard.h"

namespace recording {

namespace {

QString RejectedFileFor(const TRecordStoreConfig& c) {
    if (!c.rejectedFile.isEmpty()) return c.rejectedFile;
    return QFileInfo(c.spoolFile).path() + QStringLiteral("/record_rejected.jsonl");
}

QString RunFileFor(const TRecordStoreConfig& c) {
    if (!c.runFile.isEmpty()) return c.runFile;
    return QFileInfo(c.spoolFile).path() + QStringLiteral("/record_store.run");
}

QString JournalKey(const TCallKey& key) { return key.ShortDir + u'/' + key.VoiceFileName; }

QString NewRowKey() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

const QString kThreadName = QStringLiteral("RecordStore");
const QString kSpoolerName = QStringLiteral("RecordSpool");

}  // namespace

TRecordStore::TRecordStore(DbFactory makeDb, TRecordStoreConfig config, platform::ILogSink& log)
    : makeDb_(std::move(makeDb)),
      config_(std::move(config)),
      log_(log),
      spool_(config_.spoolFile, config_.files),
      rejects_(RejectedFileFor(config_), config_.files),
      runFile_(RunFileFor(config_)) {
    stats_.rejectedFile = rejects_.Path();
}

TRecordStore::~TRecordStore() { Stop(); }

void TRecordStore::Start(StartupJob job) {
    if (thread_.joinable()) return;
    spooler_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "RecordSpool");
        platform::RunThreadGuarded(kSpoolerName, [this] { SpoolerLoop(); });
    });
    thread_ = std::thread([this, job = std::move(job)] { ThreadBody(job); });
    std::unique_lock lk(mu_);
    cv_.wait(lk, [this] { return started_; });
}

void TRecordStore::Stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lk(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
    {
        std::lock_guard lk(mu_);
        spoolerStop_ = true;
    }
    spoolerCv_.notify_all();
    spooler_.join();
}

void TRecordStore::Queue(TRecordOp op) {
    bool inDb = false;
    {
        std::lock_guard lk(mu_);
        queue_.push_back(std::move(op));
        ++stats_.pending;
        ++queuedTotal_;
        inDb = inDb_;
    }
    cv_.notify_all();
    if (inDb) spoolerCv_.notify_all();
}

void TRecordStore::CallStarted(const TCallKey& key, const TRecordRecord& provisional) {
    // Again for a call in progress (its file made under another name): the same entry.
    QString rowKey = key.Empty() ? QString() : rowKeys_.value(JournalKey(key));
    if (rowKey.isEmpty()) {
        rowKey = NewRowKey();
        if (!key.Empty()) rowKeys_.insert(JournalKey(key), rowKey);
    }
    Queue({TRecordOp::Kind::Start, key, provisional, rowKey});
}

TAddRecordResult TRecordStore::CallFinished(const TCallKey& key, const TRecordRecord& rec) {
    // The row takes the key of its journal entry, so that the entry's recovery and the row can
    // never both be stored.
    QString rowKey = key.Empty() ? QString() : rowKeys_.take(JournalKey(key));
    if (rowKey.isEmpty()) rowKey = NewRowKey();
    Queue({TRecordOp::Kind::Finish, key, rec, rowKey});
    return {TAddRecordStatus::Queued, -1, {}};
}

TAddRecordResult TRecordStore::AddRecord(const TRecordRecord& rec) { return CallFinished({}, rec); }

TRecordStoreStats TRecordStore::Stats() const {
    std::lock_guard lk(mu_);
    return stats_;
}

bool TRecordStore::WaitIdle(int timeoutMs) const {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                        [this] { return queue_.empty() && !busy_; });
}

void TRecordStore::ThreadBody(StartupJob job) {
    pthread_setname_np(pthread_self(), "RecordStore");
    spoolHeld_ = std::unique_lock(spoolMu_);  // lent to the spool writer inside the database only
    platform::RunGuarded(kThreadName, [&] {
        const bool interrupted = QFile::exists(runFile_);
        if (QFile run(runFile_); !run.open(QIODevice::WriteOnly))
            log_.DebugLog(QStringLiteral("Record store: write %1: %2 (the next start cannot tell "
                                         "whether this run was cut short)")
                              .arg(runFile_, run.errorString()));
        {
            std::lock_guard lk(mu_);
            stats_.lastRunInterrupted = interrupted;
        }
        TSpoolDamage damage;
        pending_ = spool_.Load(&damage, &unreadSpool_);
        inSpool_ = loaded_ = pending_.size();
        if (!unreadSpool_.isEmpty()) {
            unreadSpool_ += QStringLiteral(
                "; the steps in it wait for the next start, new ones are added to it");
            LogSpoolError(unreadSpool_);
            Publish([&](TRecordStoreStats& s) { s.spoolError = unreadSpool_; });
        }
        if (damage.Any()) ReportSpoolDamage(damage);
        {
            std::lock_guard lk(mu_);
            stats_.pending += static_cast<int>(pending_.size());
            stats_.spooled = static_cast<int>(pending_.size());
        }
        // An empty batch still opens the database, so that a fault shows at once.
        const bool ok = Flush();
        lockDeadline_ = {};  // the job's statements wait for the lock afresh
        if (ok && job && db_) job(*db_);
        if (ok && db_) DropStoredRejects();
    });
    {
        std::lock_guard lk(mu_);
        started_ = true;
    }
    cv_.notify_all();
    // A fault inside the loop is reported and the loop goes on with what it holds: the steps
    // taken stay in `pending_` and are tried again.
    platform::RunThreadGuarded(kThreadName, [this] { Loop(); });
    db_.reset();  // the connection belongs to this thread
    // Every step is stored or in the spool file: an orderly stop.
    if (QFile::exists(runFile_) && !QFile::remove(runFile_))
        log_.DebugLog(QStringLiteral("Record store: remove %1 failed").arg(runFile_));
    spoolHeld_.unlock();
}

void TRecordStore::DropStoredRejects() {
    QStringList keys;
    for (const TRecordOp& op : rejects_.Load())
        if (!op.rowKey.isEmpty()) keys << op.rowKey;
    if (keys.isEmpty()) return;
    const core::DbResult<QSet<QString>> stored = db_->StoredKeys(keys);
    QString error = stored.Error;
    int removed = 0;
    if (error.isEmpty() && !stored.Value.isEmpty()) error = rejects_.Remove(stored.Value, &removed);
    if (!error.isEmpty())
        log_.DebugLog(QStringLiteral("Record rejected file %1: calls stored since not removed: %2")
                          .arg(rejects_.Path(), error));
    else if (removed > 0)
        log_.DebugLog(QStringLiteral("Record rejected file %1: %2 lines removed, their calls "
                                     "have their rows now")
                          .arg(rejects_.Path())
                          .arg(removed));
}

void TRecordStore::Loop() {
    std::unique_lock lk(mu_);
    busy_ = false;
    for (;;) {
        const auto ready = [this] {
            if (stop_ || !queue_.empty()) return true;
            return !pending_.empty() && Clock::now() >= retryAt_;
        };
        while (!ready()) {
            if (pending_.empty())
                cv_.wait(lk);
            else
                cv_.wait_until(lk, retryAt_);
        }
        const bool stopping = stop_;
        // While steps wait for the database, it is asked again at most once per minRetryMs; a
        // new step meanwhile goes to the spool file at once, so that a crash loses none.
        const bool tryDb = stopping || pending_.empty() || Clock::now() >= earliest_;
        TakeQueued();
        busy_ = true;
        lk.unlock();
        if (tryDb)
            (void)Flush();  // its outcome is in the stats and the health report
        else
            SpoolPending();
        lk.lock();
        busy_ = false;
        cv_.notify_all();
        if (stopping && queue_.empty()) break;
    }
}

void TRecordStore::TakeQueued() {
    // The queued steps that the spool writer put in the file follow the pending ones there.
    inSpool_ += queueSpooled_;
    queueSpooled_ = 0;
    while (!queue_.empty()) {
        pending_.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
}

bool TRecordStore::WaitForLock() {
    constexpr auto kLockPoll = std::chrono::milliseconds(20);  // how often the lock is tried
    // The spool writer keeps the steps safe meanwhile.
    const auto now = Clock::now();
    if (lockDeadline_ == Clock::time_point{})
        lockDeadline_ = now + std::chrono::milliseconds(config_.lockWaitMs);
    if (now >= lockDeadline_) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(kLockPoll, lockDeadline_ - now));
    return true;
}

void TRecordStore::EnterDatabase() {
    {
        std::lock_guard lk(mu_);
        inDb_ = true;
        ++dbAttempt_;
        dbSince_ = Clock::now();
    }
    spoolerCv_.notify_all();
    spoolHeld_.unlock();
}

void TRecordStore::LeaveDatabase() {
    {
        std::lock_guard lk(mu_);
        inDb_ = false;  // from now on the spool writer leaves the steps to this thread
        dbSlow_ = Clock::now() - dbSince_ >= std::chrono::milliseconds(config_.spoolAfterMs);
    }
    spoolHeld_.lock();  // after the writer's append in progress, if any
}

void TRecordStore::SpoolerLoop() {
    const auto after = std::chrono::milliseconds(config_.spoolAfterMs);
    std::unique_lock lk(mu_);
    uint64_t doneAttempt = 0;  // the attempt last spooled for ...
    uint64_t doneQueued = 0;   // ... and the steps queued by then
    for (;;) {
        spoolerCv_.wait(lk, [&] {
            return spoolerStop_ ||
                   (inDb_ && (dbAttempt_ != doneAttempt || queuedTotal_ != doneQueued));
        });
        if (spoolerStop_) return;
        const uint64_t attempt = dbAttempt_;
        const auto due = dbSlow_ ? dbSince_ : dbSince_ + after;
        if (Clock::now() < due) {
            // Most attempts end before: their steps need no spool.
            spoolerCv_.wait_until(lk, due,
                                  [&] { return spoolerStop_ || !inDb_ || dbAttempt_ != attempt; });
            continue;
        }
        doneAttempt = attempt;
        doneQueued = queuedTotal_;
        lk.unlock();
        SpoolDuring(attempt);
        lk.lock();
    }
}

void TRecordStore::SpoolDuring(uint64_t attempt) {
    std::lock_guard sl(spoolMu_);
    {
        std::lock_guard lk(mu_);
        if (!inDb_ || dbAttempt_ != attempt) return;  // ended: the store's thread goes on itself
    }
    const QString error = KeepInSpool();
    LogSpoolError(error);
    // The rest of the state (the error, the steps spooled) is told by the store's thread once the
    // attempt ends, so that each report holds an attempt's whole outcome.
    std::lock_guard lk(mu_);
    stats_.safe = SafeCount();
}

void TRecordStore::Publish(const std::function<void(TRecordStoreStats&)>& change) {
    bool changed = false;
    TRecordStoreStats now;
    {
        std::lock_guard lk(mu_);
        const TRecordStoreStats before = stats_;
        change(stats_);
        changed = before.error != stats_.error || before.spoolError != stats_.spoolError ||
                  before.rejected != stats_.rejected;
        now = stats_;
    }
    if (changed && onHealth_) onHealth_(now);
}

void TRecordStore::LogSpoolError(const QString& error) {
    // Once per fault, not at every attempt (each call and every retry tries the spool).
    if (!error.isEmpty() && error != loggedSpoolError_)
        log_.DebugLog(QStringLiteral("Record spool: ") + error);
    loggedSpoolError_ = error;
}

void TRecordStore::ReportSpoolDamage(const TSpoolDamage& damage) {
    if (damage.tornEnd) {
        // A write cut by a crash: its step was the newest, and the call it belongs to is still
        // found at this start: its journal entry (stored before it or from the lines above) or
        // its voice file makes its row.
        log_.DebugLog(QStringLiteral("Record spool %1: last line cut short by an interrupted "
                                     "write, skipped (its call is recovered from the journal "
                                     "or its voice file)")
                          .arg(spool_.Path()));
    }
    if (damage.corruptLines > 0) {
        // A damaged line in the middle is a step that nothing else keeps: a row lost.
        platform::ILogSink& told = errorLog_ ? *errorLog_ : log_;
        told.DebugLog(
            QStringLiteral("通话记录暂存文件 %1 中有 %2 行已损坏无法读取,其中的通话记录已丢失")
                .arg(spool_.Path())
                .arg(damage.corruptLines));
    }
    // Written anew without the damaged lines: a new step is never added behind a torn line (which
    // would join the two into one line that cannot be read), and the damage is told once.
    spoolExact_ = false;
    inSpool_ = 0;
    LogSpoolError(KeepInSpool());
}

QString TRecordStore::KeepInSpool() {
    if (!spoolExact_) inSpool_ = queueSpooled_ = 0;
    // The file holds none of the steps: it is written whole, so that it never holds a part of
    // them. A file with steps not read is never written anew: new steps go to its end.
    const bool whole = unreadSpool_.isEmpty() && inSpool_ == 0 && queueSpooled_ == 0;
    std::vector<TRecordOp> missing(pending_.begin() + static_cast<std::ptrdiff_t>(inSpool_),
                                   pending_.end());
    size_t queued = queueSpooled_;
    {
        std::lock_guard lk(mu_);
        for (; queued < queue_.size(); ++queued) missing.push_back(queue_[queued]);
    }
    QString error;
    if (whole && !(spoolExact_ && missing.empty()))
        error = spool_.Save(missing);
    else if (!missing.empty())  // only the new steps: a long outage costs one line per step
        error = spool_.Append(missing, {});
    spoolExact_ = error.isEmpty();
    inSpool_ = spoolExact_ ? pending_.size() : 0;
    queueSpooled_ = spoolExact_ ? queued : 0;
    return error.isEmpty() ? unreadSpool_ : error;
}

QString TRecordStore::ClearSpool() {
    const bool holdsSteps = !spoolExact_ || inSpool_ > 0 || queueSpooled_ > 0;
    inSpool_ = 0;
    if (!unreadSpool_.isEmpty())  // steps stored twice from it at the next start stay one row
        return unreadSpool_;
    if (!holdsSteps) return {};
    // The queued steps that the spool writer added stay; an empty list removes the file.
    std::vector<TRecordOp> queued;
    {
        std::lock_guard lk(mu_);
        queued.assign(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(queueSpooled_));
    }
    const QString error = spool_.Save(queued);
    spoolExact_ = error.isEmpty();
    if (!spoolExact_) queueSpooled_ = 0;
    return error;
}

void TRecordStore::SpoolPending() {
    const QString spoolError = KeepInSpool();
    LogSpoolError(spoolError);
    const int n = SpooledCount();
    Publish([&](TRecordStoreStats& s) {
        if (spoolError.isEmpty()) s.spooled = n;
        s.spoolError = spoolError;
        s.safe = SafeCount();
    });
}

core::DbStatus TRecordStore::TryBatch(std::vector<TRecordOp>& rejected, QStringList& reasons) {
    core::DbStatus st;
    if (!db_) {
        db_ = makeDb_();
        db_->SetLockWait([this] { return WaitForLock(); });
        opened_ = false;
    }
    if (!opened_) {
        st = db_->Open();
        opened_ = st.Ok();
    }
    if (st.Ok()) st = db_->CheckFile();
    if (!st.Ok()) {
        // Deleted or replaced: never write into a file that no longer has a name; the next
        // attempt opens whatever then stands under the name.
        db_.reset();
    } else {
        // An empty batch (the start) still takes the write lock: a database that cannot be
        // written shows at once, not at the first call.
        st = db_->Begin();
        for (const TRecordOp& op : pending_) {
            if (!st.Ok()) break;
            const core::DbStatus step = db_->Apply(op);
            if (step.Permanent()) {
                // Refused for good: the step is left out (its savepoint undone), the rest go on.
                rejected.push_back(op);
                reasons << step.Error;
                continue;
            }
            st = step;
        }
        if (st.Ok()) st = db_->Commit();
        if (!st.Ok()) {
            db_->Rollback();
            rejected.clear();
            reasons.clear();
        }
    }
    return st;
}

bool TRecordStore::Flush() {
    lockDeadline_ = {};
    std::vector<TRecordOp> rejected;
    QStringList reasons;
    core::DbStatus st;
    {
        EnterDatabase();
        const auto leave = qScopeGuard([this] { LeaveDatabase(); });
        st = TryBatch(rejected, reasons);
    }

    const int n = static_cast<int>(pending_.size());
    QString spoolError;
    QString rejectError;
    int stored = 0;
    if (st.Ok()) {
        // What was refused leaves the spool only once it is in the rejected file; when that
        // cannot be written it stays (and is refused and set aside again at the next attempt).
        if (!rejected.empty()) {
            rejectError = rejects_.Append(rejected, reasons);
            for (qsizetype i = 0; i < reasons.size(); ++i)
                log_.DebugLog(
                    QStringLiteral("Call record refused for good (%1 -> %2, %3/%4), "
                                   "set aside in %5: %6")
                        .arg(rejected[size_t(i)].rec.Caller, rejected[size_t(i)].rec.Called,
                             rejected[size_t(i)].key.ShortDir,
                             rejected[size_t(i)].key.VoiceFileName, rejects_.Path(), reasons[i]));
        }
        stored = n - static_cast<int>(rejected.size());
        if (rejectError.isEmpty()) {
            pending_.clear();
            spoolError = ClearSpool();
        } else {
            pending_ = rejected;
            spoolExact_ = false;  // the file holds steps now stored: it is written anew
            spoolError = KeepInSpool();
        }
    } else if (n > 0) {
        spoolError = KeepInSpool();
    }
    LogSpoolError(spoolError);

    const bool ok = st.Ok() && rejectError.isEmpty();
    const int kept = static_cast<int>(pending_.size());
    const int inFile = SpooledCount();
    Publish([&](TRecordStoreStats& s) {
        ++s.attempts;
        if (st.Ok()) {
            s.stored += stored;
            if (stored > 0) ++s.batches;
            if (rejectError.isEmpty()) {
                s.rejected += static_cast<int>(rejected.size());
                if (!reasons.isEmpty()) s.lastRejection = reasons.back();
            }
            s.pending -= n - kept;
        }
        if (!ok) {
            const auto t = Clock::now();
            earliest_ = t + std::chrono::milliseconds(config_.minRetryMs);
            retryAt_ = t + std::chrono::milliseconds(config_.retryMs);
        }
        if (spoolError.isEmpty()) s.spooled = inFile;
        s.spoolError = spoolError;
        s.safe = SafeCount();
        s.error = st.Ok() ? rejectError : st.Error;
    });
    if (!st.Ok() && n > 0)
        log_.DebugLog(QStringLiteral("Call records not stored (%1 waiting, kept in %2): %3")
                          .arg(n)
                          .arg(spool_.Path(), st.Error));
    return ok;
}

}  // namespace recording
