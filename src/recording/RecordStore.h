// The call-record store as the running program uses it: rows and journal entries are written by a
// thread of their own, in order, one transaction per batch, so that the main thread never waits
// on the disk; what the database cannot take now is spooled and retried, what it refuses for good
// is set aside in a file of its own and reported: nothing is dropped, and one bad step never holds
// up the others.
#pragma once

#include <QHash>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "recording/RecordSink.h"
#include "recording/RecordSpool.h"
#include "recording/RecordStoreDb.h"

namespace platform {
class ILogSink;
}  // namespace platform

namespace recording {

struct TRecordStoreConfig {
    QString spoolFile;  // where steps wait while the database cannot take them
                        // (ini/record_spool.jsonl)
    // Where steps that the database refuses for good are set aside, each with its reason (empty:
    // "record_rejected.jsonl" beside the spool).
    QString rejectedFile;
    // Stands while the store runs and goes at its orderly stop: found at the start, it tells that
    // the last run was cut short (empty: "record_store.run" beside the spool).
    QString runFile;
    // The file-system calls that write the spool and rejected files (unset members: the real
    // ones); tests make them fail.
    platform::TCopyFileSystem files;
    int retryMs = 5000;     // a failed batch is tried again this often ...
    int minRetryMs = 1000;  // ... and at the next call, but not sooner than this after a failure
    // How long an attempt waits while another program holds the database's write lock (its steps
    // reach the spool file meanwhile, see spoolAfterMs).
    int lockWaitMs = 5000;
    // Once a database attempt has lasted this long (a slow statement or commit, a wait for the
    // lock), every step not yet in the spool file is written there, and each new one at once
    // while the attempt lasts (and the next attempt's at once): a step is safe on disk within
    // about twice this time.
    int spoolAfterMs = 30;
};

// What the store's thread has done so far.
struct TRecordStoreStats {
    int stored = 0;    // steps committed
    int batches = 0;   // transactions committed
    int attempts = 0;  // batches tried (committed or not)
    int pending = 0;   // steps waiting: queued, in flight or spooled
    int spooled = 0;   // steps kept in the spool file, as the last attempt left it
    // Steps taken (queued, or found in the spool file at the start) that are stored or in the spool
    // file, counted by the spool writer at once.
    int safe = 0;
    QString error;          // the last failure; empty while the database takes the rows
    QString spoolError;     // the spool file could not be written (empty: it could)
    int rejected = 0;       // steps refused for good and set aside
    QString rejectedFile;   // where they are
    QString lastRejection;  // why the latest was refused
    // The last run of the store ended without its orderly stop (killed, crashed, power cut).
    bool lastRunInterrupted = false;
};

// Threads:
//  - CallStarted / CallFinished / AddRecord: the main thread (any single producer thread); they
//    only queue the step and wake the store's thread, never touching the disk.
//  - Start / Stop / Stats / WaitIdle: the owner (main thread).
//  - the store's thread "RecordStore": opens the database (the factory's object lives and dies
//    on it), writes the batches, keeps the spool, calls `onHealth`.
//  - the spool writer's thread "RecordSpool": never touches the database. Once the store's thread
//    has been inside one database attempt for spoolAfterMs (a slow disk's sync, a long statement,
//    another program's write lock), it appends to the spool file the attempt's steps and the
//    queued ones that the file lacks, and each step queued while the attempt lasts (the next
//    attempt's at once); the store's thread then never writes them again. The spool file and the
//    steps held belong to the store's thread, which lends them to the writer only while it is
//    inside the database.
// Steps reach the database in the order they were queued. A batch that fails for a passing
// reason (busy, full, read-only, I/O) is rolled back, written to the spool file and tried again
// (on the timer, at the next call at most once per minRetryMs, at the next start); while steps
// wait, later steps wait behind them, and each new step reaches the spool file as soon as it is
// queued. The spool file holds steps in their order, each once, and goes only when every step in
// it is stored: after a commit it is written anew with the queued steps the writer added. A step
// the database refuses for good (a constraint, a trigger, a time it cannot hold) is left out of its
// batch, appended to the rejected file and reported; the others go on. Every call's journal entry
// and row carry one key, so a batch replayed after a crash between its commit and the spool's
// removal makes no second row.
class TRecordStore final : public IRecordSink {
  public:
    using DbFactory = std::function<std::unique_ptr<IRecordStoreDb>()>;
    // Called on the store's thread when the store fails (error set), recovers (error empty), the
    // spool can or cannot be written (spoolError) or a step is refused for good (rejected grows).
    using HealthHandler = std::function<void(const TRecordStoreStats& now)>;
    // Runs once on the store's thread at Start, after the spool is stored, while the database
    // takes rows (the start-up reconciliation); then the rejected file loses the steps whose
    // calls now have their rows.
    using StartupJob = std::function<void(IRecordStoreDb& db)>;

