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
    // How long an attempt waits while another program holds the database's write lock; it waits
    // only while every step it holds is safe in the spool file.
    int lockWaitMs = 5000;
};

// What the store's thread has done so far.
struct TRecordStoreStats {
    int stored = 0;         // steps committed
    int batches = 0;        // transactions committed
    int attempts = 0;       // batches tried (committed or not)
    int pending = 0;        // steps waiting: queued, in flight or spooled
    int spooled = 0;        // steps kept in the spool file now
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
// Steps reach the database in the order they were queued. A batch that fails for a passing
// reason (busy, full, read-only, I/O) is rolled back, written to the spool file and tried again
// (on the timer, at the next call at most once per minRetryMs, at the next start); while steps
// wait, later steps wait behind them, and each new step reaches the spool file as soon as it is
// queued. The store never waits for another program's write lock while it holds a step that is
// not yet in the spool file: it writes such steps there first (a step queued during the wait
// ends the wait for as long as that takes), then waits on, at most lockWaitMs per attempt. A step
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
    // short wait) or give up now. Store's thread, inside a statement.
    bool WaitForLock();
    // Whether the spool file holds every step of `pending_`. Store's thread.
    bool PendingInSpool() const { return spoolExact_ && inSpool_ == pending_.size(); }
    // Moves the queued steps to the end of `pending_`. Store's thread, mu_ held.
    void TakeQueued();
    // Keeps `pending_` in the spool file without trying the database. Store's thread.
    void SpoolPending();
    // Makes the spool file hold `pending_`: appends what it lacks, or rewrites it when it may hold
    // something else. Returns the error, empty on success. Store's thread.
    QString KeepInSpool();
    // Removes the spool file once `pending_` is stored. Returns the error. Store's thread.
    QString ClearSpool();
    // A spool fault to the diagnostics log, once until it changes or clears. Store's thread.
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
    std::vector<TRecordOp> pending_;  // in order; the spool file holds them when `spooled`
    // The spool file holds exactly the first `inSpool_` steps of `pending_` (true), or may hold
    // something else after a failed write (false: the next write replaces it whole).
    bool spoolExact_ = true;
    size_t inSpool_ = 0;
    // Why the spool file could not be read at the start (empty: it was). Its steps are then in the
    // file only: it is never replaced or removed in this run, new steps are added to its end.
    QString unreadSpool_;
    QString loggedSpoolError_;  // the spool fault last written to the diagnostics log
    // The current attempt's wait for another program's write lock:
    Clock::time_point lockDeadline_{};  // it ends here (unset before the lock was first found held)
    bool lockGaveWay_ = false;          // it ended for steps not yet in the spool file
    bool spoolFailing_ = false;  // the spool file cannot take them: the database is their way

    // the producer thread only (CallStarted / CallFinished): the row key of each call in progress,
    // by its journal key ("dir/name")
    QHash<QString, QString> rowKeys_;

    std::thread thread_;  // owner only
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;  // new steps, stop, state changes
    // guarded by mu_:
    std::deque<TRecordOp> queue_;
    bool stop_ = false;
    bool started_ = false;
    bool busy_ = false;             // the thread holds steps taken from queue_
    Clock::time_point earliest_{};  // no attempt before this after a failure
    Clock::time_point retryAt_{};   // the timer's next attempt while steps wait
    TRecordStoreStats stats_;
};

}  // namespace recording
