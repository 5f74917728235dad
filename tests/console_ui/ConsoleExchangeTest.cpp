// The console's windows against the simulated exchange on loopback: the login loads the saved
// layout and walks the extension list into painted panels; an SMS goes out in its two steps; the
// phone-user information reaches its window.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include "console/Console.h"
#include "console/ConsoleFakes.h"
#include "console/ConsoleMsgs.h"
#include "console/SmsSession.h"
#include "console/ui/PhonePanelWidget.h"
#include "console/ui/StatusPage.h"
#include "console/ui/UserInfoForm.h"
#include "fakepbx/FakeConsolePbx.h"
#include "pbx/MsgHead.h"
#include "platform/Clock.h"
#include "platform/ScriptedPrompter.h"
#include "support/WaitUntil.h"

using namespace core;
using namespace platform;

namespace {

using namespace console;
using testsupport::WaitUntil;

// The main window's part: hands the console's calls to the windows under test.
class WindowsView : public test::RecordingView {
  public:
    // The three windows are wired in after construction but before Connect, so they must be set
    // before the first console callback arrives.
    TStatusPage* page = nullptr;
    TSmsSession* sms = nullptr;
    TUserInfoForm* info = nullptr;
    void LoadPanelsAndRefresh() override { page->LoadPanelsAndRefresh(); }
    void ApplyConsoleRights(uint16_t rights) override { page->ApplyConsoleRights(rights); }
    void OnSmsStatus(const QByteArray& msg) override { sms->OnStatus(msg); }
    void OnUserInfo(const QByteArray& msg) override { info->ShowMessage(msg); }
};

// Scans every message the simulated exchange has received. It matches on the type, read as a
// 16-bit value at offset 6, and on the code byte at offset 12; for example, Sent(pbx, Sms, 1)
// turns true once an SMS message carrying code 1 has come in.
bool Sent(const fakepbx::FakeConsolePbx& pbx, pbx::MsgType type, uint8_t code) {
    for (const QByteArray& m : pbx.Received())
        if (pbx::ReadI16(m, 6) == int16_t(type) && uint8_t(m[12]) == code) return true;
    return false;
}

// Builds a zero-filled message of `size` bytes, with a head carrying the magic, the type, the id
// and the size; the caller writes the body after the head.
QByteArray ToConsole(pbx::MsgType type, int size, int16_t id) {
    QByteArray msg(size, '\0');
    pbx::TMsgHead{pbx::kMsgMagic, 0, int16_t(type), id, int16_t(size)}.Write(msg);
    return msg;
}

TEST(ConsoleExchangeTest, LoginWalkSmsAndUserInformation) {
    // The layout file is written before the page is built, so the page finds the saved order of
    // panels 4 and 9 when it loads.
    QTemporaryDir dir;
    const QString layout = dir.filePath("PhonePanels.xml");
    {
        QFile f(layout);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(
            "<?xml version=\"1.0\" encoding=\"GB2312\"?><PhonePanels><PhonePanelsGrp1 "
            "name=\"Normal\">"
            "<PhonePanel ID=\"4\"/><PhonePanel ID=\"9\"/></PhonePanelsGrp1></PhonePanels>");
    }
    fakepbx::FakeConsolePbx pbx;
    ASSERT_TRUE(pbx.Listen());
    // The login reply gives the session ID 5, which the messages built below carry as their id.
    // The two framed extension items become the panels the asserts below expect: "8001" at 0 and
    // "T1" at 4.
    pbx.SetLoginReply("1000", 5);
    pbx.SetExtensionItems(
        {pbx::FrameMessage(BuildExtensionItem(5, {1, 0, 1, 7, "8001", "Ann", 2, 1})),
         pbx::FrameMessage(BuildExtensionItem(5, {1, 4, 5, 1, "T1", "", 0, 0}))});

    THostParam host;
    TStateColors colors = InitialStateColors();
    RecordingNotifier notifier;
    ScriptedPrompter prompter;
    NullLogSink log;
    FakeClock clock;
    test::RecordingConRecords records;
    WindowsView view;
    TStatusPage page(colors, notifier, log, layout, dir.filePath("image/lstrunk_error.bmp"));
    TConsole console(host, view, page, records, prompter, notifier, clock, log);
    // Attach takes the console's port manager and call list, so it can only run after the console
    // exists.
    page.Attach(console.portManager, console.calls);
    TSmsSession sms(console.link, console.state, notifier, prompter);
    TUserInfoForm info;
    view.page = &page;
    view.sms = &sms;
    view.info = &info;

    // Replies arrive through the event loop, so each later check waits in WaitUntil rather than
    // reading the state at once.
    ASSERT_TRUE(console.link.Connect("127.0.0.1", QString::number(pbx.Port())));
    ASSERT_TRUE(console.link.SendLogin("8001", "pw"));
    // The saved order comes first; 9 is no longer on the exchange and is pruned.
    ASSERT_TRUE(WaitUntil([&] { return page.Panels().Order() == QList<int>({4, 0}); }));
    ASSERT_TRUE(WaitUntil([&] { return page.PanelWidget(0)->NumberLabel()->text() == "[8001]"; }));
    EXPECT_EQ(page.PanelWidget(4)->NumberLabel()->text(), QStringLiteral("中继[T1]"));
    EXPECT_TRUE(page.Panels().Loaded());

    // SMS: the request, the exchange's go-ahead, the text, the exchange's "sent".
    sms.SetFieldsSource([] { return TSmsFields{"13800001111", "hello", "", ""}; });
    sms.UpdateBudget({"13800001111", "hello", "", ""});
    ASSERT_EQ(sms.Request({"13800001111", "hello", "", ""}), TSmsSession::RequestResult::Started);
    ASSERT_TRUE(WaitUntil([&] { return Sent(pbx, pbx::MsgType::Sms, 1); }));
    // The go-ahead is a 16-byte SMS message with code 3 at offset 12 and 77 written at offset 14.
    // Receiving it makes the session send its second step, code 2.
    QByteArray ready = ToConsole(pbx::MsgType::Sms, 16, 5);
    ready[12] = 3;
    pbx::WriteU16(ready, 14, 77);
    pbx.SendBytes(pbx::FrameMessage(ready));
    ASSERT_TRUE(WaitUntil([&] { return Sent(pbx, pbx::MsgType::Sms, 2); }));
    // The "sent" reply reuses the go-ahead with code 4. It ends the session, so SmsBusy returns to
    // 0 and a success balloon is shown.
    QByteArray done = ready;
    done[12] = 4;
    pbx.SendBytes(pbx::FrameMessage(done));
    ASSERT_TRUE(WaitUntil([&] { return console.state.SmsBusy == 0; }));
    EXPECT_EQ(notifier.Balloons().back().text, QStringLiteral("发送成功!"));

    // A 124-byte user-information message: the number goes in a 21-byte field at offset 12, 90 at
    // offset 118, and "*51" in a 4-byte field at offset 120. The form shows the 90 as the maximum
    // call time in minutes.
    QByteArray user = ToConsole(pbx::MsgType::UserInfo, 124, 5);
    pbx::WriteText(user, 12, 21, "8001");
    pbx::WriteU16(user, 118, 90);
    pbx::WriteText(user, 120, 4, "*51");
    pbx.SendBytes(pbx::FrameMessage(user));
    ASSERT_TRUE(WaitUntil([&] { return info.isVisible(); }));
    EXPECT_TRUE(info.findChild<QPlainTextEdit*>("UserInfo_TeMemo")
                    ->toPlainText()
                    .contains(QStringLiteral("最大通话时间:90分钟")));
}

}  // namespace
