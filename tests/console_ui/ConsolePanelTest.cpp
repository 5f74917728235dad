// The assembled console against the simulated exchange: a login from the login window fills the
// status page, and the host button reopens the login window on the address used.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <memory>

#include "console/ConsoleFakes.h"
#include "console/ConsoleMsgs.h"
#include "console/ui/ConsolePanel.h"
#include "console/ui/DialBox.h"
#include "console/ui/LoginForm.h"
#include "console/ui/PhonePanelWidget.h"
#include "console/ui/StatusPage.h"
#include "fakepbx/FakeConsolePbx.h"
#include "pbx/MsgHead.h"
#include "platform/Clock.h"
#include "platform/ScriptedPrompter.h"
#include "support/FreePort.h"
#include "support/WaitUntil.h"

using namespace core;
using namespace platform;

namespace {

using namespace console;
using namespace testsupport;

TEST(ConsolePanelTest, LoginWindowLogsInAndTheStatusPageFills) {
    QTemporaryDir dir;
    fakepbx::FakeConsolePbx pbx;
    ASSERT_TRUE(pbx.Listen());
    pbx.SetLoginReply("1000", 5);
    pbx.SetExtensionItems(
        {pbx::FrameMessage(BuildExtensionItem(5, {1, 2, 1, 1, "8003", "", 0, 0}))});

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
    ASSERT_TRUE(WaitUntil([&] { return panel.StatusPage().PanelWidget(2) != nullptr; }));
    ASSERT_TRUE(WaitUntil(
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

namespace {

// A console panel with recording sinks, its settings in `host` (set before Make()).
struct PanelRig {
    QTemporaryDir dir;
    THostParam host;
    TStateColors colors = InitialStateColors();
    test::RecordingConRecords records;
    ScriptedPrompter prompter;
    RecordingNotifier notifier;
    FakeClock clock;
    NullLogSink log;
    std::unique_ptr<TConsolePanel> panel;

    TConsolePanel& Make() {
        TConsolePanelOptions options;
        options.LayoutFile = dir.filePath("PhonePanels.xml");
        panel = std::make_unique<TConsolePanel>(host, colors, records, prompter, notifier, clock,
                                                log, options);
        return *panel;
    }
};

// A key typed as the operator types it: press and release go to the widget that has the focus,
// through the application (its event filters and the propagation to the parents).
void Type(Qt::Key key, const QString& text = {}) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(focus, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(focus, &release);
    QCoreApplication::processEvents();
}

TEST(ConsolePanelTest, EnterTypedIntoTheFocusedDialBoxDials) {
    PanelRig rig;
    TConsolePanel& panel = rig.Make();
    TNetPhoneSysParam& state = panel.Console().state;
    state.ID = 3;
    state.PhoneState = uint8_t(pbx::PhoneState::Idle);
    QComboBox* box = panel.DialBox().Box();
    panel.show();
    panel.activateWindow();
    QApplication::setActiveWindow(&panel);
    box->setFocus();
    QCoreApplication::processEvents();
    ASSERT_TRUE(box->hasFocus());
    for (const QChar c : QStringLiteral("8002"))
        Type(Qt::Key(Qt::Key_0 + c.digitValue()), QString(c));
    EXPECT_EQ(box->currentText(), "8002");  // the keys reached the box
    EXPECT_TRUE(state.PendingDial.isEmpty());
    Type(Qt::Key_Return, QStringLiteral("\r"));
    EXPECT_EQ(state.PendingDial, "8002");
    ASSERT_EQ(box->count(), 1);
    EXPECT_EQ(box->itemText(0), "8002");
    // The keypad's Enter dials too.
    box->setCurrentText("8003");
    Type(Qt::Key_Enter, QStringLiteral("\r"));
    EXPECT_EQ(state.PendingDial, "8003");
}

// The dial box: Enter and the buttons dial the selection or the whole text, the list keeps what
// was dialled once on top, "转移" takes its text; the display-style menu sets the setting.
TEST(ConsolePanelTest, DialBoxDialsKeepsItsHistoryAndFeedsTransfer) {
    PanelRig rig;
    THostParam& host = rig.host;
    host.OutNo = "9";
    TConsolePanel& panel = rig.Make();
    TNetPhoneSysParam& state = panel.Console().state;
    TDialBox& dial = panel.DialBox();
    QComboBox* box = dial.Box();

    // No session: nothing is sent, but the list still records the number.
    box->setCurrentText("8002");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(box->lineEdit(), &enter);
    ASSERT_EQ(box->count(), 1);
    EXPECT_EQ(box->itemText(0), "8002");
    EXPECT_TRUE(state.PendingDial.isEmpty());

    // Idle with a session: the digits wait for the handset.
    state.ID = 3;
    state.PhoneState = uint8_t(pbx::PhoneState::Idle);
    box->setCurrentText("8002");
    panel.findChild<QPushButton*>("dial_TeButton")->click();
    EXPECT_EQ(state.PendingDial, "8002");
    EXPECT_EQ(box->count(), 1);  // the same number stands once
    // A selected part is what is dialled; a different number goes on top.
    box->setCurrentText("call 8005 now");
    box->lineEdit()->setSelection(5, 4);
    panel.findChild<QToolButton*>("tefxSpeedButton1")->click();
    EXPECT_EQ(state.PendingDial, "8005");
    EXPECT_EQ(box->itemText(0), "8005");
    EXPECT_EQ(box->count(), 2);

    // "转移" takes the box's text.
    box->setCurrentText("8007");
    EXPECT_EQ(dial.Text(), "8007");

    auto* style = panel.findChild<QMenu*>("IncomStyle_PopupMenu");
    ASSERT_NE(style, nullptr);
    for (QAction* a : style->actions())
        if (a->objectName() == "N17") a->trigger();
    EXPECT_EQ(host.IncomStyle, 1);
    for (QAction* a : style->actions()) {
        if (a->objectName() == "N16") {
            EXPECT_FALSE(a->isChecked());
            a->trigger();
        }
    }
    EXPECT_EQ(host.IncomStyle, 0);
}

TEST(ConsolePanelTest, LoginToAnUnreachableExchangeSaysSoOnce) {
    PanelRig rig;
    const uint16_t closedPort = FreePort(SOCK_STREAM);  // reserved, nobody listens
    ASSERT_NE(closedPort, 0);
    rig.host.HostPort = QString::number(closedPort);
    rig.host.TelNo = "8001";
    TConsolePanel& panel = rig.Make();
    RecordingNotifier& notifier = rig.notifier;
    panel.Console().link.SetConnectTimeoutMs(5000);
    panel.LoginForm().show();
    panel.LoginForm().Login();
    int failed = 0, writes = 0;
    for (const auto& b : notifier.Balloons()) {
        failed += b.text == QStringLiteral("主机连接失败！") ? 1 : 0;
        writes += b.text == QStringLiteral("网络连接异常,请重新登录！") ? 1 : 0;
    }
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(writes, 0);
}

}  // namespace
