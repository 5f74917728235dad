// The daily automatic backup: trigger, pass start and the executor that handles rows in batches.
#include "records/AutoBackup.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "core/DbSchema.h"
#include "core/HostParam.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/LogSink.h"
#include "platform/Prompter.h"

namespace records {

TAutoBackup::TAutoBackup(core::TSys_DM& dm, core::THostParam& param, const core::TUiSettings& ui,
                         const platform::IClock& clock, platform::ILogSink& log,
                         platform::ILogSink& errorLog, platform::INotifier& notifier,
                         TBackupStateHandler showState, TAutoBackupOptions options, QObject* parent)
    : QObject(parent),
      dm_(dm),
      param_(param),
      ui_(ui),
      clock_(clock),
      log_(log),
      errorLog_(errorLog),
      notifier_(notifier),
      showState_(std::move(showState)),
      options_(std::move(options)),
      mainDbFile_(dm.MainDbFile()),
      worker_(this, log, options_.Worker) {
    // Neither timer runs until Start() or StartPass() starts it.
    monitorTimer_.setInterval(options_.MonitorPeriodMs);
    executeTimer_.setInterval(options_.ExecutePeriodMs);
    connect(&monitorTimer_, &QTimer::timeout, this, [this] { MonitorTick(clock_.Now()); });
    connect(&executeTimer_, &QTimer::timeout, this, [this] { ExecuteTick(); });
}

TAutoBackup::~TAutoBackup() {
    // The worker is stopped first, so no batch can report while the pass is being closed below.
    worker_.Stop();
    if (!walking_) return;
    // The program ends during a pass: what the worker did and had not reported yet is counted,
    // and the pass reports as far as it got.
    stopping_ = true;
    // A batch the worker finished but never reported is handed over once, so its rows count in the
    // summary.
    if (std::optional<TBackupBatchResult> last = worker_.TakeUnreported()) OnBatchDone(*last);
    // OnBatchDone may already have ended the pass (its last batch or a walk error), hence the
    // second check.
    if (walking_) EndPass(QStringLiteral("程序退出"));
}

void TAutoBackup::RequestStop() { worker_.RequestStop(); }

void TAutoBackup::Start() {
    ReportMissingBackup(dm_.MissingConfiguredBackupDb());
    monitorTimer_.start();
}

bool TAutoBackup::Running() const { return param_.BackupRunning; }

void TAutoBackup::ShowState(const QString& text, bool failing) {
    if (stopping_) return;  // the window goes with the program
    stateText_ = text;
    if (showState_) showState_(text, failing);
}

QString TAutoBackup::BackupDbFile() const {
    // An empty edit falls back to the backup database dm_ gives.
    return ui_.Edit_BackupDB.isEmpty() ? dm_.BackupDbFile() : ui_.Edit_BackupDB;
}

bool TAutoBackup::ReportMissingBackup(const QString& missing) {
    if (missing.isEmpty()) return false;
    const QString text = QString::fromUtf8(kBackupDbMissingText) + missing;
    errorLog_.DebugLog(text);
    notifier_.Balloon(QString::fromUtf8(kBackupWarningTitle), text, platform::BoxIcon::Error);
    ShowState(text, true);
    return true;
}

bool TAutoBackup::MonitorTick(const QDateTime& now) {
    // A switch value of 1 stops the trigger here; so do a running pass and a pass already started
    // today, before the time is checked.
    if (ui_.RadioGroup_BakeupFlag == 1 || param_.BackupRunning) return false;
    if (now.date().day() == param_.LastBackupDay) return false;
    const QTime at = ui_.DateTimePicker_BakeupTime;
    // Within the set minute the monitor ticks several times; the LastBackupDay check lets only the
    // first of them start a pass.
    if (now.time().hour() != at.hour() || now.time().minute() != at.minute()) return false;
    return StartPass(now);
}

bool TAutoBackup::StartPass(const QDateTime& now) {
    if (param_.BackupRunning) return false;
    if (now.date().day() == param_.LastBackupDay) return false;
    // The previous day is kept so that a walk failing on its first batch can give the day back.
    previousDay_ = param_.LastBackupDay;
    param_.LastBackupDay = now.date().day();
    // Only rows with connectTime before this limit are taken; with 30 days, a pass at 02:00 takes
    // calls older than 02:00 thirty days earlier.
    limit_ = now.addDays(-qint64(ui_.SpinEdit_BakeupDays));
    // The walk goes by falling ID, so the first batch starts below the largest possible ID.
    lastId_ = std::numeric_limits<qint64>::max();
    stats_ = {};
    walkFailed_ = false;
    causes_.clear();
    otherCauseRows_ = 0;
    // The backup database of this pass is the one on the backup page now.
    backupDbFile_ = BackupDbFile();
    // The disk of the backup database is gone: nothing is read, copied or deleted today.
    if (ReportMissingBackup(QFileInfo(backupDbFile_).isFile() ? QString() : backupDbFile_))
        return true;
    // This point is reached only when the backup file exists. A missing file returned above with
    // LastBackupDay already set, so the day is not retried and BackupRunning stays false.
    param_.BackupRunning = true;
    walking_ = true;
    firstBatch_ = true;
    const QString conflict = core::BackupFolderConflict(mainDbFile_, backupDbFile_);
    // A refused folder still runs the pass: copyRefused tells the worker to copy nothing, and the
    // status shows a fault from the start.
    folderRefused_ = !conflict.isEmpty();
    if (folderRefused_) {
        log_.DebugLog(QStringLiteral("Automatic backup: backup folder not used: %1").arg(conflict));
        errorLog_.DebugLog(QString::fromUtf8(kBackupPassRefusedText) + QLatin1Char(' ') + conflict);
        notifier_.Balloon(QString::fromUtf8(kBackupWarningTitle),
                          QString::fromUtf8(kBackupPassRefusedText), platform::BoxIcon::Warning);
    }
    ShowState(QStringLiteral("自动备份进行中"), folderRefused_);
    // The first batch goes out at once; the execute timer re-posts only when no batch is in work.
    PostBatch();
    executeTimer_.start();
    return true;
}

bool TAutoBackup::ExecuteTick() {
    if (!walking_) {
        // A tick after the pass ended stops the timer itself.
        executeTimer_.stop();
        return false;
    }
    if (!inWork_) PostBatch();
    return true;
}

void TAutoBackup::PostBatch() {
    TBackupBatchJob job;
    job.mainDbFile = mainDbFile_;
    job.backupDbFile = backupDbFile_;
    job.limit = limit_;
    job.belowId = lastId_;
    // At least one row per batch, so a zero or negative option cannot stall the walk.
    job.rows = std::max(1, options_.RowsPerTick);
    // The mode is read for each batch, so a change on the backup page applies from the next batch.
    job.mode = ui_.RadioGroup_BakeupMode;
    job.copyRefused = folderRefused_;
    inWork_ = true;
    // inWork_ stays set until OnBatchDone runs, so ExecuteTick never posts a second batch
    // meanwhile.
    worker_.Post(std::move(job), [this](TBackupBatchResult r) { OnBatchDone(r); });
}

void TAutoBackup::OnBatchDone(const TBackupBatchResult& r) {
    inWork_ = false;
    // firstBatch_ is cleared whatever the result, so only the pass's first reply can give the day
    // back.
    const bool first = std::exchange(firstBatch_, false);
    if (!r.walkError.isEmpty()) {
        errorLog_.DebugLog(QStringLiteral("自动备份: 读取通话记录失败: ") + r.walkError);
        walkFailed_ = true;
        // A pass that never began lets the trigger try again (within the set minute) rather than
        // leaving the day's backup undone.
        if (first) param_.LastBackupDay = previousDay_;
        EndPass(QStringLiteral("读取通话记录失败"));
        return;
    }
    stats_ += r.stats;
    lastId_ = r.lastId;
    for (const TBackupRowFailure& f : r.failures) {
        // Failures are grouped by cause. A known cause counts the row and names up to kRowsNamed
        // IDs, and a new cause gets an entry while fewer than kCausesLogged exist. Beyond that the
        // row is only counted: with 10 causes held, a row of an 11th cause adds 1 to
        // otherCauseRows_.
        const auto known = std::find_if(causes_.begin(), causes_.end(),
                                        [&](const TFailureCause& c) { return c.cause == f.cause; });
        if (known != causes_.end()) {
            ++known->count;
            if (known->firstIds.size() < kRowsNamed) known->firstIds.append(f.id);
        } else if (causes_.size() < kCausesLogged) {
            causes_.append({f.cause, f.error, 1, {f.id}});
        } else {
            ++otherCauseRows_;
        }
        // A refused row stays refused until somebody changes it: one report per run is enough.
        if (f.refused && reported_.contains(f.id)) continue;
        if (f.refused) reported_.insert(f.id);
        // A failure that is not refused is logged each time it occurs.
        log_.DebugLog(QStringLiteral("自动备份: 记录 %1 未处理(保留): %2").arg(f.id).arg(f.error));
    }
    if (!r.more) {
        EndPass();
        return;
    }
    ShowState(QStringLiteral("自动备份进行中: 已处理 %1 条, 失败 %2 条")
                  .arg(stats_.Rows)
                  .arg(stats_.Failed),
              stats_.Failed > 0 || folderRefused_);
    // Continuous passes post the next batch at once; otherwise the next ExecuteTick posts it.
    // While the destructor runs, nothing more is posted.
    if (options_.Continuous && !stopping_) PostBatch();
}

void TAutoBackup::EndPass(const QString& interruption) {
    // Clearing the timer and both flags lets the monitor or StartPass begin a later pass.
    executeTimer_.stop();
    walking_ = false;
    param_.BackupRunning = false;
    QString summary =
        QStringLiteral("自动备份 %1 %2: 备份 %3 条, 已在备份中 %4 条, 删除 %5 条, 失败 %6 条")
            .arg(clock_.Now().toString(QStringLiteral("MM-dd HH:mm")),
                 interruption.isEmpty() ? QStringLiteral("结束")
                                        : QStringLiteral("中断(%1)").arg(interruption))
            .arg(stats_.BackedUp)
            .arg(stats_.AlreadyThere)
            .arg(stats_.Deleted)
            .arg(stats_.Failed);
    if (!interruption.isEmpty()) summary += QStringLiteral(", 其余记录留待下次备份");
    log_.DebugLog(summary);
    // The error log gets the summary only when rows failed, after the cause lines; otherwise only
    // the diagnostics log gets it.
    if (stats_.Failed > 0) {
        LogFailureCauses();
        errorLog_.DebugLog(summary + QStringLiteral(" (失败的记录及其录音文件均已保留)"));
    }
    ShowState(summary, stats_.Failed > 0 || walkFailed_);
}

void TAutoBackup::LogFailureCauses() {
    for (const TFailureCause& c : causes_) {
        QStringList ids;
        for (qint64 id : c.firstIds) ids << QString::number(id);
        // Each line gives the count, the cause, the named IDs, a trailing marker when more rows
        // share the cause than are named, and the first error text.
        errorLog_.DebugLog(
            QStringLiteral("自动备份: %1 条记录未处理(保留), 原因: %2; 记录 %3%4; 首条: %5")
                .arg(c.count)
                .arg(c.cause, ids.join(QStringLiteral(", ")),
                     c.count > c.firstIds.size() ? QStringLiteral(" 等") : QString(),
                     c.firstError));
    }
    // The rows of causes past kCausesLogged get a single line with their count.
    if (otherCauseRows_ > 0)
        errorLog_.DebugLog(
            QStringLiteral("自动备份: 另有 %1 条记录因其他原因未处理(保留)").arg(otherCauseRows_));
}

QString CheckBackupDbFile(const QString& file, const QString& mainDbFile, platform::ILogSink& log) {
    // A relative path, or one that is not an existing file, is refused before any folder check or
    // database open.
    if (!QDir::isAbsolutePath(file) || !QFileInfo(file).isFile())
        return QString::fromUtf8(kBackupDbMissingText) + file;
    if (const QString conflict = core::BackupFolderConflict(mainDbFile, file);
        !conflict.isEmpty()) {
        log.DebugLog(QStringLiteral("Backup database %1 refused: %2").arg(file, conflict));
        return QString::fromUtf8(kBackupFolderRefusedText);
    }
    // Opened and brought up to date as the backup database is at start.
    core::TDbConnection db(QStringLiteral("checkbackup"));
    core::DbStatus s = db.Open(file, core::TDbConnection::Mode::ReadWrite);
    // The schema is upgraded only after a successful open; either failure gives the same unusable
    // text, with the reason in the log.
    if (s.Ok()) s = core::UpgradeSchema(db.Db(), core::BackupDbSchema(), log);
    if (!s.Ok()) {
        log.DebugLog(QStringLiteral("Backup database %1 refused: %2").arg(file, s.Error));
        return QString::fromUtf8(kBackupDbUnusableText) + file;
    }
    return {};
}

TPreparedBackupFolder PrepareBackupFolder(const QString& folder, const QString& mainDbFile,
                                          platform::ILogSink& log) {
    QString dir = folder;
    // A trailing slash is added so that the file name joins onto the folder: "bak" gives
    // "bak/RecordBak_DB.db".
    if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    const QString dbFile = dir + QString::fromLatin1(kBackupDbFileName);
    if (const QString conflict = core::BackupFolderConflict(mainDbFile, dbFile);
        !conflict.isEmpty()) {
        log.DebugLog(QStringLiteral("Backup folder %1 refused: %2").arg(dir, conflict));
        return {{}, conflict};
    }
    // An existing database file is never opened or replaced here; only a missing one is created
    // with the backup schema.
    if (!QFileInfo::exists(dbFile)) {
        core::TDbConnection db(QStringLiteral("newbackup"));
        core::DbStatus s = db.Open(dbFile, core::TDbConnection::Mode::ReadWriteCreate);
        if (s.Ok()) s = core::UpgradeSchema(db.Db(), core::BackupDbSchema(), log);
        // A failed creation is only logged; the path is still returned, and the missing file is
        // reported later by Start and StartPass.
        if (!s.Ok())
            log.DebugLog(
                QStringLiteral("New backup database %1 not created: %2").arg(dbFile, s.Error));
    }
    const QString voiceDir = dir + QString::fromLatin1(core::TSys_DM::kVoiceFolder);
    if (!QDir().mkpath(voiceDir)) {
        log.DebugLog(QStringLiteral("Folder %1 not created").arg(voiceDir));
        // Without the voice folder both fields are empty, so the caller leaves its edit unchanged.
        return {};
    }
    return {dbFile, {}};
}

}  // namespace records