    TRecordStore(DbFactory makeDb, TRecordStoreConfig config, platform::ILogSink& log);
    ~TRecordStore() override;  // Stop()
    TRecordStore(const TRecordStore&) = delete;
    TRecordStore& operator=(const TRecordStore&) = delete;

    void SetHealthHandler(HealthHandler h) { onHealth_ = std::move(h); }  // before Start
    // Where the operator is told of spooled steps lost to damaged lines of the spool file (the
    // error log, any thread may write it); null: the diagnostics log. Before Start; `errorLog`
    // must outlive the store's thread.
    void SetErrorLog(platform::ILogSink* errorLog) { errorLog_ = errorLog; }

    // Starts the thread and waits until it has opened the database, stored what the spool kept
    // and run `startupJob`; the store's state is then in Stats(). Once only.
    void Start(StartupJob startupJob = {});
    // Stores every queued step (or spools it when the database refuses it) and joins the thread.
    void Stop();

    void CallStarted(const TCallKey& key, const TRecordRecord& provisional) override;
    TAddRecordResult CallFinished(const TCallKey& key, const TRecordRecord& rec) override;
    TAddRecordResult AddRecord(const TRecordRecord& rec) override;

    TRecordStoreStats Stats() const;
    // Waits until no step is queued or in flight (spooled steps may remain), at most `timeoutMs`.
    bool WaitIdle(int timeoutMs) const;

  private:
    using Clock = std::chrono::steady_clock;
    void Queue(TRecordOp op);
    void ThreadBody(StartupJob job);
    void Loop();
    // Writes `pending_` in one transaction; on a passing failure spools it. Store's thread.
    bool Flush();
    // One attempt at `pending_`: opens the database when needed, applies the steps and commits,
    // or rolls back. The steps refused for good are in `rejected` with their reasons. Store's
    // thread.
    core::DbStatus TryBatch(std::vector<TRecordOp>& rejected, QStringList& reasons);
    // The database's write lock is held by another connection: whether to try it again (after a
    // short wait) or give up now (lockWaitMs). Store's thread, inside a statement.
    bool WaitForLock();
    // Around each database attempt: lend the spool to the spool writer, and take it back.
    void EnterDatabase();
    void LeaveDatabase();
    // The spool writer's thread: waits for an attempt that lasts, then spools what is not safe.
    void SpoolerLoop();
    // Spools every step not in the spool file while `attempt` still lasts. Spool writer's thread.
    void SpoolDuring(uint64_t attempt);
    // Steps in the spool file now (when it holds them exactly). spoolMu_ held.
    int SpooledCount() const { return static_cast<int>(pending_.size() + queueSpooled_); }
    // TRecordStoreStats::safe. spoolMu_ and mu_ held.
    int SafeCount() const {
        return static_cast<int>(loaded_ + queuedTotal_ - (pending_.size() - inSpool_) -
                                (queue_.size() - queueSpooled_));
    }
    // Moves the queued steps to the end of `pending_`. Store's thread, spoolMu_ and mu_ held.
    void TakeQueued();
    // Keeps `pending_` in the spool file without trying the database. Store's thread.
    void SpoolPending();
    // Makes the spool file hold `pending_` and then the queued steps: appends what it lacks, or
    // rewrites it when it may hold something else. Returns the error, empty on success. spoolMu_
    // held.
    QString KeepInSpool();
    // Once `pending_` is stored: removes the spool file, or writes it anew with the queued steps
    // that the spool writer added. Returns the error. Store's thread.
    QString ClearSpool();
    // A spool fault to the diagnostics log, once until it changes or clears. spoolMu_ held.
    void LogSpoolError(const QString& error);
    // Tells what the damaged lines of the spool file cost and writes the file anew without them.
    // Store's thread, at the start.
    void ReportSpoolDamage(const TSpoolDamage& damage);
    // Removes from the rejected file the steps whose calls have their rows by now (stored at a
    // start from their journal entries). Store's thread, at the start.
    void DropStoredRejects();
    // Records the spool's outcome and calls `onHealth` when the state the operator sees changed.
    // Store's thread.
    void Publish(const std::function<void(TRecordStoreStats&)>& change);

