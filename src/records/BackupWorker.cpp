// The backup worker's thread: reads a batch of rows, copies and verifies them, deletes them.
#include "records/BackupWorker.h"

#include <QSqlQuery>
#include <QVariant>
#include <optional>
#include <utility>

#include "core/BackupCopier.h"
#include "core/DbConnection.h"
#include "core/SysDM.h"
#include "platform/AppPaths.h"
#include "platform/DateTime.h"
#include "platform/LogSink.h"
#include "platform/QueuedCall.h"
#include "records/CallRecordDeleter.h"

namespace records {

// Adds each counter of `o` to this one, so a pass's totals are the sum of its batches' stats;
// returning *this lets sums chain.
TBackupPassStats& TBackupPassStats::operator+=(const TBackupPassStats& o) {
    Rows += o.Rows;
    BackedUp += o.BackedUp;
    AlreadyThere += o.AlreadyThere;
    Deleted += o.Deleted;
    Failed += o.Failed;
    Skipped += o.Skipped;
    return *this;
}

namespace {

// Text that does not parse as database time (null, empty or malformed) gives a default, invalid
// QDateTime instead of failing, so one bad time column never stops the batch.
QDateTime DbTimeOrZero(const QVariant& v) {
    if (const auto t = platform::FromDbText(v.toString())) return *t;
    return {};
}

// The row's ID drives the walk (lastId) and the deletion; `record` is what the copier stores.
struct TRow {
    qint64 id = 0;
    core::TBackupRecord record;
};

// Reads up to `count` rows of the walk below `belowId`.
core::DbStatus ReadRows(QSqlDatabase& db, const TBackupBatchJob& job, int count,
                        std::vector<TRow>& rows) {
    // Rows are read once, in order, so the query need not keep them for scrolling back.
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // The walk goes downward: with belowId 1000 and count 51 this reads the 51 highest IDs below
    // 1000 whose connectTime is before job.limit, so each batch continues strictly under the
    // previous one's lastId.
    const core::DbStatus s = core::RunSql(
        q,
        QStringLiteral("select ID, Caller, Called, startTime, connectTime, IOFlag, voiceFileName, "
                       "DivertSource, DivertTarget, DurationTime, shortDir from Record_Table "
                       "where connectTime < ? and ID < ? order by ID desc limit ?"),
        {platform::ToDbText(job.limit), job.belowId, count});
    // A failed statement leaves `rows` empty; the caller turns the error into walkError.
    if (!s.Ok()) return s;
    while (q.next()) {
        TRow row;
        row.id = q.value(0).toLongLong();
        core::TBackupRecord& r = row.record;
        r.Caller = q.value(1).toString();
        r.Called = q.value(2).toString();
        r.StartTime = DbTimeOrZero(q.value(3));
        r.ConnectTime = DbTimeOrZero(q.value(4));
        r.IOFlag = static_cast<qint16>(q.value(5).toInt());
        // The copy is always stored with Deleted 0; the main table's own flag is not read.
        r.Deleted = 0;
        r.VoiceFileName = q.value(6).toString();
        r.DivertSource = q.value(7).toString();
        r.DivertTarget = q.value(8).toString();
        r.DurationTime = q.value(9).toInt();
        // RecordID takes the ID narrowed to qint32, while row.id keeps the full 64-bit value for
        // lastId and the deletion.
        r.RecordID = static_cast<qint32>(row.id);
        r.ShortDir = q.value(10).toString();
        rows.push_back(std::move(row));
    }
    return core::RowsEnd(q);  // rows cut short by a read error are no batch to back up
}

// Opens `db` on `file` unless it is open on it already; a lock held by another connection is
// waited for up to `lockWaitMs`.
QString Reopen(core::TDbConnection& db, const QString& file, int lockWaitMs) {
    // A connection left open on the same file by an earlier batch is reused; a different file
    // reopens it.
    if (db.IsOpen() && db.Path() == file) return {};
    core::DbStatus s = db.Open(file, core::TDbConnection::Mode::ReadWrite);
    // busy_timeout makes the engine wait up to lockWaitMs for another connection's lock before
    // reporting busy; callers treat an empty returned error as success.
    if (s.Ok()) s = core::RunSql(db.Db(), QStringLiteral("pragma busy_timeout=%1").arg(lockWaitMs));
    return s.Error;
}

}  // namespace

TBackupWorker::TBackupWorker(QObject* receiver, platform::ILogSink& log, TBackupWorkerSeams seams)
    : receiver_(receiver),
      log_(log),
      seams_(std::move(seams)),
      jobs_(QStringLiteral("BackupWorker"), platform::TJobOrder::NewestPending, [this] { Run(); }) {
}

// Stopping here joins the thread before the members Run uses are destroyed.
TBackupWorker::~TBackupWorker() { Stop(); }

void TBackupWorker::Post(TBackupBatchJob job, Done done) {
    // After a stop the batch is dropped and its `done` never runs.
    if (jobs_.Stopped()) return;
    jobs_.Post({std::move(job), std::move(done)});
    jobs_.Start();
}

void TBackupWorker::Stop() { jobs_.Stop(); }

void TBackupWorker::RequestStop() { jobs_.RequestStop(); }

// The result is moved out and none is left, under the mutex, so whichever of the queued report and
// TakeUnreported comes first gets it and the other gets nullopt.
std::optional<TBackupBatchResult> TBackupWorker::TUnreported::Take() {
    std::lock_guard lock(mutex);
    return std::exchange(result, std::nullopt);
}

std::optional<TBackupBatchResult> TBackupWorker::TakeUnreported() { return unreported_->Take(); }

// Both connections live on this thread's stack: Reopen opens them at the first batch that needs
// them, and they close when Run returns.
void TBackupWorker::Run() {
    core::TDbConnection mainDb(QStringLiteral("backupwalk"));
    core::TDbConnection backupDb(QStringLiteral("backupcopy"));
    while (auto item = jobs_.Next()) {
        const TBackupBatchJob& job = item->first;
        TBackupBatchResult result;
        // lastId starts at belowId, so a batch that reads nothing or fails to read leaves the walk
        // where it was.
        result.lastId = job.belowId;
        std::vector<TRow> rows;
        // One row more than the batch takes tells whether the walk goes on after it.
        result.walkError = Reopen(mainDb, job.mainDbFile, seams_.LockWaitMs);
        if (result.walkError.isEmpty())
            result.walkError = ReadRows(mainDb.Db(), job, job.rows + 1, rows).Error;
        const bool copies = job.mode == int(TBackupMode::BackupThenDelete) ||
                            job.mode == int(TBackupMode::BackupOnly);
        QString backupError;
        // copyRefused comes first: the backup database is not opened and every copying row fails
        // with this text.
        if (job.copyRefused)
            backupError = QStringLiteral("the backup folder overlaps the main database's folders");
        else if (copies && result.walkError.isEmpty() && !rows.empty())
            backupError = Reopen(backupDb, job.backupDbFile, seams_.LockWaitMs);
        const QString voiceRoot =
            platform::FolderOf(job.mainDbFile) + QLatin1String(core::TSys_DM::kVoiceFolder);
        // On a walk error no row is touched and the stats stay zero, but the result is still
        // stored and reported below.
        if (result.walkError.isEmpty()) {
            std::optional<core::TBackupCopier> copier;
            // Without a copier every copying row fails with backupError, which comes from
            // copyRefused or Reopen.
            if (copies && backupError.isEmpty())
                copier.emplace(backupDb.Db(), job.mainDbFile, job.backupDbFile, log_, seams_.Files);
            TCallRecordDeleter deleter(mainDb.Db(), voiceRoot, log_);
            int handled = 0;
            for (const TRow& row : rows) {
                if (handled == job.rows) {
                    result.more = true;
                    break;
                }
                if (jobs_.Cancelled()) {  // stopped: the row in hand was the last
                    result.more = true;
                    break;
                }
                ++handled;
                ++result.stats.Rows;
                // lastId moves past every handled row, failed or not, so the rest of this walk
                // never meets it again; a kept row is met by a later pass.
                result.lastId = row.id;
                const auto fail = [&](const QString& what, const QString& error,
                                      const QString& cause, bool refused) {
                    ++result.stats.Failed;
                    result.failures.push_back({row.id, what + error, what + cause, refused});
                };
                const auto remove = [&] {
                    TDeleteResult d;
                    // Up to kLockAttempts calls; the loop ends on success, on a failure that is
                    // not a lock, or after the last attempt, and only that final outcome is
                    // counted, giving one Failed entry per row however many retries ran.
                    for (int attempt = 1;; ++attempt) {
                        d = deleter.DeleteCallRecord(row.id, row.record.ShortDir,
                                                     row.record.VoiceFileName);
                        if (d.ok || !d.locked || attempt == kLockAttempts) break;
                        log_.DebugLog(QStringLiteral("Backup: record %1 waits for the database "
                                                     "lock: %2")
                                          .arg(row.id)
                                          .arg(d.error));
                        if (seams_.BeforeLockRetry) seams_.BeforeLockRetry(row.id);
                    }
                    if (d.ok)
                        ++result.stats.Deleted;
                    else
                        fail(QStringLiteral("not deleted: "), d.error, d.cause, false);
                    return d.ok;
                };
                // DeleteOnly removes without copying; a mode value outside the enum counts each
                // row as Skipped.
                if (!copies) {
                    if (job.mode != int(TBackupMode::DeleteOnly))
                        ++result.stats.Skipped;
                    else
                        remove();
                    continue;
                }
                if (!copier) {
                    fail(QStringLiteral("backup database not usable: "), backupError, backupError,
                         false);
                    continue;
                }
                const core::TBackupResult b = copier->BackupRecord(row.record);
                if (b.Outcome == core::TBackupOutcome::Refused) {
                    fail(QStringLiteral("cannot be backed up: "), b.Error, b.Cause, true);
                    continue;
                }
                if (b.Outcome == core::TBackupOutcome::Failed) {
                    // The source is kept whole: the next pass tries this row again.
                    fail(QStringLiteral("backup failed: "), b.Error, b.Cause, false);
                    continue;
                }
                // Inserted and the other success outcome both mean the backup holds the row, so
                // only then may mode BackupThenDelete remove it.
                if (b.Outcome == core::TBackupOutcome::Inserted)
                    ++result.stats.BackedUp;
                else
                    ++result.stats.AlreadyThere;
                if (job.mode == int(TBackupMode::BackupThenDelete)) remove();
            }
        }
        {
            // Stored before Finish, so a batch cut short by a stop is still found by
            // TakeUnreported.
            std::lock_guard lock(unreported_->mutex);
            unreported_->result = std::move(result);
        }
        // Stopped meanwhile: the rest of the batch is the next pass's, and what was done waits
        // for the owner's TakeUnreported.
        if (!jobs_.Finish()) continue;
        // The call captures the shared slot, not `this`, so it can run after the worker is gone;
        // if the owner took the result first, Take returns none and `done` is skipped.
        platform::PostQueuedCall(receiver_, [slot = unreported_, done = std::move(item->second)] {
            if (std::optional<TBackupBatchResult> r = slot->Take()) done(std::move(*r));
        });
    }
}

}  // namespace records
