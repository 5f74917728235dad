// The console as an operator reaches it: hidden at first, turned on with "工具" / "操作台" (and
// kept on at the next start), its toolbar buttons opening the login window in their modes and the
// task list, and a login against the simulated exchange that fills the status panels.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>

#include "ConsoleWindows.h"
#include "CoreStart.h"
#include "console/ConsoleMsgs.h"
#include "console/ui/ConsolePanel.h"
#include "console/ui/HintForm.h"
#include "console/ui/LoginForm.h"
#include "console/ui/MoringCallForm.h"
#include "console/ui/PhonePanelWidget.h"
#include "console/ui/StatusPage.h"
#include "console/ui/TasksForm.h"
#include "core/MainShell.h"
#include "core/ui/MainForm.h"
#include "fakepbx/FakeConsolePbx.h"
#include "pbx/MsgHead.h"
#include "support/WaitUntil.h"

using namespace console;
using namespace core;

namespace {

using testsupport::WaitUntil;

bool ActionVisible(TMain_Form& form, QToolButton* b) {
    auto* a = form.findChild<QAction*>(b->objectName() + QStringLiteral("_Action"));
    return a && a->isVisible();
}

TEST(ConsoleAccessTest, SwitchButtonsLoginAndPanels) {
    App();  // the exchange's sockets need the application's event loop
    QTemporaryDir home;
    fakepbx::FakeConsolePbx pbx;
    ASSERT_TRUE(pbx.Listen());
    pbx.SetLoginReply("1000", 7);
    pbx.SetExtensionItems(
        {pbx::FrameMessage(console::BuildExtensionItem(7, {1, 0, 1, 1, "8001", "Ann", 0, 1})),
         pbx::FrameMessage(console::BuildExtensionItem(7, {1, 1, 1, 7, "8002", "Bob", 0, 0}))});
    ASSERT_TRUE(WriteConsoleSettings(home.path(), pbx.Port(), false));
    {
        CoreStart start(home.path());
        TMain_Form& form = *start.ctx.Modules.Core.Main_Form;
        const TConsoleControls c = form.ConsoleControls();
        auto* panel = form.ConsolePanel()->findChild<console::TConsolePanel*>();
        ASSERT_NE(panel, nullptr);
        form.show();
        // Hidden by default, the switch unchecked.
        EXPECT_FALSE(form.ConsolePanel()->isVisible());
        EXPECT_FALSE(c.ConsoleSwitch->isChecked());
        EXPECT_FALSE(ActionVisible(form, c.TeSpeedButton9));

        c.ConsoleSwitch->trigger();
        EXPECT_TRUE(form.ConsolePanel()->isVisible());
        for (QToolButton* b : {c.Connect_ToolButton, c.TeSpeedButton9, c.Login_ToolButton,
                               c.TeSpeedButton11, c.TeSpeedButton10})
            EXPECT_TRUE(ActionVisible(form, b)) << b->objectName().toStdString();

        // "事务助理" shows the task list and hides it again.
        ASSERT_NE(TaskList(), nullptr);
        c.TeSpeedButton10->click();
        EXPECT_TRUE(TaskList()->isVisible());
        c.TeSpeedButton10->click();
        EXPECT_FALSE(TaskList()->isVisible());

        // "注 销": the login window in mode 0 (exit ends the program), closing unasked.
        console::TLoginForm& login = panel->LoginForm();
        c.TeSpeedButton11->click();
        EXPECT_TRUE(login.isVisible());
        EXPECT_EQ(login.LoginMode(), 0);
        EXPECT_EQ(login.findChild<QPushButton*>("TeButton2")->text(), QStringLiteral("退出"));
        EXPECT_EQ(start.ctx.Modules.Core.MainShell->QuitWithoutAsking(), 1);
        login.close();

        // "重登录": mode 1 ("取消"), the main window asks again before closing; then log in.
        c.TeSpeedButton9->click();
        ASSERT_TRUE(login.isVisible());
        EXPECT_EQ(login.LoginMode(), 1);
        EXPECT_EQ(login.findChild<QPushButton*>("TeButton2")->text(), QStringLiteral("取消"));
        EXPECT_EQ(start.ctx.Modules.Core.MainShell->QuitWithoutAsking(), 0);
        EXPECT_EQ(login.findChild<QComboBox*>("TelNo_TeComboBox")->currentText(), "8001");
        login.findChild<QLineEdit*>("Pwd_TeMaskEdit")->setText("pw");
        login.findChild<QPushButton*>("Login_TeButton")->click();

        console::TStatusPage& page = panel->StatusPage();
        ASSERT_TRUE(WaitUntil([&] {
            return page.PanelWidget(1) && page.PanelWidget(1)->NumberLabel()->text() == "[8002]";
        }));
        EXPECT_EQ(page.PanelWidget(0)->NumberLabel()->text(), QStringLiteral("[8001]"));
        EXPECT_FALSE(login.isVisible());
        ASSERT_EQ(pbx.Logins().size(), 1u);
        EXPECT_EQ(panel->Console().state.ID, 7);
        EXPECT_TRUE(form.windowTitle().endsWith(QStringLiteral("本机号码:8001")));

        // The panel menu's "叫醒设置..." opens the wake-up window, the status button the
        // phone-class window, the host button the login window on its network page.
        page.PrepareMenu(1);
        for (QAction* a : page.PanelMenu()->actions())
            if (a->objectName() == "N2") a->trigger();
        EXPECT_TRUE(page.MoringCallForm().isVisible());
        page.MoringCallForm().close();
        page.PanelWidget(0)->StatusButton()->click();
        EXPECT_TRUE(page.HintForm().isVisible());
        page.findChild<QPushButton*>("HostIP_tefxButton")->click();
        EXPECT_TRUE(login.isVisible());
        EXPECT_EQ(login.findChild<QTabWidget*>("Login_TePageControl")->currentIndex(), 1);
    }
    // The switch's state is kept for the next start.
    CoreStart again(home.path());
    EXPECT_TRUE(again.ctx.Modules.Core.Main_Form->ConsoleControls().ConsoleSwitch->isChecked());
    EXPECT_FALSE(again.ctx.Modules.Core.Main_Form->ConsolePanel()->isHidden());
}

}  // namespace
