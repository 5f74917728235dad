// The start-up order: where each of the sixteen windows and modules is created. Each slot is
// created completely before the next; a slot left unfilled is skipped.
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <stdexcept>

#include "app/AppContext.h"
#include "app/CoreModules.h"
#include "app/ServiceModules.h"
#include "app/StartupSequence.h"
#include "clientservice/DataModuleServer.h"
#include "console/ConRecordsSink.h"
#include "console/ConRecordsStore.h"
#include "console/TaskStore.h"
#include "console/ui/CallLogPage.h"
#include "console/ui/ConsolePanel.h"
#include "console/ui/ContactBookPages.h"
#include "console/ui/ContactPage.h"
#include "console/ui/ContactResultPage.h"
#include "console/ui/TasksForm.h"
#include "core/DiagnosticsLog.h"
#include "core/HostParam.h"
#include "core/HostParamFiles.h"
#include "core/LineStates.h"
#include "core/MainShell.h"
#include "core/SysDM.h"
#include "core/ui/MainForm.h"
#include "platform/AppPaths.h"
#include "platform/PortMessage.h"
#include "platform/Prompter.h"
#include "webserver/HttpServer.h"

namespace app {

namespace {

// The main window's console switch and toolbar buttons: the switch's state comes from the
// settings and is saved whenever the operator changes it.
void ConnectConsoleControls(TAppContext& ctx, core::TMain_Form& form,
                            console::TConsolePanel& panel) {
    const core::TConsoleControls c = form.ConsoleControls();
    QObject::connect(c.Connect_ToolButton, &QToolButton::clicked, &panel,
                     &console::TConsolePanel::ConnectLink);
    QObject::connect(c.TeSpeedButton9, &QToolButton::clicked, &panel,
                     &console::TConsolePanel::ReLogin);
    QObject::connect(c.Login_ToolButton, &QToolButton::clicked, &panel,
                     &console::TConsolePanel::LoginButton);
    QObject::connect(c.TeSpeedButton11, &QToolButton::clicked, &panel,
                     &console::TConsolePanel::LogOff);
    QObject::connect(&form, &core::TMain_Form::ConsoleSwitched, &panel, [&ctx](bool on) {
        ctx.HostParam.ShowConsole = on;
        ctx.SettingsFiles.WriteHostParam(ctx.HostParam, ctx.UiSettings);
    });
    form.SetConsoleVisible(ctx.HostParam.ShowConsole);
}

}  // namespace

void FillStartupSlots(TAppContext& ctx) {
    TStartupSequence& seq = ctx.Startup;

    // ==== The start-up order. Fill each slot with seq.Fill(StartupSlot::X, [&ctx] { ... }); ====
    // A module that starts a thread registers its stop with seq.OnShutdown(...). The core's
    // windows and modules are in ctx.Core once their slot has run.

    //  1 TMain_Form: main window. Sets ctx.StartRecordService (its ToggleRecordService, which
    //    the recording link attaches with Main_Form->SetRecordService) and ctx.ExceptionLogger.
    //    With it the HTTP server (started when the loop runs) and the SIGTERM/SIGINT close.
    auto services = MakeServiceModules(ctx);
    seq.Fill(StartupSlot::Main_Form, [&ctx, services] {
        CreateMainForm(ctx);
        CreateHttpServer(ctx, *services);
    });
    //  2 Tsysset_Form: settings window (second settings load).
    seq.Fill(StartupSlot::sysset_Form, [&ctx] { CreateSettingsForm(ctx); });
    //  3 TSys_DM: database module (HostParam.DBFile/DBDir become the files in effect).
    seq.Fill(StartupSlot::Sys_DM, [&ctx] { CreateSysDM(ctx); });
    //  4 TLogin_Form: console phone-user login, made with the whole console inside the main
    //    window's hidden console panel: status page, call buttons, wake-up and phone-class
    //    dialogs, SMS window (slots 8, 10, 11) and the console logic.
    //  5 TUserInfo_Form: console phone-user information, made with the console (slot 4).
    // The console's contact book, made with the console (slot 4); the task editor (slot 7) looks
    // a task's contact up in it.
    auto contactBook = std::make_shared<console::TContactBookPages*>(nullptr);
    seq.Fill(StartupSlot::Login_Form, [&ctx, contactBook] {
        if (!ctx.Core.Main_Form || !ctx.Core.Sys_DM) return;
        core::TMain_Form& form = *ctx.Core.Main_Form;
        auto* store = new console::TConRecordsStore(ctx.Core.Sys_DM->MainConnection(), ctx.Clock);
        auto* records = new console::TConRecordsSink(*store, ctx.Log);
        auto* colors = new core::TStateColors(core::InitialStateColors());
        console::TConsolePanelOptions options;
        options.LayoutFile = ctx.Paths.IniDir() + QStringLiteral("PhonePanels.xml");
        options.ErrorGlyphFile = ctx.Paths.AppDir() + QStringLiteral("/image/lstrunk_error.bmp");
        options.Title = form.windowTitle();
        options.SaveSettings = [&ctx] {
            ctx.SettingsFiles.WriteHostParam(ctx.HostParam, ctx.UiSettings);
        };
        options.Quit = [&ctx, &form] {
            if (ctx.Core.MainShell) ctx.Core.MainShell->SetQuitWithoutAsking(1);
            form.close();
        };
        options.ShowStatus = [&form](const QString& text, int) {
            form.statusBar()->showMessage(text);
        };
        options.SetMainCaption = [&form](const QString& caption) { form.setWindowTitle(caption); };
        options.ShowMainWindow = [&form] { form.RestoreFromTray(); };
        options.SetQuitWithoutAsking = [&ctx](int v) {
            if (ctx.Core.MainShell) ctx.Core.MainShell->SetQuitWithoutAsking(quint8(v));
        };
        auto* panel = new console::TConsolePanel(ctx.HostParam, *colors, *records, ctx.Prompter,
                                                 form.Notifier(), ctx.Clock, ctx.Log, options,
                                                 form.ConsolePanel());
        auto* layout = new QVBoxLayout(form.ConsolePanel());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(panel);
        auto* book = new console::TContactBookPages(ctx.Core.Sys_DM->MainConnection(), ctx.Prompter,
                                                    ctx.Clock, ctx.Log);
        panel->AttachContactBook(*book);
        // A new call-log row shows on the "通话记录" pages as soon as it is stored.
        records->SetOnAdded([book] { book->CallLogPage()->Reload(); });
        *contactBook = book;
        ConnectConsoleControls(ctx, form, *panel);
        ctx.Startup.OnShutdown([panel, book, records, store, colors, contactBook] {
            *contactBook = nullptr;
            delete panel;
            delete book;
            delete records;
            delete store;
            delete colors;
        });
    });
    //  6 TTasks_Form: task list, hidden, on the main connection, with the stored tasks.
    //  7 TTaskEdit_Form: task editor, made with the task list (its own window).
    seq.Fill(StartupSlot::Tasks_Form, [&ctx, contactBook] {
        if (!ctx.Core.Sys_DM) return;
        auto* store = new console::TTaskStore(ctx.Core.Sys_DM->MainConnection());
        auto* form = new console::TTasksForm(*store, ctx.Prompter, ctx.Clock);
        if (console::TContactBookPages* book = *contactBook)
            QObject::connect(form->EditForm(), &console::TTaskEditForm::ContactLookupRequested,
                             book, &console::TContactBookPages::FindMaininfoByName);
        if (ctx.Core.Main_Form)
            QObject::connect(ctx.Core.Main_Form->ConsoleControls().TeSpeedButton10,
                             &QToolButton::clicked, form,
                             [form] { form->setVisible(!form->isVisible()); });
        ctx.Startup.OnShutdown([store, form] {
            delete form;
            delete store;
        });
    });
    //  8 TGSM_Form: SMS window, made with the console (slot 4).
    //  9 TUDPMainForm: voice receiver (UDP port, channel rings, WAV writer); on a port that
    //    cannot be opened: seq.RequestTerminate(). Made with it: the call-record store, the
    //    recording-control processing and the recording link on the main window's controls.
    seq.Fill(StartupSlot::UDPMainForm, [&ctx, services] { CreateUDPMainForm(ctx, *services); });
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
    //    shutdown; a port that cannot be opened is reported and the program goes on without it.
    seq.Fill(StartupSlot::DataModule_Server, [&ctx, services] {
        if (!ctx.Core.Sys_DM) return;
        clientservice::TClientServiceOptions options;
        options.Port = clientservice::ClientServicePort(ctx.HostParam.RemotePort);
        options.MainDbFile = ctx.Core.Sys_DM->MainDbFile();
        options.IdleTimeoutMs = qint64(std::max(0, ctx.HostParam.ClientIdleMinutes)) * 60 * 1000;
        options.MaxClientsPerAddress = std::max(0, ctx.HostParam.ClientsPerAddress);
        // Logins learn the port the HTTP server really listens on (it starts after this slot).
        options.HttpPort = [services] {
            return int(services->HttpServer ? services->HttpServer->Port() : services->Ports.Http);
        };
        auto* server = new clientservice::TDataModule_Server(options, ctx.Clock, ctx.Log);
        ctx.Startup.OnShutdown([server] { delete server; });
        QString error;
        if (!server->Start(&error)) {
            ctx.Log.DebugLog(error);
            ctx.Prompter.Warn(QString::fromUtf8(core::kAppTitle),
                              platform::PortUnavailableText(QStringLiteral("客户端查询服务"),
                                                            QStringLiteral("TCP"), options.Port) +
                                  QStringLiteral("，查询服务未启动。"));
        }
    });
    // 16 TForm_Log: log window (the log writer itself runs from the start: ctx.Log).
    seq.Fill(StartupSlot::Form_Log, [&ctx] { CreateFormLog(ctx); });
    // ==== End of the start-up order. ====
}

}  // namespace app
