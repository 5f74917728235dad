// The call-record store and the storage watch in the recording engine's start-up: the store's
// thread, the reconciliation of what the last run left (before recording starts), the spool, and
// the storage state that the operator sees in balloons, the status bar and the error log.
#include <QDate>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>

#include "app/AppContext.h"
#include "app/ServiceModules.h"
#include "core/DiagnosticsLog.h"
#include "core/ErrorLog.h"
#include "core/HostParam.h"
#include "core/ui/MainForm.h"
#include "core/ui/StatusLine.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/Prompter.h"
#include "platform/QueuedCall.h"
#include "platform/ThreadGuard.h"
#include "recording/CallReconciler.h"
#include "recording/RecordStore.h"
#include "recording/RecordStoreDb.h"
#include "recording/StorageMonitor.h"

namespace app {

namespace {
const QString kTitle = QStringLiteral("录音存储");
constexpr int kRecentDayFolders = 7;    // day folders searched for files without a row
constexpr int kStorageCheckMs = 10000;  // the voice folder and the free space are looked at
}  // namespace

void CreateRecordStore(TAppContext& ctx, const QString& voiceRoot) {
    TServiceModules& s = ctx.Modules.Services;
    core::TMain_Form& form = *ctx.Modules.Core.Main_Form;
    ctx.Modules.ErrorLog =
        std::make_unique<core::TErrorLog>(ctx.Paths.AppDir() + "error.log", ctx.Clock);
    platform::ILogSink& errorLog = *ctx.Modules.ErrorLog;

    // The storage state on a line of its own in the status area.
    core::TStatusLine* label = form.AddStatusLine("Label_StorageState");
    recording::TStorageMonitorConfig mc;
    mc.voiceRoot = voiceRoot;
    mc.dbFile = ctx.HostParam.DBFile;
    mc.minFreeBytes = qint64(std::max(ctx.HostParam.MinFreeDiskMB, 0)) * 1024 * 1024;
    s.StorageProbe = std::make_unique<recording::TPosixStorageProbe>();
    s.Storage = std::make_unique<recording::TStorageMonitor>(
        mc, *s.StorageProbe, form.Notifier(), errorLog,
        [label, &s](const QString& text, bool failing) {
            label->SetFullText(text);
            // The line names the first fault; its tooltip lists every one, so a second fault
            // never hides the first.
            if (failing && s.Storage) label->setToolTip(s.Storage->Summary());
            label->setStyleSheet(failing ? QStringLiteral("color: red; font-weight: bold")
                                         : QString());
        });
    label->SetFullText(s.Storage->StateText());
    recording::TStorageMonitor* monitor = s.Storage.get();

    // The store's thread reports its failures and recoveries; the monitor hears them on the main
    // thread (the timer is the context: it goes before the monitor at the end).
    s.StorageTimer = std::make_unique<QTimer>();
    QTimer* timer = s.StorageTimer.get();
    recording::TRecordStoreConfig sc;
    sc.spoolFile = ctx.Paths.IniDir() + "record_spool.jsonl";
    s.RecordStore = std::make_unique<recording::TRecordStore>(
        [mainDb = ctx.HostParam.DBFile, crmDb = ctx.HostParam.CrmDBFile, &log = ctx.Log] {
            return std::make_unique<recording::TSqliteRecordStoreDb>(mainDb, crmDb, log);
        },
        sc, ctx.Log);
    s.RecordStore->SetErrorLog(&errorLog);  // steps lost to a damaged spool file
    s.RecordStore->SetHealthHandler([timer, monitor](const recording::TRecordStoreStats& now) {
        platform::PostQueuedCall(timer, [monitor, now] {
            monitor->SetDatabaseError(now.error);
            monitor->SetSpoolError(now.spoolError);
            monitor->SetRejected(now.rejected, now.rejectedFile, now.lastRejection);
        });
    });
    // A fault in any worker thread (voice receiver, WAV writer, store, list reader): one line in
    // the error log at once, the operator on the main thread; the thread itself goes on. The
    // handler is taken away before the timer goes (TServiceModules::Stop).
    platform::SetThreadFaultHandler(monitor->ThreadFaultHandler(timer));

    // Before any call of this run is recorded: what the last run left becomes rows.
    recording::TReconcileReport report;
    const QDate today = ctx.Clock.Now().date();
    s.RecordStore->Start([&](recording::IRecordStoreDb& db) {
        report = recording::TCallReconciler(voiceRoot, today, kRecentDayFolders, ctx.Log).Run(db);
    });
    const recording::TRecordStoreStats started = s.RecordStore->Stats();
    monitor->SetDatabaseError(started.error);
    monitor->SetSpoolError(started.spoolError);
    monitor->SetRejected(started.rejected, started.rejectedFile, started.lastRejection);
    if (report.recovered > 0) {
        const QString text =
            recording::RecoveredCallsText(report.recovered, started.lastRunInterrupted);
        errorLog.DebugLog(text);
        form.Notifier().Balloon(kTitle, text, platform::BoxIcon::Warning);
    }
    if (report.adopted > 0) {
        const QString text =
            QStringLiteral("已为 %1 个没有记录的录音文件补建录音记录").arg(report.adopted);
        errorLog.DebugLog(text);
        form.Notifier().Balloon(kTitle, text, platform::BoxIcon::Warning);
    }
    if (report.repaired > 0)
        errorLog.DebugLog(QStringLiteral("已修复 %1 个录音文件的文件头").arg(report.repaired));
    for (const QString& f : report.failures)
        errorLog.DebugLog(QStringLiteral("录音文件无法读取,未建记录:") + f);
    for (const QString& f : report.refused)
        errorLog.DebugLog(
            QStringLiteral("数据库拒绝补存的通话记录(保留在通话日志中,下次启动再试):") + f);
    if (!report.refused.isEmpty())
        form.Notifier().Balloon(
            kTitle,
            QStringLiteral("%1 个未结束通话的录音记录被数据库拒绝,详见 error.log")
                .arg(report.refused.size()),
            platform::BoxIcon::Error);
    if (!report.error.isEmpty())
        errorLog.DebugLog(QStringLiteral("启动时未能补存录音记录(下次启动再试):") + report.error);

    monitor->Check();
    QObject::connect(timer, &QTimer::timeout, [monitor] { monitor->Check(); });
    timer->start(kStorageCheckMs);
}

}  // namespace app
