// The assembled console against the simulated exchange: a login from the login window fills the
// status page, and the host button reopens the login window on the address used.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include "console/ConsoleFakes.h"
#include "console/ConsoleMsgs.h"
#include "console/ui/ConsolePanel.h"
#include "console/ui/LoginForm.h"
#include "console/ui/PhonePanelWidget.h"
#include "console/ui/StatusPage.h"
#include "fakepbx/EventWait.h"
#include "fakepbx/FakeConsolePbx.h"
#include "pbx/MsgHead.h"
#include "platform/Clock.h"
#include "platform/ScriptedPrompter.h"

namespace {

using namespace console;

TEST(ConsolePanelTest, LoginWindowLogsInAndTheStatusPageFills) {
    QTemporaryDir dir;
    fakepbx::FakeConsolePbx pbx;
    ASSERT_TRUE(pbx.Listen());
    pbx.SetLoginReply("1000", 5);
    pbx.SetExtensionItems({pbx::FrameMessage(BuildExtensionItem(5, {1, 2, 1, 1, "8003", "", 0, 0}))});

    THostParam host;
    host.HostPort = QString::number(pbx.Port());
    host.TelNo = "8001";
    TStateColors colors = InitialStateColors();
    test::RecordingConRecords records;
    ScriptedPrompter prompter;
    RecordingNotifier notifier;
    FakeClock clock;
    NullLogSink log;
    int saves = 0;
    TConsolePanelOptions options;
    options.LayoutFile = dir.filePath("PhonePanels.xml");
    options.ErrorGlyphFile = dir.filePath("lstrunk_error.bmp");
    options.Title = "T";
    options.SaveSettings = [&saves] { ++saves; };
    TConsolePanel panel(host, colors, records, prompter, notifier, clock, log, options);

    TLoginForm& login = panel.LoginForm();
    login.show();
    login.findChild<QLineEdit*>("Pwd_TeMaskEdit")->setText("pw");
    login.findChild<QPushButton*>("Login_TeButton")->click();
    EXPECT_EQ(saves, 1);
    ASSERT_TRUE(fakepbx::WaitUntil([&] { return panel.StatusPage().PanelWidget(2) != nullptr; }));
    ASSERT_TRUE(fakepbx::WaitUntil(
        [&] { return panel.StatusPage().PanelWidget(2)->NumberLabel()->text() == "[8003]"; }));
    ASSERT_EQ(pbx.Logins().size(), 1u);
    EXPECT_EQ(pbx.Logins()[0].UserName, "8001");
    EXPECT_EQ(panel.Console().state.ID, 5);

    auto* hostButton = panel.StatusPage().findChild<QPushButton*>("HostIP_tefxButton");
    EXPECT_EQ(hostButton->text(), QStringLiteral("主机IP:127.0.0.1"));
    login.close();
    hostButton->click();
    EXPECT_TRUE(login.isVisible());
    EXPECT_EQ(login.LoginMode(), 1);
    EXPECT_EQ(login.findChild<QLineEdit*>("HostIP_TeMaskEdit")->text(), "127.0.0.1");
}

}  // namespace
