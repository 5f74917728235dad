// The operator console's places in the start-up order: the console inside the main window's
// console panel (slot 4, with 5, 8, 10 and 11) and the task list with its editor (slots 6, 7).
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/AppContext.h"
#include "app/ProgramModules.h"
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
#include "core/MainShell.h"
#include "core/SysDM.h"
#include "core/ui/MainForm.h"
#include "platform/AppPaths.h"

namespace app {

namespace {

// The main window's console switch and toolbar buttons: the switch's state comes from the
// settings and is saved whenever the operator changes it.
void ConnectConsoleControls(TAppContext& ctx, core::TMain_Form& form,
                            console::TConsolePanel& panel) {
    // The four buttons call the panel's own slots. With the panel as receiver, each connection
    // ends when the panel is destroyed.
    const core::TConsoleControls c = form.ConsoleControls();
    QObject::connect(c.Connect_ToolButton, &QToolButton::clicked, &panel,
                     &console::TConsolePanel::ConnectLink);
    QObject::connect(c.TeSpeedButton9, &QToolButton::clicked, &panel,
                     &console::TConsolePanel::ReLogin);
    QObject::connect(c.Login_ToolButton, &QToolButton::clicked, &panel,
                     &console::TConsolePanel::LoginButton);
    QObject::connect(c.TeSpeedButton11, &QToolButton::clicked, &panel,
                     &console::TConsolePanel::LogOff);
    // Each switch saves the whole host parameters and UI settings, so the choice survives a
    // restart.
    QObject::connect(&form, &core::TMain_Form::ConsoleSwitched, &panel, [&ctx](bool on) {
        ctx.HostParam.ShowConsole = on;
        ctx.SettingsFiles.WriteHostParam(ctx.HostParam, ctx.UiSettings);
    });
    // The window starts with the console shown or hidden as the saved settings say.
    form.SetConsoleVisible(ctx.HostParam.ShowConsole);
}

}  // namespace

void CreateConsole(TAppContext& ctx) {
    TProgramModules& m = ctx.Modules;
    // Without the main window or the data module, no console part is created, and later slots find
    // ContactBook and ConsolePanel null.
    if (!m.Core.Main_Form || !m.Core.Sys_DM) return;
    core::TMain_Form& form = *m.Core.Main_Form;
    // The order matters: the store must exist before the sink that writes to it, and the sink
    // before the panel that takes it.
    m.ConRecordsStore =
        std::make_unique<console::TConRecordsStore>(m.Core.Sys_DM->MainConnection(), ctx.Clock);
    m.ConRecords = std::make_unique<console::TConRecordsSink>(*m.ConRecordsStore, ctx.Log);
    m.StateColors = std::make_unique<core::TStateColors>(core::InitialStateColors());
    console::TConsolePanelOptions options;
    options.LayoutFile = ctx.Paths.IniDir() + QStringLiteral("PhonePanels.xml");
    options.ErrorGlyphFile = ctx.Paths.AppDir() + QStringLiteral("/image/lstrunk_error.bmp");
    options.Title = form.windowTitle();
    options.SaveSettings = [&ctx] {
        ctx.SettingsFiles.WriteHostParam(ctx.HostParam, ctx.UiSettings);
    };
    // The shell's flag is set only when a shell exists, and the main window closes in either case.
    options.Quit = [&ctx, &form] {
        if (ctx.Modules.Core.MainShell) ctx.Modules.Core.MainShell->SetQuitWithoutAsking(1);
        form.close();
    };
    // The second argument is ignored, and the text goes to the main window's console status.
    options.ShowStatus = [&form](const QString& text, int) { form.SetConsoleStatus(text); };
    options.SetMainCaption = [&form](const QString& caption) { form.setWindowTitle(caption); };
    options.ShowMainWindow = [&form] { form.RestoreFromTray(); };
    options.SetQuitWithoutAsking = [&ctx](int v) {
        if (ctx.Modules.Core.MainShell) ctx.Modules.Core.MainShell->SetQuitWithoutAsking(quint8(v));
    };
    m.ConsolePanel = std::make_unique<console::TConsolePanel>(
        ctx.HostParam, *m.StateColors, *m.ConRecords, ctx.Prompter, form.Notifier(), ctx.Clock,
        ctx.Log, options, form.ConsolePanel());
    console::TConsolePanel& panel = *m.ConsolePanel;
    // The layout is parented to the console panel widget; zero margins let the panel fill it.
    auto* layout = new QVBoxLayout(form.ConsolePanel());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(&panel);
    m.ContactBook = std::make_unique<console::TContactBookPages>(m.Core.Sys_DM->MainConnection(),
                                                                 ctx.Prompter, ctx.Clock, ctx.Log);
    console::TContactBookPages* book = m.ContactBook.get();
    panel.AttachContactBook(*book);
    // A new call-log row shows on the "通话记录" pages as soon as it is stored.
    m.ConRecords->SetOnAdded([book] { book->CallLogPage()->Reload(); });
    ConnectConsoleControls(ctx, form, panel);
}

void CreateTasksForm(TAppContext& ctx) {
    TProgramModules& m = ctx.Modules;
    // The task list needs only the data module, not the main window.
    if (!m.Core.Sys_DM) return;
    m.TaskStore = std::make_unique<console::TTaskStore>(m.Core.Sys_DM->MainConnection());
    m.Tasks_Form =
        std::make_unique<console::TTasksForm>(*m.TaskStore, ctx.Prompter, ctx.Clock, ctx.Log);
    console::TTasksForm* form = m.Tasks_Form.get();
    // Lookups reach the contact book only if CreateConsole made one; without it, the editor's
    // lookup requests have no receiver.
    if (m.ContactBook)
        QObject::connect(form->EditForm(), &console::TTaskEditForm::ContactLookupRequested,
                         m.ContactBook.get(), &console::TContactBookPages::FindMaininfoByName);
    // The console button toggles the task list; the form as context ends the connection with the
    // form.
    if (m.Core.Main_Form)
        QObject::connect(m.Core.Main_Form->ConsoleControls().TeSpeedButton10, &QToolButton::clicked,
                         form, [form] { form->setVisible(!form->isVisible()); });
}

}  // namespace app
