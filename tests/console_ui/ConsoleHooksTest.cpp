// The console panel's hooks reach the main window, the contact book and the call log: a login fills
// the status notice, the caption and the call log; an incoming caller is located and shown; the
// contact book's call and SMS requests reach the dial command and the SMS window.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>

#include "console/ConsoleDbFixture.h"
#include "console/ConsoleFakes.h"
#include "console/ui/CallLogPage.h"
#include "console/ui/ConsolePanel.h"
#include "console/ui/ContactBookPages.h"
#include "console/ui/ContactPage.h"
#include "console/ui/ContactResultPage.h"
#include "console/ui/GsmForm.h"
#include "console/ui/LoginForm.h"
#include "fakepbx/FakeConsolePbx.h"
#include "platform/Clock.h"
#include "platform/RecordingLogSink.h"
#include "platform/ScriptedPrompter.h"
#include "support/WaitUntil.h"

using namespace console;
using namespace core;
using namespace platform;

namespace {

using namespace console;
using namespace testsupport;

class ConsoleHooksTest : public ConsoleDbTest {
  protected:
    void SetUp() override {
        ConsoleDbTest::SetUp();
        if (HasFatalFailure()) return;
        options_.LayoutFile = dir_.filePath(QStringLiteral("PhonePanels.xml"));
        options_.ErrorGlyphFile = dir_.filePath(QStringLiteral("lstrunk_error.bmp"));
        options_.Title = QStringLiteral("T");
        options_.ShowStatus = [this](const QString& text, int flag) {
            notices_.push_back(QStringLiteral("%1|%2").arg(text).arg(flag));
        };
        options_.SetMainCaption = [this](const QString& caption) { caption_ = caption; };
        options_.ShowMainWindow = [this] { ++mainShown_; };
        book_ = std::make_unique<TContactBookPages>(db_, prompter_, clock_, log_);
        panel_ = std::make_unique<TConsolePanel>(host_, colors_, records_, prompter_, notifier_,
                                                 clock_, log_, options_);
        panel_->AttachContactBook(*book_);
    }
    void TearDown() override { panel_.reset(); }  // the panel goes before the book it shows

    RecordingLogSink log_;
    ScriptedPrompter prompter_;
    RecordingNotifier notifier_;
    FakeClock clock_{QDateTime(QDate(2026, 6, 15), QTime(10, 0, 0))};
    THostParam host_;
    TStateColors colors_ = InitialStateColors();
    test::RecordingConRecords records_;
    TConsolePanelOptions options_;
    QStringList notices_;
    QString caption_;
    int mainShown_ = 0;
    std::unique_ptr<TContactBookPages> book_;
    std::unique_ptr<TConsolePanel> panel_;
};

TEST_F(ConsoleHooksTest, LoginGivesTheNoticeTheCaptionAndTheCallLog) {
    fakepbx::FakeConsolePbx pbx;
    ASSERT_TRUE(pbx.Listen());
    pbx.SetLoginReply("1000", 5);
    ASSERT_TRUE(book_->CallLog().Add(QStringLiteral("8009"), 1).Ok());  // written before the login
    EXPECT_EQ(book_->CallLogPage()->List(TCallLogPage::kMissed)->count(), 0);

    host_.HostPort = QString::number(pbx.Port());
    host_.TelNo = QStringLiteral("8001");
    TLoginForm& login = panel_->LoginForm();
    login.show();
    login.findChild<QLineEdit*>("Pwd_TeMaskEdit")->setText("pw");
    login.findChild<QPushButton*>("Login_TeButton")->click();
    ASSERT_TRUE(WaitUntil([&] { return panel_->Console().state.LoggedIn == 1; }));

    EXPECT_TRUE(notices_.contains(QStringLiteral("主机连接成功！|0")));
    EXPECT_TRUE(notices_.contains(QStringLiteral("8001 登录成功|0")));
    EXPECT_EQ(caption_, QStringLiteral("T ->>本机号码:8001"));
    EXPECT_EQ(book_->CallLogPage()->List(TCallLogPage::kMissed)->count(), 1);

    // A contact's "呼叫..." while the handset is off hook dials at once, with its notice.
    panel_->Console().state.PhoneState = static_cast<uint8_t>(pbx::PhoneState::Dialing);
    emit book_->DialRequested(QStringLiteral("8002"));
    EXPECT_EQ(notices_.last(), QStringLiteral("正在拨号 8002|0"));
}

TEST_F(ConsoleHooksTest, IncomingCallerIsLocatedAndItsPageComesUp) {
    TContactPage& page = *book_->ContactPage();
    page.Field("Name")->setText(QStringLiteral("王五"));
    page.Field("phone1")->setText(QStringLiteral("8005"));
    page.Field("Company")->setText(QStringLiteral("公司"));
    page.Save();

    IConsoleView& view = *panel_;
    view.LocateMaininfo(QStringLiteral("Phone1"), QStringLiteral("8005"));
    EXPECT_EQ(view.CallerName(), QStringLiteral("王五"));
    EXPECT_EQ(view.CallerCompany(), QStringLiteral("公司"));

    QTabWidget* tabs = panel_->PageControl();
    const int callerTab = tabs->indexOf(book_->CallerPage());
    ASSERT_GE(callerTab, 0);
    EXPECT_FALSE(tabs->isTabVisible(callerTab));  // not offered as a tab until a call comes
    view.ShowMainWindow();
    view.ShowCallerPage();
    EXPECT_EQ(mainShown_, 1);
    EXPECT_EQ(tabs->currentWidget(), book_->CallerPage());
    EXPECT_TRUE(tabs->isTabVisible(callerTab));

    // A search brings the result page forward; "发送短信" opens the SMS window on the number.
    book_->FindMaininfoByName(QStringLiteral("王"));
    EXPECT_EQ(tabs->currentWidget(), book_->ResultPage());
    emit book_->SmsRequested(QStringLiteral("13900000000"));
    EXPECT_TRUE(panel_->GsmForm().isVisible());
    EXPECT_EQ(panel_->GsmForm().Fields().Dest, QStringLiteral("13900000000"));
    panel_->GsmForm().close();
}

}  // namespace
