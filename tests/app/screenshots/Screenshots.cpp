// Renders the main window and the settings window of a real start-up (empty program folder)
// offscreen into PNG files for the README:   app_screenshots <output folder>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QTemporaryDir>

#include "CoreStart.h"
#include "core/ui/MainForm.h"
#include "core/ui/SysSetForm.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    QTemporaryDir home;
    CoreStart start(home.path());
    TMain_Form* main = start.ctx.Core.Main_Form.get();
    if (!main) return 1;
    main->show();
    main->Notifier().Balloon(QStringLiteral("录音服务"), QStringLiteral("正在连接至PBX->127.0.0.1"),
                             BoxIcon::Information);
    QApplication::processEvents();
    bool ok = main->grab().save(out + QStringLiteral("/main-window.png"));

    main->findChild<QAction*>(QStringLiteral("N6"))->trigger();
    Tsysset_Form* settings = start.ctx.Core.sysset_Form.get();
    // Show a neutral path rather than the temporary folder's.
    settings->SetDBFileText(QStringLiteral("/opt/pbxrec/Database/Notes_DB.db"));
    QApplication::processEvents();
    ok = settings->grab().save(out + QStringLiteral("/settings-window.png")) && ok;
    return ok ? 0 : 1;
}
