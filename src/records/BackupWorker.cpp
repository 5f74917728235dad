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
#include "platform/QueuedCall.h"
#include "records/CallRecordDeleter.h"

namespace records {

TBackupPassStats& TBackupPassStats::operator+=(const TBackupPassStats& o) {
    BackedUp += o.BackedUp;
    AlreadyThere += o.AlreadyThere;
    Deleted += o.Deleted;
    Failed += o.Failed;
    Skipped += o.Skipped;
    return *this;
}

namespace {

QDateTime DbTimeOrZero(const QVariant& v) {
    if (const auto t = platform::FromDbText(v.toString())) return *t;
    return {};
}

struct TRow {
    qint64 id = 0;
    core::TBackupRecord record;
};

// Reads up to `count` rows of the walk below `belowId`.
core::DbStatus ReadRows(QSqlDatabase& db, const TBackupBatchJob& job, int count,
                        std::vector<TRow>& rows) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    const core::DbStatus s = core::RunSql(
        q,
        QStringLiteral("select ID, Caller, Called, startTime, connectTime, IOFlag, voiceFileName, "
                       "DivertSource, DivertTarget, DurationTime, shortDir from Record_Table "
                       "where connectTime < ? and ID < ? order by ID desc limit ?"),
        {platform::ToDbText(job.limit), job.belowId, count});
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
        r.Deleted = 0;
        r.VoiceFileName = q.value(6).toString();
        r.DivertSource = q.value(7).toString();
        r.DivertTarget = q.value(8).toString();
        r.DurationTime = q.value(9).toInt();
        r.RecordID = static_cast<qint32>(row.id);
        r.ShortDir = q.value(10).toString();
        rows.push_back(std::move(row));
    }
    return core::RowsEnd(q);  // rows cut short by a read error are no batch to back up
}

// Opens `db` on `file` unless it is open on it already.
QString Reopen(core::TDbConnection& db, const QString& file) {
    if (db.IsOpen() && db.Path() == file) return {};
    return db.Open(file, core::TDbConnection::Mode::ReadWrite).Error;
}

}  // namespace

TBackupWorker::TBackupWorker(QObject* receiver, platform::ILogSink& log,
                             platform::TReadBackHook beforeReadBack)
    : receiver_(receiver),
      log_(log),
      beforeReadBack_(std::move(beforeReadBack)),
      jobs_(QStringLiteral("BackupWorker"), platform::TJobOrder::NewestPending, [this] { Run(); }) {
}

TBackupWorker::~TBackupWorker() { Stop(); }

void TBackupWorker::Post(TBackupBatchJob job, Done done) {
    if (jobs_.Stopped()) return;
    jobs_.Post({std::move(job), std::move(done)});
    jobs_.Start();
}

void TBackupWorker::Stop() { jobs_.Stop(); }

void TBackupWorker::RequestStop() { jobs_.RequestStop(); }

void TBackupWorker::Run() {
    core::TDbConnection mainDb(QStringLiteral("backupwalk"));
    core::TDbConnection backupDb(QStringLiteral("backupcopy"));
    while (auto item = jobs_.Next()) {
        const TBackupBatchJob& job = item->first;
        TBackupBatchResult result;
        result.lastId = job.belowId;
        std::vector<TRow> rows;
        // One row more than the batch takes tells whether the walk goes on after it.
        result.walkError = Reopen(mainDb, job.mainDbFile);
        if (result.walkError.isEmpty())
            result.walkError = ReadRows(mainDb.Db(), job, job.rows + 1, rows).Error;
        const bool copies = job.mode == int(TBackupMode::BackupThenDelete) ||
                            job.mode == int(TBackupMode::BackupOnly);
        QString backupError;
        if (job.copyRefused)
            backupError = QStringLiteral("the backup folder overlaps the main database's folders");
        else if (copies && result.walkError.isEmpty() && !rows.empty())
            backupError = Reopen(backupDb, job.backupDbFile);
        const QString voiceRoot =
            platform::FolderOf(job.mainDbFile) + QLatin1String(core::TSys_DM::kVoiceFolder);
        if (result.walkError.isEmpty()) {
            std::optional<core::TBackupCopier> copier;
            if (copies && backupError.isEmpty())
                copier.emplace(backupDb.Db(), job.mainDbFile, job.backupDbFile, log_,
                               beforeReadBack_);
            TCallRecordDeleter deleter(mainDb.Db(), voiceRoot, log_);
            int handled = 0;
            for (const TRow& row : rows) {
                if (handled == job.rows) {
                    result.more = true;
                    break;
                }
                if (jobs_.Cancelled()) break;  // stopped: the row in hand was the last
                ++handled;
                result.lastId = row.id;
                const auto fail = [&](const QString& error, bool refused) {
                    ++result.stats.Failed;
                    result.failures.push_back({row.id, error, refused});
                };
                const auto remove = [&] {
                    const TDeleteResult d = deleter.DeleteCallRecord(row.id, row.record.ShortDir,
                                                                     row.record.VoiceFileName);
                    if (!d.ok) fail(QStringLiteral("not deleted: ") + d.error, false);
                    return d.ok;
                };
                if (!copies) {
                    if (job.mode != int(TBackupMode::DeleteOnly)) {
                        ++result.stats.Skipped;
                    } else if (remove()) {
                        ++result.stats.Deleted;
                    }
                    continue;
                }
                if (!copier) {
                    fail(backupError, false);
                    continue;
                }
                const core::TBackupResult b = copier->BackupRecord(row.record);
                if (b.Outcome == core::TBackupOutcome::Refused) {
                    fail(QStringLiteral("cannot be backed up: ") + b.Error, true);
                    continue;
                }
                if (b.Outcome == core::TBackupOutcome::Failed) {
                    // The source is kept whole: the next pass tries this row again.
                    fail(QStringLiteral("backup failed: ") + b.Error, false);
                    continue;
                }
                if (job.mode == int(TBackupMode::BackupOnly) || remove()) {
                    if (b.Outcome == core::TBackupOutcome::Inserted)
                        ++result.stats.BackedUp;
                    else
                        ++result.stats.AlreadyThere;
                }
            }
        }
        // Stopped meanwhile: the rest of the batch is the next pass's, and nothing is handed on.
        if (!jobs_.Finish()) continue;
        platform::PostResult(receiver_, std::move(item->second), std::move(result));
    }
}

}  // namespace records
