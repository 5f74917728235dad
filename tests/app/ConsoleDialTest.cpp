// The console's dial box as the operator uses it in the real main window, logged in against the
// simulated exchange: a number typed in is dialled or the status bar says at once why not.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>

#include "ConsoleWindows.h"
#include "CoreStart.h"
#include "console/ConsoleFakes.h"
#include "console/ConsoleMsgs.h"
#include "console/ui/ConsolePanel.h"
#include "console/ui/DialBox.h"
#include "console/ui/LoginForm.h"
#include "core/ui/MainForm.h"
#include "fakepbx/FakeConsolePbx.h"
#include "pbx/MsgHead.h"
#include "support/WaitUntil.h"

using namespace console;
using namespace core;

namespace {

using testsupport::WaitUntil;

constexpr int16_t kSession = 7;

// The dial messages the exchange received, as their digits.
QStringList DialledNumbers(const fakepbx::FakeConsolePbx& pbx) {
    static const char kChars[] = "?1234567890*#";
    QStringList out;
    for (const QByteArray& m : pbx.Received()) {
        if (pbx::ReadI16(m, 6) != int16_t(pbx::MsgType::DialDigits)) continue;
        QString digits;
        for (int i = 0; i < uint8_t(m[12]); ++i)
            digits += QChar::fromLatin1(kChars[uint8_t(m[13 + i])]);
        out << digits;
    }
    return out;
}

void ReportPhone(fakepbx::FakeConsolePbx& pbx, pbx::PhoneState s) {
    pbx.SendBytes(pbx::FrameMessage(BuildPhoneState(kSession, {uint8_t(s), 0, "", "", 0, 0})));
}

TEST(ConsoleDialTest, TheDialBoxDialsOrTheStatusBarSaysWhyNot) {
    App();
    QTemporaryDir home;
    fakepbx::FakeConsolePbx pbx;
    ASSERT_TRUE(pbx.Listen());
    pbx.SetLoginReply("1000", kSession);
    ASSERT_TRUE(WriteConsoleSettings(home.path(), pbx.Port(), true));
    CoreStart start(home.path());
    TMain_Form& form = *start.ctx.Modules.Core.Main_Form;
    TConsolePanel* panel = ConsoleOf(form);
    ASSERT_NE(panel, nullptr);
    test::FakeTickTimer ticks;  // the handset's five seconds, ticked by the test
    panel->Console().calls.SetTickTimer(ticks);
    form.show();

    ASSERT_TRUE(LogInFromTheLoginWindow(form, kSession));
    TNetPhoneSysParam& state = panel->Console().state;
    // Right after the login the phone stands in state 0 until the exchange reports another.
    ASSERT_EQ(state.PhoneState, uint8_t(pbx::PhoneState::OutOfService));

    auto* statusLabel = form.statusBar()->findChild<QLabel*>("StatusBar_ConsoleState");
    ASSERT_NE(statusLabel, nullptr);
    auto shown = [&](const QString& text) {
        // In the status bar, and whole once the bar has laid itself out again.
        QCoreApplication::processEvents();
        EXPECT_EQ(form.ConsoleStatusShown(), text);
        EXPECT_TRUE(statusLabel->isVisible());
        EXPECT_GE(statusLabel->contentsRect().width(),
                  statusLabel->fontMetrics().horizontalAdvance(text))
            << text.toStdString();
    };

    // State 0, Enter: the number waits for the handset, and the operator is told so.
    QComboBox* box = panel->DialBox().Box();
    box->setCurrentText("8003");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(box->lineEdit(), &enter);
    shown(QStringLiteral("请在5秒内摘机,摘机后自动拨打 8003"));
    ASSERT_TRUE(ticks.Tick());
    ReportPhone(pbx, pbx::PhoneState::Dialing);  // the handset is lifted
    ASSERT_TRUE(WaitUntil([&] { return !DialledNumbers(pbx).isEmpty(); }));
    EXPECT_EQ(DialledNumbers(pbx), QStringList{"8003"});
    shown(QStringLiteral("正在拨号 8003"));

    // Idle, "拨号", the handset not lifted: the number is dropped, and the operator told why and
    // what to do.
    ReportPhone(pbx, pbx::PhoneState::Idle);
    ASSERT_TRUE(WaitUntil([&] { return state.PhoneState == uint8_t(pbx::PhoneState::Idle); }));
    box->setCurrentText("8004");
    panel->findChild<QPushButton*>("dial_TeButton")->click();
    shown(QStringLiteral("请在5秒内摘机,摘机后自动拨打 8004"));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(ticks.Tick());
    shown(QStringLiteral("8004 未拨出:5秒内未摘机,请摘机后重新拨号"));
    ReportPhone(pbx, pbx::PhoneState::Dialing);
    ASSERT_TRUE(WaitUntil([&] { return state.PhoneState == uint8_t(pbx::PhoneState::Dialing); }));
    // A key sent after the report arrives behind anything the report made the console send.
    panel->Console().calls.SendNetPhoneKey(pbx::kKeyCancel);
    ASSERT_TRUE(WaitUntil([&] {
        const QByteArray& last = pbx.Received().back();
        return pbx::ReadI16(last, 6) == int16_t(pbx::MsgType::Key) &&
               uint8_t(last[12]) == pbx::kKeyCancel;
    }));
    EXPECT_EQ(DialledNumbers(pbx), QStringList{"8003"});

    // In a call: nothing is sent, and the status bar says why.
    ReportPhone(pbx, pbx::PhoneState::Connected);
    ASSERT_TRUE(WaitUntil([&] { return state.PhoneState == uint8_t(pbx::PhoneState::Connected); }));
    box->setCurrentText("8005");
    panel->findChild<QToolButton*>("tefxSpeedButton1")->click();
    shown(QStringLiteral("8005 未拨出:话机正在通话,请挂机后再拨号"));
}

}  // namespace
