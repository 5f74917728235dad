// Renders the main window and the settings window offscreen into PNG files for the README:
//   core_ui_screenshots <output folder>
#include <QApplication>
#include <QDir>
#include <QPixmap>

#include "core/MainShell.h"
#include "core/SettingsEditor.h"
#include "core/ui/MainForm.h"
#include "core/ui/SysSetForm.h"
#include "platform/Clock.h"
#include "platform/LogSink.h"
#include "platform/ScriptedPrompter.h"

int main(int argc, char** argv) {
    // The offscreen platform has to be chosen before QApplication is built, because the platform
    // plugin is picked when QApplication is constructed; set afterwards, it would have no effect.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // With no argument the images go to the current folder; mkpath creates the folder and any
    // missing parents first.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);

    THostParam param;
    param.DBFile = QStringLiteral("/var/lib/pbxrec/Database/Notes_DB.db");
    param.HostPort = QStringLiteral("5003");
    TUiSettings ui;
    ui.Edit_RecordIP = QStringLiteral("127.0.0.1");
    ui.Edit_Username = QStringLiteral("admin");
    ui.MaskEdit_Password = QStringLiteral("secret");
    ScriptedPrompter prompter;
    NullLogSink log;
    SystemClock clock;
    TMainShell shell(param, ui, prompter, log, clock, {});
    shell.SettingsLoaded();

    TMain_Form main(shell, log, /*trayAvailable=*/false);
    main.show();
    main.Notifier().Balloon(QStringLiteral("录音服务"), QStringLiteral("正在连接至PBX->127.0.0.1"),
                            BoxIcon::Information);
    // Pending layout and paint events run here, so grab() captures the laid-out window with its
    // balloon text.
    QApplication::processEvents();
    main.grab().save(out + QStringLiteral("/main-window.png"));

    TSettingsEditor editor(param, ui, prompter, log, {});
    Tsysset_Form settings(editor, {});
    settings.show();
    QApplication::processEvents();
    settings.grab().save(out + QStringLiteral("/settings-window.png"));
    // No app.exec() is needed, since both windows have already been painted and saved.
    return 0;
}
