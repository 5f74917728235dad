// The start-up order: where each of the sixteen windows and modules is created. Each slot is
// created completely before the next; a slot left unfilled is skipped.
#include "app/AppContext.h"
#include "app/CoreModules.h"
#include "app/ProgramModules.h"
#include "app/ServiceModules.h"
#include "app/StartupSequence.h"

namespace app {

void FillStartupSlots(TAppContext& ctx) {
    TStartupSequence& seq = ctx.Startup;

    // ==== The start-up order. Fill each slot with seq.Fill(StartupSlot::X, [&ctx] { ... }); ====
    // Each creation keeps what it makes in ctx.Modules, where the slots after it find it.
    // The end: every module stops in one place, ctx.Modules.Stop(), before the log (whose stop
    // was registered before this one), and the core's windows go with ctx.Modules.
    ReadServicePorts(ctx);
    seq.OnShutdown([&modules = ctx.Modules] { modules.Stop(); });

    //  1 TMain_Form: main window. Sets ctx.StartRecordService (its ToggleRecordService, which
    //    the recording link attaches with Main_Form->SetRecordService) and ctx.ExceptionLogger.
    //    With it the HTTP server (started when the loop runs) and the SIGTERM/SIGINT close.
    seq.Fill(StartupSlot::Main_Form, [&ctx] {
        CreateMainForm(ctx);
        CreateHttpServer(ctx);
    });
    //  2 Tsysset_Form: settings window (second settings load).
    seq.Fill(StartupSlot::sysset_Form, [&ctx] { CreateSettingsForm(ctx); });
    //  3 TSys_DM: database module (HostParam.DBFile/DBDir become the files in effect).
    seq.Fill(StartupSlot::Sys_DM, [&ctx] { CreateSysDM(ctx); });
    //  4 TLogin_Form: console phone-user login, made with the whole console inside the main
    //    window's hidden console panel: status page, call buttons, wake-up and phone-class
    //    dialogs, SMS window (slots 8, 10, 11), the contact book and the console logic.
    //  5 TUserInfo_Form: console phone-user information, made with the console (slot 4).
    seq.Fill(StartupSlot::Login_Form, [&ctx] { CreateConsole(ctx); });
    //  6 TTasks_Form: task list, hidden, on the main connection, with the stored tasks.
    //  7 TTaskEdit_Form: task editor, made with the task list (its own window); it looks a
    //    task's contact up in the console's contact book.
    seq.Fill(StartupSlot::Tasks_Form, [&ctx] { CreateTasksForm(ctx); });
    //  8 TGSM_Form: SMS window, made with the console (slot 4).
    //  9 TUDPMainForm: voice receiver (UDP port, channel rings, WAV writer); on a port that
    //    cannot be opened: seq.RequestTerminate(). Made with it: the call-record store, the
    //    recording-control processing and the recording link on the main window's controls.
    seq.Fill(StartupSlot::UDPMainForm, [&ctx] { CreateUDPMainForm(ctx); });
    // 10 TMoringCall_Form: wake-up call window, made with the console (slot 4).
    // 11 THint_Form: phone-class window, made with the console (slot 4).
    // 12 TAudioPlay_Form: playback window, and the record query page on the main window.
    //    The backup page on the main window and the automatic backup's timers.
    seq.Fill(StartupSlot::AudioPlay_Form, [&ctx] {
        CreateAudioPlayForm(ctx);
        CreateAutoBackup(ctx);
    });
    // 13 TForm_RecordLogin: operator login window (its UserID feeds
    //    Main_Form->SetAccountHooks, LoginOK is cleared by SetOnMinimised).
    seq.Fill(StartupSlot::Form_RecordLogin, [&ctx] { CreateRecordLogin(ctx); });
    // 14 TForm_Account: account window (opened by the account button for account 1).
    seq.Fill(StartupSlot::Form_Account, [&ctx] { CreateFormAccount(ctx); });
    // 15 TDataModule_Server: client query service on [System] RemotePort. It lives until the
    //    end; a port that cannot be opened is reported and the program goes on without it.
    seq.Fill(StartupSlot::DataModule_Server, [&ctx] { CreateQueryService(ctx); });
    // 16 TForm_Log: log window (the log writer itself runs from the start: ctx.Log).
    seq.Fill(StartupSlot::Form_Log, [&ctx] { CreateFormLog(ctx); });
    // ==== End of the start-up order. ====
}

}  // namespace app
