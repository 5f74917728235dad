// The start-up order: where each of the sixteen windows and modules is created. Each slot is
// created completely before the next; a slot left unfilled is skipped.
#include "app/AppContext.h"
#include "app/StartupSequence.h"

void FillStartupSlots(TAppContext& ctx) {
    [[maybe_unused]] TStartupSequence& seq = ctx.Startup;

    // ==== The start-up order. Fill each slot with seq.Fill(StartupSlot::X, [&ctx] { ... }); ====
    // A module that starts a thread registers its stop with seq.OnShutdown(...).
    //  1 Main_Form          TMain_Form: main window (sets ctx.StartRecordService, and may set
    //                       ctx.ExceptionLogger to the main window's AppExceptionLogger)
    //  2 sysset_Form        Tsysset_Form: settings window
    //  3 Sys_DM             TSys_DM: database module
    //  4 Login_Form         TLogin_Form: console phone-user login
    //  5 UserInfo_Form      TUserInfo_Form: console phone-user information
    //  6 Tasks_Form         TTasks_Form: task list
    //  7 TaskEdit_Form      TTaskEdit_Form: task editor
    //  8 GSM_Form           TGSM_Form: SMS window
    //  9 UDPMainForm        TUDPMainForm: voice receiver (UDP port, channel rings, WAV writer)
    // 10 MoringCall_Form    TMoringCall_Form: wake-up call window
    // 11 Hint_Form          THint_Form: phone-class window
    // 12 AudioPlay_Form     TAudioPlay_Form: playback window
    // 13 Form_RecordLogin   TForm_RecordLogin: operator login window
    // 14 Form_Account       TForm_Account: account window
    // 15 DataModule_Server  TDataModule_Server: client query service
    // 16 Form_Log           TForm_Log: log window (the log writer itself already runs: ctx.Log)
    // ==== End of the start-up order. ====
}
