// Call-record management's place in the start-up order: the playback window (slot 12) and the
// record query page on the main window's search tab, grid and toolbar; the backup page and the
// automatic backup (slot 12); the operator login (slot 13) and the account window (slot 14).
#include <QAction>
#include <QLabel>
#include <QMediaDevices>
#include <QTimer>
#include <QToolButton>

#include "app/AppContext.h"
#include "app/CoreModules.h"
#include "app/ServiceModules.h"
#include "core/DiagnosticsLog.h"
#include "core/ErrorLog.h"
#include "core/HostParam.h"
#include "core/SysDM.h"
#include "core/ui/MainForm.h"
#include "core/ui/StatusLine.h"
#include "platform/Clock.h"
#include "recording/RecordLink.h"
#include "recording/RecordStore.h"
#include "records/AccountStore.h"
#include "records/AutoBackup.h"
#include "records/ui/AudioPlayForm.h"
#include "records/ui/BackupPage.h"
#include "records/ui/FormAccount.h"
#include "records/ui/FormRecordLogin.h"
#include "records/ui/RecordQueryPage.h"

namespace app {

namespace {
constexpr int kStoredPollMs = 1000;
}  // namespace

void CreateAudioPlayForm(TAppContext& ctx) {
    TCoreModules& core = ctx.Modules.Core;
    core.AudioPlay_Form =
        std::make_unique<records::TAudioPlay_Form>(QMediaDevices::defaultAudioOutput());
    core::TMain_Form* form = core.Main_Form.get();
    if (!form || !core.Sys_DM || !core.Sys_DM->MainConnection().IsOpen()) return;
    // Playback and deletion use the voice-file folder of the database this run started with.
    records::TRecordQueryDeps deps;
    deps.db = core.Sys_DM->MainConnection().Db();
    deps.hideNumbers = ctx.HostParam.HideTelNos_Flag;
    deps.voiceRoot = core.Sys_DM->DBDir() + QLatin1String(core::TSys_DM::kVoiceFolder);
    deps.prompter = &ctx.Prompter;
    deps.log = &ctx.Log;
    deps.errorLog = ctx.Modules.ErrorLog.get();  // none when recording did not start
    deps.player = core.AudioPlay_Form.get();
    core.RecordQuery = std::make_unique<records::TRecordQueryPage>(
        deps, form->SearchPage(), form->RecordGrid(), form->DeleteRecordButton());
    records::TRecordQueryPage* page = core.RecordQuery.get();
    const platform::IClock& clock = ctx.Clock;
    form->SetOnFirstShow([page, &clock] { page->ApplyFirstShowDefaults(clock.Now()); });

    // The list shows the calls stored after its search: the store's count of stored rows is
    // looked at every second (the timer goes with the link, before the store at the end).
    TServiceModules& s = ctx.Modules.Services;
    if (!s.RecordStore || !s.RecordLink) return;
    recording::TRecordStore* store = s.RecordStore.get();
    auto* poll = new QTimer(s.RecordLink.get());
    QObject::connect(poll, &QTimer::timeout, page,
                     [store, page, seen = store->Stats().stored]() mutable {
                         const int stored = store->Stats().stored;
                         if (stored == seen) return;
                         seen = stored;
                         page->NewRecordsStored();
                     });
    poll->start(kStoredPollMs);
}

void CreateAutoBackup(TAppContext& ctx) {
    TCoreModules& core = ctx.Modules.Core;
    core::TMain_Form* form = core.Main_Form.get();
    if (!form) return;
    // The page's controls belong to the main window's "备份管理" tab.
    core.BackupPage = std::make_unique<records::TBackupPage>(
        form->BackupPage(), ctx.UiSettings, [form] { return form->BrowseForFolder(); },
        core.Sys_DM ? core.Sys_DM->MainDbFile() : QString(), ctx.Prompter, ctx.Log);
    if (!core.Sys_DM || !core.Sys_DM->MainConnection().IsOpen()) return;
    // The backup's state on a line of its own in the status area; its faults
    // also go to the error log (the diagnostics log when there is none).
    core::TStatusLine* label = form->AddStatusLine("Label_BackupState");
    platform::ILogSink& errorLog =
        ctx.Modules.ErrorLog ? static_cast<platform::ILogSink&>(*ctx.Modules.ErrorLog) : ctx.Log;
    core.AutoBackup = std::make_unique<records::TAutoBackup>(
        *core.Sys_DM, ctx.HostParam, ctx.UiSettings, ctx.Clock, ctx.Log, errorLog, form->Notifier(),
        [label](const QString& text, bool failing) {
            label->SetFullText(text);
            label->setStyleSheet(failing ? QStringLiteral("color: red; font-weight: bold")
                                         : QString());
        });
    records::TAutoBackup* backup = core.AutoBackup.get();
    const platform::IClock& clock = ctx.Clock;
    QObject::connect(form->ExecuteBackupAction(), &QAction::triggered, backup,
                     [backup, &clock] { backup->StartPass(clock.Now()); });
    backup->Start();  // Timer_BackupMonitor runs from the start
}

void CreateRecordLogin(TAppContext& ctx) {
    TCoreModules& core = ctx.Modules.Core;
    if (!core.Sys_DM || !core.Sys_DM->MainConnection().IsOpen()) return;
    core.Form_RecordLogin =
        std::make_unique<records::TForm_RecordLogin>(core.Sys_DM->Users(), ctx.Prompter, ctx.Log);
    core::TMain_Form* form = core.Main_Form.get();
    if (!form) return;
    // The account button opens the account window only for account 1. With no operator logged
    // in it shows the login window first; a cancelled login answers -1 (nothing more happens).
    form->SetAccountHooks(
        [&core] {
            records::TForm_RecordLogin* login = core.Form_RecordLogin.get();
            if (!login) return 0;
            if (!login->LoginOK() && login->exec() != QDialog::Accepted) return -1;
            return login->UserID();
        },
        [&core] {
            if (!core.Form_Account) return;
            core.Form_Account->show();
            core.Form_Account->raise();
            core.Form_Account->activateWindow();
        });
    form->SetOnMinimised([&core] {
        if (core.Form_RecordLogin) core.Form_RecordLogin->ClearLoginOK();
    });
}

void CreateFormAccount(TAppContext& ctx) {
    TCoreModules& core = ctx.Modules.Core;
    if (!core.Sys_DM || !core.Sys_DM->MainConnection().IsOpen()) return;
    core.Accounts = std::make_unique<records::TAccountStore>(
        core.Sys_DM->MainConnection(), core::TPasswordHashCost::Interactive());
    core.Form_Account =
        std::make_unique<records::TForm_Account>(*core.Accounts, ctx.Prompter, ctx.Log);
}

}  // namespace app