    // constant after construction:
    const DbFactory makeDb_;
    const TRecordStoreConfig config_;
    platform::ILogSink& log_;
    const TRecordSpool spool_;
    const TRecordSpool rejects_;
    const QString runFile_;
    HealthHandler onHealth_;
    platform::ILogSink* errorLog_ = nullptr;

    // store's thread only:
    std::unique_ptr<IRecordStoreDb> db_;
    bool opened_ = false;
    // The current attempt's wait for another program's write lock ends here (unset before the
    // lock was first found held).
    Clock::time_point lockDeadline_{};

    // The spool: guarded by spoolMu_, which the store's thread holds except while it is inside the
    // database (then the spool writer may take it). Only the store's thread changes `pending_`, and
    // only holding spoolMu_; it reads it without.
    std::mutex spoolMu_;
    std::unique_lock<std::mutex> spoolHeld_;  // the store's thread's hold on it
    std::vector<TRecordOp> pending_;          // taken from queue_, in order, not yet stored
    // The spool file holds exactly the first `inSpool_` steps of `pending_` and, when it holds all
    // of them, the first `queueSpooled_` steps of queue_ (true), or may hold something else after a
    // failed write (false: the next write replaces it whole, and both counts are 0).
    bool spoolExact_ = true;
    size_t inSpool_ = 0;
    size_t queueSpooled_ = 0;
    size_t loaded_ = 0;  // steps found in the spool file at the start
    // Why the spool file could not be read at the start (empty: it was). Its steps are then in the
    // file only: it is never replaced or removed in this run, new steps are added to its end.
    QString unreadSpool_;
    QString loggedSpoolError_;  // the spool fault last written to the diagnostics log

    // the producer thread only (CallStarted / CallFinished): the row key of each call in progress,
    // by its journal key ("dir/name")
    QHash<QString, QString> rowKeys_;

    std::thread thread_;                  // owner only
    std::thread spooler_;                 // owner only
    mutable std::mutex mu_;               // after spoolMu_ when both are taken
    mutable std::condition_variable cv_;  // new steps, stop, state changes
    std::condition_variable spoolerCv_;   // an attempt began, a step queued during one, stop
    // guarded by mu_:
    std::deque<TRecordOp> queue_;
    bool stop_ = false;
    bool started_ = false;
    bool busy_ = false;             // the thread holds steps taken from queue_
    Clock::time_point earliest_{};  // no attempt before this after a failure
    Clock::time_point retryAt_{};   // the timer's next attempt while steps wait
    TRecordStoreStats stats_;
    // The store's thread is inside a database attempt (the dbAttempt_-th, since dbSince_).
    bool inDb_ = false;
    uint64_t dbAttempt_ = 0;
    Clock::time_point dbSince_{};
    // The last attempt lasted spoolAfterMs: the steps of the next one are spooled at once (the
    // steps queued while the store's thread was between the two have waited already).
    bool dbSlow_ = false;
    uint64_t queuedTotal_ = 0;  // steps queued so far
    bool spoolerStop_ = false;
};

}  // namespace recording
