// The store's thread: batches of rows and journal entries in one transaction each, the spool of
// what the database refused, and the retries.
#include "recording/RecordStore.h"

#include <pthread.h>

#include "platform/LogSink.h"

namespace recording {

TRecordStore::TRecordStore(DbFactory makeDb, TRecordStoreConfig config, platform::ILogSink& log)
    : makeDb_(std::move(makeDb)),
      config_(std::move(config)),
      log_(log),
      spool_(config_.spoolFile) {}

TRecordStore::~TRecordStore() { Stop(); }

void TRecordStore::Start(StartupJob job) {
    if (thread_.joinable()) return;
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
}

void TRecordStore::Queue(TRecordOp op) {
    {
        std::lock_guard lk(mu_);
        queue_.push_back(std::move(op));
        ++stats_.pending;
    }
    cv_.notify_all();
}

void TRecordStore::CallStarted(const TCallKey& key, const TRecordRecord& provisional) {
    Queue({TRecordOp::Kind::Start, key, provisional});
}

TAddRecordResult TRecordStore::CallFinished(const TCallKey& key, const TRecordRecord& rec) {
    Queue({TRecordOp::Kind::Finish, key, rec});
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
    int unreadable = 0;
    pending_ = spool_.Load(&unreadable);
    if (unreadable > 0)
        log_.DebugLog(QStringLiteral("Record spool %1: %2 unreadable lines skipped")
                          .arg(spool_.Path())
                          .arg(unreadable));
    {
        std::lock_guard lk(mu_);
        stats_.pending += static_cast<int>(pending_.size());
        stats_.spooled = static_cast<int>(pending_.size());
    }
    // An empty batch still opens the database, so that a fault shows at once.
    const bool ok = Flush();
    if (ok && job && db_) job(*db_);
    {
        std::lock_guard lk(mu_);
        started_ = true;
    }
    cv_.notify_all();

    std::unique_lock lk(mu_);
    for (;;) {
        const auto ready = [this] {
            if (stop_) return true;
            const auto now = Clock::now();
            if (!queue_.empty() && now >= earliest_) return true;
            return !pending_.empty() && now >= retryAt_;
        };
        while (!ready()) {
            if (queue_.empty() && pending_.empty())
                cv_.wait(lk);
            else
                cv_.wait_until(lk, queue_.empty() ? retryAt_ : earliest_);
        }
        const bool stopping = stop_;
        while (!queue_.empty()) {
            pending_.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        busy_ = true;
        lk.unlock();
        Flush();
        lk.lock();
        busy_ = false;
        cv_.notify_all();
        if (stopping && queue_.empty()) break;
    }
    lk.unlock();
    db_.reset();  // the connection belongs to this thread
}

bool TRecordStore::Flush() {
    const bool hadSpool = [this] {
        std::lock_guard lk(mu_);
        return stats_.spooled > 0;
    }();
    core::DbStatus st;
    if (!db_) {
        db_ = makeDb_();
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
            st = db_->Apply(op);
        }
        if (st.Ok()) st = db_->Commit();
        if (!st.Ok()) db_->Rollback();
    }

    const int n = static_cast<int>(pending_.size());
    QString spoolError;
    if (st.Ok()) {
        if (hadSpool) spoolError = spool_.Save({});
        pending_.clear();
    } else if (n > 0) {
        spoolError = spool_.Save(pending_);
    }
    if (!spoolError.isEmpty()) log_.DebugLog(QStringLiteral("Record spool: ") + spoolError);

    bool changed = false;
    TRecordStoreStats now;
    {
        std::lock_guard lk(mu_);
        ++stats_.attempts;
        if (st.Ok()) {
            stats_.stored += n;
            if (n > 0) ++stats_.batches;
            stats_.pending -= n;
            stats_.spooled = 0;
            stats_.error.clear();
        } else {
            const auto t = Clock::now();
            earliest_ = t + std::chrono::milliseconds(config_.minRetryMs);
            retryAt_ = t + std::chrono::milliseconds(config_.retryMs);
            if (spoolError.isEmpty()) stats_.spooled = n;
            stats_.error = spoolError.isEmpty() ? st.Error : st.Error + "; " + spoolError;
        }
        changed = healthy_ != st.Ok();
        healthy_ = st.Ok();
        now = stats_;
    }
    if (!st.Ok() && (changed || n > 0))
        log_.DebugLog(QStringLiteral("Call records not stored (%1 waiting, kept in %2): %3")
                          .arg(n)
                          .arg(spool_.Path(), st.Error));
    if (changed && onHealth_) onHealth_(now);
    return st.Ok();
}

}  // namespace recording
