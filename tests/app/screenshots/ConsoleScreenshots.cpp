// Renders the operator console of a real start-up (empty program folder) logged in against
// fakepbx's console side, offscreen into PNG files for the README:
//   console_screenshots <output folder>
// Every window at the size it really opens at (printed on stdout), the main window with the
// console (console.png) at 1024 pixels wide as on a small screen; with the console, Qt's own
// dialogs in Chinese: dialog-question.png and dialog-folder.png.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <cstdio>

#include "ConsoleWindows.h"
#include "CoreStart.h"
#include "console/ui/CallLogPage.h"
#include "console/ui/ConsolePanel.h"
#include "console/ui/ContactPage.h"
#include "console/ui/LoginForm.h"
#include "console/ui/PhonePanelWidget.h"
#include "console/ui/StatusPage.h"
#include "console/ui/TasksForm.h"
#include "core/ui/MainForm.h"
#include "fakepbx/ConsoleSide.h"
#include "platform/ui/QtTranslations.h"
#include "support/WaitUntil.h"

using namespace console;
using namespace core;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

void Settle() { RunEventsFor(300ms); }

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    App();
    // As the program does at its start (ProgramMain).
    if (!platform::InstallQtTranslations(*qApp)) std::fprintf(stderr, "no Qt translations\n");
    fakepbx::FakeConsoleSide exchange([](const QString&) {});
    QCommandLineParser p;
    p.addOption({"listen", "", "address", "127.0.0.1"});
    fakepbx::FakeConsoleSide::AddOptions(p);
    QString error;
    if (!p.parse({"fakepbx", "--console-port", "0"}) || !exchange.Start(p, 1000, &error)) return 1;

    QTemporaryDir home;
    if (!WriteConsoleSettings(home.path(), exchange.Pbx().Port(), true)) return 1;
    CoreStart start(home.path());
    TMain_Form* main = start.ctx.Modules.Core.Main_Form.get();
    if (!main) return 1;
    auto* panel = main->ConsolePanel()->findChild<console::TConsolePanel*>();
    // The size the window really opens at with the console on: no resize here.
    main->show();
    Settle();
    std::printf("main window %dx%d\n", main->width(), main->height());

    main->ConsoleControls().TeSpeedButton9->click();  // "重登录"
    console::TLoginForm& login = panel->LoginForm();
    login.findChild<QLineEdit*>(QStringLiteral("Pwd_TeMaskEdit"))->setText(QStringLiteral("1234"));
    login.findChild<QPushButton*>(QStringLiteral("Login_TeButton"))->click();
    console::TStatusPage& page = panel->StatusPage();
    if (!WaitUntil([&] { return page.PanelWidget(8) != nullptr; }, 20s)) return 2;

    // A few calls for the call log: a missed one, an answered one, one dialled.
    const QList<QStringList> calls = {{"ring", "13912345678"}, {"phone", "1"},
                                      {"ring", "02161234567"}, {"phone", "7", "02161234567"},
                                      {"phone", "1"},          {"phone", "5", "8003"},
                                      {"phone", "7", "8003"},  {"phone", "1"}};
    for (const QStringList& c : calls) {
        exchange.RunCommand(c);
        Settle();
    }
    QTabWidget* tabs = panel->PageControl();
    tabs->setCurrentWidget(page.parentWidget());
    // The operator dials while the handset is down: the status bar says what happens.
    QComboBox* dial = panel->findChild<QComboBox*>(QStringLiteral("dial_TeSComboBox"));
    dial->setCurrentText(QStringLiteral("8005"));
    panel->findChild<QPushButton*>(QStringLiteral("dial_TeButton"))->click();
    // On a 1024-pixel-wide screen.
    main->resize(1024, main->height());
    Settle();
    std::printf("console at %dx%d\n", main->width(), main->height());
    bool ok = main->grab().save(out + QStringLiteral("/console.png"));

    // Qt's own dialogs speak the interface's language: the close question with its buttons, and
    // the folder dialog of "..." (Qt's own, as without a desktop's file dialog).
    {
        QMessageBox box(QMessageBox::Information, main->windowTitle(),
                        QStringLiteral("确定要退出吗？"), QMessageBox::Yes | QMessageBox::No, main);
        box.show();
        Settle();
        ok = box.grab().save(out + QStringLiteral("/dialog-question.png")) && ok;
        QFileDialog folder(main, QStringLiteral("请选择文件夹"), home.path());
        folder.setFileMode(QFileDialog::Directory);
        folder.setOption(QFileDialog::ShowDirsOnly);
        folder.setOption(QFileDialog::DontUseNativeDialog);
        folder.show();
        Settle();
        ok = folder.grab().save(out + QStringLiteral("/dialog-folder.png")) && ok;
    }

    auto* contact = qobject_cast<TContactPage*>(tabs->widget(0));
    contact->NewContact();
    contact->Field("Name")->setText(QStringLiteral("陈明"));
    contact->Field("BranchTel")->setText(QStringLiteral("8003"));
    contact->Field("phone1")->setText(QStringLiteral("02161234567"));
    contact->Field("MobilePhone")->setText(QStringLiteral("13912345678"));
    contact->Field("Company")->setText(QStringLiteral("远航贸易有限公司"));
    contact->Field("Duty")->setText(QStringLiteral("采购经理"));
    contact->Memo()->setPlainText(QStringLiteral("每周一上午回电确认订单。"));
    tabs->setCurrentWidget(contact);
    Settle();
    ok = panel->grab().save(out + QStringLiteral("/console-contacts.png")) && ok;

    auto* log = panel->findChild<TCallLogPage*>();
    log->Reload();
    tabs->setCurrentWidget(log);
    Settle();
    ok = panel->grab().save(out + QStringLiteral("/console-call-log.png")) && ok;

    TTasksForm* tasks = TaskList();
    if (!tasks) return 3;
    const QDateTime now = QDateTime::currentDateTime();
    const struct {
        const char* title;
        int days;
        int status;
    } items[] = {{"回电陈明确认订单", -1, 0},
                 {"准备月度话务报表", 0, 0},
                 {"更新分机号码表", 3, 0},
                 {"检查中继线路", -2, 1}};
    for (const auto& i : items) {
        TTaskType t;
        t.title = QString::fromUtf8(i.title);
        t.createDatetime = now.addDays(-3);
        t.lastDateTime = now.addDays(i.days);
        t.status = i.status;
        if (i.status) t.finishDatetime = now.addDays(-1);
        tasks->SaveTask(t, true);
    }
    main->ConsoleControls().TeSpeedButton10->click();  // "事务助理"
    Settle();
    std::printf("task window %dx%d\n", tasks->width(), tasks->height());
    ok = tasks->grab().save(out + QStringLiteral("/console-tasks.png")) && ok;
    return ok ? 0 : 4;
}
