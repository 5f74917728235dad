// The daily automatic backup: trigger, pass start and the executor that handles rows in batches.
#include "records/AutoBackup.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <limits>

#include "core/DbSchema.h"
#include "core/HostParam.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/LogSink.h"
#include "platform/Prompter.h"

namespace records {

namespace {

QDateTime DbTimeOrZero(const QVariant& v) {
    if (const auto t = platform::FromDbText(v.toString())) return *t;
    return {};
}

QString VoiceRootOf(const core::TSys_DM& dm) {
    return dm.DBDir() + QString::fromLatin1(core::TSys_DM::kVoiceFolder);
}

}  // namespace

TAutoBackup::TAutoBackup(core::TSys_DM& dm, core::THostParam& param, const core::TUiSettings& ui,
                         const platform::IClock& clock, platform::ILogSink& log,
                         platform::INotifier& notifier, TAutoBackupOptions options, QObject* parent)
    : QObject(parent),
      dm_(dm),
      param_(param),
      ui_(ui),
      clock_(clock),
      log_(log),
      notifier_(notifier),
      options_(options),
      deleter_(dm.MainConnection().Db(), VoiceRootOf(dm), log) {
    monitorTimer_.setInterval(options_.MonitorPeriodMs);
    executeTimer_.setInterval(options_.ExecutePeriodMs);
    connect(&monitorTimer_, &QTimer::timeout, this, [this] { MonitorTick(clock_.Now()); });
    connect(&executeTimer_, &QTimer::timeout, this, [this] { ExecuteTick(); });
}

TAutoBackup::~TAutoBackup() = default;

void TAutoBackup::Start() { monitorTimer_.start(); }

bool TAutoBackup::Running() const { return param_.BackupRunning; }

bool TAutoBackup::MonitorTick(const QDateTime& now) {
    if (ui_.RadioGroup_BakeupFlag == 1 || param_.BackupRunning) return false;
    if (now.date().day() == param_.LastBackupDay) return false;
    const QTime at = ui_.DateTimePicker_BakeupTime;
    if (now.time().hour() != at.hour() || now.time().minute() != at.minute()) return false;
    return StartPass(now);
}

bool TAutoBackup::StartPass(const QDateTime& now) {
    if (param_.BackupRunning) return false;
    if (now.date().day() == param_.LastBackupDay) return false;
    const int previousDay = param_.LastBackupDay;
    param_.BackupRunning = true;
    param_.LastBackupDay = now.date().day();

    limit_ = now.addDays(-qint64(ui_.SpinEdit_BakeupDays));
    lastId_ = std::numeric_limits<qint64>::max();
    stats_ = {};
    walking_ = true;
    const QString conflict = dm_.BackupFolderConflict();
    folderRefused_ = !conflict.isEmpty();
    if (folderRefused_) {
        log_.DebugLog(QStringLiteral("Automatic backup: backup folder not used: %1").arg(conflict));
        notifier_.Balloon(QString::fromUtf8(kBackupWarningTitle),
                          QString::fromUtf8(kBackupPassRefusedText), platform::BoxIcon::Warning);
    }
    if (!ReadBatch()) {
        // The pass never began: let the trigger try again (within the set minute) rather than
        // leaving the backup blocked until the next start.
        walking_ = false;
        param_.BackupRunning = false;
        param_.LastBackupDay = previousDay;
        return false;
    }
    if (batch_.empty()) {
        EndPass();
        return true;
    }
    executeTimer_.start();
    return true;
}

bool TAutoBackup::ExecuteTick() {
    if (!walking_) {
        executeTimer_.stop();
        param_.BackupRunning = false;
        return false;
    }
    // The batch is moved out first: a row's handling never sees a half-read next batch.
    const std::vector<Row> rows = std::move(batch_);
    batch_.clear();
    for (const Row& row : rows) HandleRow(row, ui_.RadioGroup_BakeupMode);
    if (!ReadBatch() || batch_.empty()) {
        EndPass();
        return false;
    }
    return true;
}

bool TAutoBackup::ReadBatch() {
    batch_.clear();
    QSqlQuery q(dm_.MainConnection().Db());
    q.setForwardOnly(true);
    const core::DbStatus s = core::RunSql(
        q,
        QStringLiteral("select ID, Caller, Called, startTime, connectTime, IOFlag, voiceFileName, "
                       "DivertSource, DivertTarget, DurationTime, shortDir from Record_Table "
                       "where connectTime < ? and ID < ? order by ID desc limit ?"),
        {platform::ToDbText(limit_), lastId_, std::max(1, options_.RowsPerTick)});
    if (!s.Ok()) {
        log_.DebugLog(
            QStringLiteral("Automatic backup: reading the records failed: %1").arg(s.Error));
        return false;
    }
    while (q.next()) {
        Row row;
        row.Id = q.value(0).toLongLong();
        core::TBackupRecord& r = row.Record;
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
        r.RecordID = static_cast<qint32>(row.Id);
        r.ShortDir = q.value(10).toString();
        lastId_ = row.Id;
        batch_.push_back(std::move(row));
    }
    return true;
}

void TAutoBackup::HandleRow(const Row& row, int mode) {
    switch (mode) {
        case int(TBackupMode::BackupThenDelete):
        case int(TBackupMode::BackupOnly): {
            if (folderRefused_) {  // warned once at the start of the pass
                ++stats_.Failed;
                return;
            }
            const core::TBackupResult b = dm_.BackupRecord(row.Record);
            if (b.Outcome == core::TBackupOutcome::Refused) {
                // It stays refused until somebody changes the row: one report per run is enough.
                ++stats_.Failed;
                if (!reported_.contains(row.Id)) {
                    reported_.insert(row.Id);
                    log_.DebugLog(
                        QStringLiteral(
                            "Automatic backup: record %1 kept, it cannot be backed up: %2")
                            .arg(row.Id)
                            .arg(b.Error));
                }
                return;
            }
            if (b.Outcome == core::TBackupOutcome::Failed) {
                // The source is kept whole: the next pass tries this row again.
                ++stats_.Failed;
                log_.DebugLog(QStringLiteral("Automatic backup: record %1 kept, backup failed: %2")
                                  .arg(row.Id)
                                  .arg(b.Error));
                return;
            }
            if (mode == int(TBackupMode::BackupOnly) || Delete(row)) {
                if (b.Outcome == core::TBackupOutcome::Inserted)
                    ++stats_.BackedUp;
                else
                    ++stats_.AlreadyThere;
            }
            return;
        }
        case int(TBackupMode::DeleteOnly):
            if (Delete(row)) ++stats_.Deleted;
            return;
        default:
            ++stats_.Skipped;
            return;
    }
}

bool TAutoBackup::Delete(const Row& row) {
    const TDeleteResult d =
        deleter_.DeleteCallRecord(row.Id, row.Record.ShortDir, row.Record.VoiceFileName);
    if (!d.ok) {
        ++stats_.Failed;
        log_.DebugLog(
            QStringLiteral("Automatic backup: record %1 not deleted: %2").arg(row.Id).arg(d.error));
        return false;
    }
    return true;
}

void TAutoBackup::EndPass() {
    executeTimer_.stop();
    walking_ = false;
    batch_.clear();
    param_.BackupRunning = false;
    if (stats_.Failed > 0)
        log_.DebugLog(
            QStringLiteral("Automatic backup ended with %1 record(s) kept after a failure")
                .arg(stats_.Failed));
}

TPreparedBackupFolder PrepareBackupFolder(const QString& folder, const QString& mainDbFile,
                                          platform::ILogSink& log) {
    QString dir = folder;
    if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    const QString dbFile = dir + QString::fromLatin1(kBackupDbFileName);
    if (const QString conflict = core::BackupFolderConflict(mainDbFile, dbFile);
        !conflict.isEmpty()) {
        log.DebugLog(QStringLiteral("Backup folder %1 refused: %2").arg(dir, conflict));
        return {{}, conflict};
    }
    if (!QFileInfo::exists(dbFile)) {
        core::TDbConnection db(QStringLiteral("newbackup"));
        core::DbStatus s = db.Open(dbFile, core::TDbConnection::Mode::ReadWriteCreate);
        if (s.Ok()) s = core::UpgradeSchema(db.Db(), core::BackupDbSchema(), log);
        if (!s.Ok())
            log.DebugLog(
                QStringLiteral("New backup database %1 not created: %2").arg(dbFile, s.Error));
    }
    const QString voiceDir = dir + QString::fromLatin1(core::TSys_DM::kVoiceFolder);
    if (!QDir().mkpath(voiceDir)) {
        log.DebugLog(QStringLiteral("Folder %1 not created").arg(voiceDir));
        return {};
    }
    return {dbFile, {}};
}

}  // namespace records
