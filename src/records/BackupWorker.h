// The backup worker: a thread of its own that copies, verifies and deletes the rows of a backup
// pass on connections of its own, so that the main thread stays free for recording.
#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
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

// Counts of a pass (or of one batch of it). Every row lands in exactly one of the counts.
struct TBackupPassStats {
    int BackedUp = 0;      // inserted into the backup database (and deleted in mode 0)
    int AlreadyThere = 0;  // the backup database held the row already (deleted in mode 0)
    int Deleted = 0;       // row (and voice file) removed from the main database (mode 2)
    int Failed = 0;        // backup or deletion failed: the row and its file are kept
    int Skipped = 0;       // no mode selected: nothing was done
    int Rows() const { return BackedUp + AlreadyThere + Deleted + Failed + Skipped; }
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
    bool refused = false;  // the row can never be backed up as it stands
};

struct TBackupBatchResult {
    TBackupPassStats stats;
    qint64 lastId = 0;  // the walk goes on below this ID
    bool more = false;  // rows remain below lastId
    QString walkError;  // the rows could not be read: nothing was done
    std::vector<TBackupRowFailure> failures;
};

// A batch reads its rows, then handles them one by one with the mode it was given: a row is
// deleted in mode 0 only once the backup holds its row and a verified copy of its file (a row
// stored before day folders loses its file only when that lies inside the voice-file folder); a
// row that fails is kept and named in the result.
//
// Thread contract: the constructor, Post, Stop and the destructor are called on the owner's
// thread (the thread of `receiver`, the main thread). Batches run one at a time on the worker's
// thread, which alone owns its two database connections (opened there at the first batch that
// needs them, closed there when it ends). A batch's `done` runs on the owner's thread through
// `receiver`'s event queue (dropped by Qt when `receiver` is gone first); `receiver` must outlive
// Stop(). `log` must outlive the worker.
class TBackupWorker {
  public:
    using Done = std::function<void(TBackupBatchResult)>;

    TBackupWorker(QObject* receiver, platform::ILogSink& log,
                  platform::TReadBackHook beforeReadBack = {});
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
    // As Stop(), without the wait: the thread ends after the row in hand; Stop() or the
    // destructor joins it.
    void RequestStop();

  private:
    void Run();

    // Constant after construction.
    QObject* const receiver_;
    platform::ILogSink& log_;
    const platform::TReadBackHook beforeReadBack_;
    // The batch not started yet is replaced by a newer one.
    platform::TJobThread<std::pair<TBackupBatchJob, Done>> jobs_;
};

}  // namespace records
