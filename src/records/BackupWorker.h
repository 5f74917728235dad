// The backup worker: a thread of its own that copies, verifies and deletes the rows of a backup
// pass on connections of its own, so that the main thread stays free for recording.
#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/JobThread.h"
#include "platform/VerifiedCopy.h"

class QObject;

namespace platform {
class ILogSink;
}  // namespace platform

namespace records {

// What the backup does with each row ([Backup] BackupMode, RadioGroup_BakeupMode).
enum class TBackupMode : int {
    BackupThenDelete = 0,  // "备份后删除"
    BackupOnly = 1,        // "备份后不删除"
    DeleteOnly = 2,        // "只删除不备份"
};

// Counts of a pass (or of one batch of it): what was done, step by step. A row of mode 0 that
// was copied and deleted counts in BackedUp and in Deleted; one that was copied but could not be
// deleted in BackedUp and in Failed.
struct TBackupPassStats {
    int Rows = 0;          // rows walked
    int BackedUp = 0;      // rows inserted into the backup database (with their voice files)
    int AlreadyThere = 0;  // rows the backup database held already (their files made sure of)
    int Deleted = 0;       // rows (and voice files) removed from the main database, in any mode
    int Failed = 0;        // rows kept because a step failed (the row and its file stay)
    int Skipped = 0;       // no mode selected: nothing was done
    TBackupPassStats& operator+=(const TBackupPassStats& o);
};

// One batch of a pass: the rows with connectTime before `limit` and an ID below `belowId`,
// highest ID first, at most `rows` of them.
struct TBackupBatchJob {
    QString mainDbFile;    // the main database (its voiceFile folder beside it)
    QString backupDbFile;  // the backup database; opened only when it exists, never created
    QDateTime limit;
    qint64 belowId = 0;
    int rows = 1;
    int mode = 0;              // TBackupMode; another value: nothing is done
    bool copyRefused = false;  // the backup folder overlaps the main one: every copy fails
};

// A row the batch kept, and why.
struct TBackupRowFailure {
    qint64 id = 0;
    QString error;
    QString cause;         // error without what names this row: the same for one cause
    bool refused = false;  // the row can never be backed up as it stands
};

struct TBackupBatchResult {
    TBackupPassStats stats;
    qint64 lastId = 0;  // the walk goes on below this ID
    bool more = false;  // rows remain below lastId (also when a stop cut the batch short)
    QString walkError;  // the rows could not be read: nothing was done
    std::vector<TBackupRowFailure> failures;
};

// Seams of the worker, for tests; the defaults are the program's.
struct TBackupWorkerSeams {
    // File-system calls of the voice-file copies.
    platform::TCopyFileSystem Files;
    // How long one deletion waits for the main database's write lock while another connection
    // (the recording store) holds it, before it gives up and is tried again.
    int LockWaitMs = 5000;
    // Called on the worker when a deletion met the lock and is about to be tried again.
    std::function<void(qint64 id)> BeforeLockRetry;
};

// A batch reads its rows, then handles them one by one with the mode it was given: a row is
// deleted in mode 0 only once the backup holds its row and a verified copy of its file (a row
// stored before day folders loses its file only when that lies inside the voice-file folder); a
// row that fails is kept and named in the result. A deletion that meets the write lock of another
// connection past LockWaitMs is tried again, up to kLockAttempts times in all, before it counts as
// failed.
//
// Thread contract: the constructor, Post, Stop, TakeUnreported and the destructor are called on the
// owner's thread (the thread of `receiver`, the main thread). Batches run one at a time on the
// worker's thread, which alone owns its two database connections (opened there at the first batch
// that needs them, closed there when it ends). A batch's `done` runs on the owner's thread through
// `receiver`'s event queue (dropped by Qt when `receiver` is gone first); `receiver` must outlive
// Stop(). Until its `done` runs, a batch's result is kept under a lock of its own, where
// TakeUnreported finds it. `log` must outlive the worker.
class TBackupWorker {
  public:
    using Done = std::function<void(TBackupBatchResult)>;
    static constexpr int kLockAttempts = 6;

    TBackupWorker(QObject* receiver, platform::ILogSink& log, TBackupWorkerSeams seams = {});
    // Stops and joins the thread.
    ~TBackupWorker();
    TBackupWorker(const TBackupWorker&) = delete;
    TBackupWorker& operator=(const TBackupWorker&) = delete;

    // Queues a batch (one at a time: the caller posts the next once `done` ran). Starts the
    // thread at the first batch.
    void Post(TBackupBatchJob job, Done done);
    // Stops and joins the thread: the row in hand is finished, the rest of its batch is left for
    // the next pass and its `done` does not run.
    void Stop();
    // After Stop(): the result of the last batch whose `done` has not run (and now never runs):
    // one cut short by the stop (the rows handled up to lastId, `more` set) or one done whose
    // report was still queued. None when every result was reported.
    std::optional<TBackupBatchResult> TakeUnreported();
    // As Stop(), without the wait: the thread ends after the row in hand; Stop() or the
    // destructor joins it.
    void RequestStop();

  private:
    void Run();

    // The result of a batch until its `done` takes it (or the owner after a stop); shared with
    // the queued report, which may outlive the worker.
    struct TUnreported {
        std::mutex mutex;
        std::optional<TBackupBatchResult> result;  // guarded by mutex
        std::optional<TBackupBatchResult> Take();
    };

    // Constant after construction.
    QObject* const receiver_;
    platform::ILogSink& log_;
    const TBackupWorkerSeams seams_;
    const std::shared_ptr<TUnreported> unreported_ = std::make_shared<TUnreported>();
    // The batch not started yet is replaced by a newer one.
    platform::TJobThread<std::pair<TBackupBatchJob, Done>> jobs_;
};

}  // namespace records
