// The console link against the simulated exchange on loopback: connect, login, session, heartbeat
// watchdog, disconnects and failed writes, and a whole extension walk after the login.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <algorithm>
#include <functional>

#include "ConsoleFakes.h"
#include "console/Console.h"
#include "fakepbx/FakeConsolePbx.h"
#include "pbx/MsgHead.h"
#include "platform/RecordingLogSink.h"
#include "platform/ScriptedPrompter.h"
#include "support/FreePort.h"
#include "support/WaitUntil.h"

using namespace core;
using namespace platform;

using namespace console;
using namespace console::test;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// Starts the extension walk when the console asks the view to load its panels. console must be set
// before the login reply arrives.
struct WalkingView : RecordingView {
    TConsole* console = nullptr;
    void LoadPanelsAndRefresh() override {
        RecordingView::LoadPanelsAndRefresh();
        console->portManager.StartExtensionWalk();
    }
};

// A whole console wired to recording doubles and to a fake exchange on loopback. Members are
// declared before the console that holds references to them.
struct LinkRig {
    THostParam host;
    WalkingView view;
    RecordingPorts ports;
    RecordingConRecords records;
    ScriptedPrompter prompter;
    RecordingNotifier notifier;
    FakeClock clock;
    RecordingLogSink log;
    fakepbx::FakeConsolePbx pbx;
    TConsole console{host, view, ports, records, prompter, notifier, clock, log};

    LinkRig() {
        view.console = &console;
        EXPECT_TRUE(pbx.Listen());
        // A 5 s connect timeout leaves room for a slow loopback connect.
        console.link.SetConnectTimeoutMs(5000);
    }
    QString Port() const { return QString::number(pbx.Port()); }
    bool HasBalloon(const QString& title, const QString& text) const {
        for (const auto& b : notifier.Balloons())
            if (b.title == title && b.text == text) return true;
        return false;
    }
    int CountBalloons(const QString& text) const {
        int n = 0;
        for (const auto& b : notifier.Balloons()) n += b.text == text ? 1 : 0;
        return n;
    }
    // Connect, then send the login, then wait until the login reply sets a session.
    void ConnectAndLogIn() {
        ASSERT_TRUE(console.link.Connect("127.0.0.1", Port()));
        ASSERT_TRUE(console.link.SendLogin("8001", "pw1"));
        ASSERT_TRUE(WaitUntil([&] { return console.state.ID != kNoSession; }));
    }
};

}  // namespace

TEST(ConsoleLinkTest, LoginGivesTheSessionAndTheWalkRunsAgainstTheExchange) {
    LinkRig rig;
    // The exchange offers one extension at index 0 and one trunk at index 4 for session 5, and the
    // login reply grants session 5.
    TExtensionItem ext{1, 0, 1, 2, "8001", "op", 0, 1};
    TExtensionItem trunk{1, 4, 5, 1, "T1", "", 0, 0};
    rig.pbx.SetExtensionItems({BuildExtensionItem(5, ext), BuildExtensionItem(5, trunk)});
    rig.pbx.SetLoginReply("1000", 5);
    rig.ConnectAndLogIn();
    EXPECT_EQ(rig.console.state.Connected, 1);
    EXPECT_TRUE(rig.HasBalloon("登录信息", "主机连接成功！"));
    ASSERT_EQ(rig.pbx.Logins().size(), 1u);
    EXPECT_EQ(rig.pbx.Logins()[0].UserName, "8001");
    EXPECT_EQ(rig.pbx.Logins()[0].ClientKind, "02");
    EXPECT_EQ(rig.console.state.ID, 5);
    EXPECT_TRUE(rig.console.link.PulseWatchOn());

    // Login-done key, then the walk: items 0 and 4, the end, then the class walk.
    ASSERT_TRUE(WaitUntil([&] { return rig.ports.refreshEnabled && rig.ports.prunes == 1; }));
    EXPECT_EQ(rig.ports.portIds, (std::vector<int>{0, 4}));
    ASSERT_TRUE(WaitUntil([&] { return rig.pbx.Received().size() >= 5; }));
    const auto& got = rig.pbx.Received();
    // The first message has type 20 and key byte 0x85. The next three carry 0, 1 and 5 at offset
    // 16, and the fifth has type 36. Every one carries session 5 at offset 8, and every checksum
    // must be right.
    EXPECT_EQ(pbx::ReadI16(got[0], 6), 20);
    EXPECT_EQ(static_cast<uint8_t>(got[0][12]), 0x85);
    EXPECT_EQ(pbx::ReadI16(got[1], 16), 0);
    EXPECT_EQ(pbx::ReadI16(got[2], 16), 1);
    EXPECT_EQ(pbx::ReadI16(got[3], 16), 5);
    EXPECT_EQ(pbx::ReadI16(got[4], 6), 36);
    for (const QByteArray& m : got) EXPECT_EQ(pbx::ReadI16(m, 8), 5);
    EXPECT_EQ(rig.pbx.BadChecksums(), 0);
    // The password must never appear in the log.
    EXPECT_FALSE(rig.log.Contains("pw1"));
}

TEST(ConsoleLinkTest, ConnectFailures) {
    LinkRig rig;
    // "50x3" is not a valid port, so the connect fails without a connecting balloon.
    EXPECT_FALSE(rig.console.link.Connect("127.0.0.1", "50x3"));
    EXPECT_TRUE(rig.HasBalloon("登录信息", "主机连接失败！"));
    EXPECT_FALSE(rig.HasBalloon("登录信息", "正在连接主机..."));
    // A port nobody listens on (reserved for this test process).
    const uint16_t closedPort = FreePort(SOCK_STREAM);
    ASSERT_NE(closedPort, 0);
    const QString port = QString::number(closedPort);
    EXPECT_FALSE(rig.console.link.Connect("127.0.0.1", port));
    EXPECT_EQ(rig.CountBalloons("主机连接失败！"), 2);
    EXPECT_EQ(rig.console.state.Connected, 0);
    // Neither failed try reached the fake exchange.
    EXPECT_EQ(rig.pbx.Connections(), 0);
}

// Disconnect with no socket still clears the connected flag and the session. It puts up two
// balloons whose texts differ only in the final full-width or ASCII exclamation mark, and it sets
// the status line.
TEST(ConsoleLinkTest, DisconnectBeforeAnyConnectStillEndsTheSession) {
    LinkRig rig;
    rig.console.state.ID = 3;
    rig.console.state.Connected = 1;
    rig.console.link.Disconnect();
    EXPECT_EQ(rig.console.state.Connected, 0);
    EXPECT_EQ(rig.console.state.ID, kNoSession);
    EXPECT_TRUE(rig.HasBalloon("信息提示", "主机连接断开！"));
    EXPECT_TRUE(rig.HasBalloon("信息提示", "主机连接断开!"));
    EXPECT_EQ(rig.view.statuses.back().first, "主机连接断开！");
}

// The exchange never replies to the login. The hold key and the walk sent before a session exists
// must not reach it, although the login itself does; Logins and Received are counted separately.
TEST(ConsoleLinkTest, CommandsBeforeTheLoginReplySendNothingButTheLoginGoesOut) {
    LinkRig rig;
    rig.pbx.SetLoginReply("", 5);  // no reply
    ASSERT_TRUE(rig.console.link.Connect("127.0.0.1", rig.Port()));
    rig.console.calls.SendNetPhoneKey(pbx::kKeyHold);
    rig.console.portManager.StartExtensionWalk();
    ASSERT_TRUE(rig.console.link.SendLogin("8001", "pw"));
    ASSERT_TRUE(WaitUntil([&] { return rig.pbx.Logins().size() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(rig.pbx.Received().empty());
    // A 21-character user name does not fit the login message, so it is refused before sending.
    EXPECT_FALSE(rig.console.link.SendLogin(QString(21, '1'), "pw"));  // too long: refused
}

// After the exchange drops the link, the session number is kept. Each of the two commands fails on
// its own and puts up its own balloon.
TEST(ConsoleLinkTest, FailedWriteKeepsTheSessionAndEveryCommandSaysSo) {
    LinkRig rig;
    rig.ConnectAndLogIn();
    rig.pbx.DropLink();
    ASSERT_TRUE(WaitUntil([&] { return rig.console.state.Connected == 0; }));
    rig.console.calls.SendNetPhoneKey(pbx::kKeyHold);
    rig.console.calls.SendNetPhoneKey(pbx::kKeyCancel);
    EXPECT_EQ(rig.CountBalloons("网络连接异常,请重新登录！"), 2);
    EXPECT_EQ(rig.console.state.ID, 5);
}

// The fake exchange sends a heartbeat every 20 ms. The first watchdog tick uses up the pulse from
// the login reply, so the second tick passes only if a real heartbeat has arrived in between.
TEST(ConsoleLinkTest, WatchdogKeepsALiveLinkAndLogsInAgainWhenHeartbeatsStop) {
    LinkRig rig;
    rig.pbx.SetHeartbeatPeriodMs(20);
    rig.ConnectAndLogIn();
    rig.console.link.PulseTick();  // the login reply counts as a pulse
    ASSERT_TRUE(WaitUntil([&] { return rig.console.state.PulseSeen == 1; }));
    rig.console.link.PulseTick();
    EXPECT_FALSE(rig.view.calls.contains("RunLogin"));
    EXPECT_TRUE(rig.console.link.IsConnected());

    // With heartbeats stopped and the pulse flag cleared by hand, the next tick counts the link as
    // lost. It starts the login window, stops the watchdog, drops the session and disconnects.
    rig.pbx.SetHeartbeatPeriodMs(0);
    QCoreApplication::processEvents();
    rig.console.state.PulseSeen = 0;
    rig.console.link.PulseTick();
    EXPECT_TRUE(rig.view.calls.contains("RunLogin"));
    EXPECT_TRUE(rig.HasBalloon("网络", "主机失去连接!"));
    EXPECT_FALSE(rig.console.link.PulseWatchOn());
    EXPECT_EQ(rig.console.state.ID, kNoSession);
    EXPECT_FALSE(rig.console.link.IsConnected());
}

// LogOff clears LoggedIn and stops the watchdog, but it keeps the socket and session 5. Incoming
// phone states are still applied, and the hook command still goes out.
TEST(ConsoleLinkTest, LogOffKeepsTheConnectionAndTheSession) {
    LinkRig rig;
    rig.ConnectAndLogIn();
    rig.console.link.LogOff();
    EXPECT_EQ(rig.console.state.LoggedIn, 0);
    EXPECT_FALSE(rig.console.link.PulseWatchOn());
    EXPECT_EQ(rig.console.state.ID, 5);
    TPhoneStateMsg ringing;
    ringing.state = 2;
    ringing.number = "6001";
    rig.pbx.SendBytes(pbx::FrameMessage(BuildPhoneState(5, ringing)));
    ASSERT_TRUE(WaitUntil([&] { return rig.console.state.PhoneState == 2; }));
    const size_t before = rig.pbx.Received().size();
    rig.console.calls.SendHookCommand(pbx::kCmdOffHook);
    // Other traffic of the link may arrive meanwhile; the hook command must be among it.
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<QByteArray>& got = rig.pbx.Received();
        for (size_t i = before; i < got.size(); ++i)
            if (pbx::ReadI16(got[i], 12) == 0x86) return true;
        return false;
    }));
}

// A view whose login window connects and logs in on every try, counting the tries.
TEST(ConsoleLinkTest, LostLinkIsLoggedInAgainWithABackoffUntilTheExchangeIsBack) {
    // The view's login is the login window's: connect to the exchange and send the login.
    struct ReloginView : WalkingView {
        QString port;
        int logins = 0;
        void RunLogin() override {
            RecordingView::RunLogin();
            ++logins;
            if (console->link.Connect("127.0.0.1", port)) console->link.SendLogin("8001", "pw1");
        }
    };
    THostParam host;
    ReloginView view;
    RecordingPorts ports;
    RecordingConRecords records;
    ScriptedPrompter prompter;
    RecordingNotifier notifier;
    FakeClock clock;
    RecordingLogSink log;
    TConsole console{host, view, ports, records, prompter, notifier, clock, log};
    view.console = &console;
    console.link.SetConnectTimeoutMs(5000);
    // Pauses start at 20 ms and double, so the pause has reached the 80 ms ceiling by the fourth
    // try.
    console.link.SetReloginDelaysMs(20, 80);
    // The exchange is unreachable: a port that nobody listens on, reserved for this test process
    // so that it is still free when the exchange comes back on it.
    const uint16_t port = FreePort(SOCK_STREAM);
    ASSERT_NE(port, 0);
    view.port = QString::number(port);
    // Session 4 is set by hand and the watchdog is started with no heartbeat ever seen, so the
    // first tick finds the link lost and starts the tries.
    console.state.ID = 4;
    console.link.StartPulseWatch();
    console.link.PulseTick();  // no heartbeat: the link is lost
    EXPECT_TRUE(console.link.Relogging());
    ASSERT_TRUE(WaitUntil([&] { return view.logins >= 4; }));
    EXPECT_EQ(console.link.NextReloginDelayMs(), 80);  // doubled up to the longest pause
    EXPECT_TRUE(std::any_of(view.statuses.begin(), view.statuses.end(), [](const auto& s) {
        return s.first.startsWith(QStringLiteral("主机失去连接,"));
    }));

    // The exchange comes back on the same port: the next try logs in and the tries end.
    fakepbx::FakeConsolePbx pbx;
    // The fake exchange listens on the reserved port and grants session 5, so the next try
    // succeeds. After that, 300 ms pass with no further try.
    ASSERT_TRUE(pbx.Listen(QHostAddress::LocalHost, port));
    ASSERT_TRUE(WaitUntil([&] { return console.state.ID == 5; }));
    EXPECT_FALSE(console.link.Relogging());
    EXPECT_TRUE(console.link.PulseWatchOn());
    const int tries = view.logins;
    RunEventsFor(300ms);
    EXPECT_EQ(view.logins, tries);
}

// 10 ms pauses would allow many tries in 200 ms. None happen once LogOff has ended the tries.
TEST(ConsoleLinkTest, LogOffEndsTheLoginTries) {
    LinkRig rig;
    rig.console.link.SetReloginDelaysMs(10, 10);
    rig.console.state.ID = 4;
    rig.console.link.PulseTick();
    ASSERT_TRUE(rig.console.link.Relogging());
    rig.console.link.LogOff();
    EXPECT_FALSE(rig.console.link.Relogging());
    const auto tries = rig.view.calls.count("RunLogin");
    RunEventsFor(200ms);
    EXPECT_EQ(rig.view.calls.count("RunLogin"), tries);
}

// 20 ASCII characters fit in either field. 11 Chinese characters are 22 GBK bytes and do not, so
// the limit counts encoded bytes rather than characters.
TEST(ConsoleLinkTest, TextsTooLongForTheLoginMessageAreRefusedBeforeSending) {
    LinkRig rig;
    ASSERT_TRUE(rig.console.link.Connect("127.0.0.1", rig.Port()));
    EXPECT_TRUE(LoginTextsFit(QString(20, '8'), QString(20, 'p')));
    EXPECT_FALSE(LoginTextsFit(QString(21, '8'), "pw"));
    EXPECT_FALSE(LoginTextsFit("8001", QString(11, QChar(0x5BC6))));  // 22 GBK bytes
    EXPECT_FALSE(rig.console.link.SendLogin(QString(21, '8'), "pw"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(rig.pbx.Logins().empty());
}

// The box's Ask waits for a heartbeat three times and runs the watchdog each time, all inside the
// handling of one message. This shows that heartbeats keep arriving while the box is open.
TEST(ConsoleLinkTest, AMessageBoxLeftOpenDuringAMessageDoesNotDropAHealthyLink) {
    // The operator leaves the service-level box open for three watchdog periods while the
    // exchange goes on sending heartbeats.
    struct SlowOperator : IPrompter {
        TConsole* console = nullptr;
        bool heartbeatsSeen = true;
        BoxAnswer Ask(const QString&, const QString&, BoxIcon, BoxButtons, BoxAnswer a) override {
            for (int i = 0; i < 3; ++i) {
                heartbeatsSeen =
                    WaitUntil([&] { return console->state.PulseSeen == 1; }) && heartbeatsSeen;
                console->link.PulseTick();
            }
            return a;
        }
    };
    THostParam host;
    WalkingView view;
    RecordingPorts ports;
    RecordingConRecords records;
    SlowOperator prompter;
    RecordingNotifier notifier;
    FakeClock clock;
    RecordingLogSink log;
    fakepbx::FakeConsolePbx pbx;
    ASSERT_TRUE(pbx.Listen());
    pbx.SetHeartbeatPeriodMs(20);
    TConsole console{host, view, ports, records, prompter, notifier, clock, log};
    view.console = &console;
    prompter.console = &console;
    ASSERT_TRUE(console.link.Connect("127.0.0.1", QString::number(pbx.Port())));
    ASSERT_TRUE(console.link.SendLogin("8001", "pw1"));
    ASSERT_TRUE(WaitUntil([&] { return console.state.ID == 5; }));
    // A marked service-level reply makes the console open the box. The log line with "类型:22" shows
    // that its handling has finished.
    pbx.SendBytes(pbx::FrameMessage(
        BuildMarkedReply(pbx::MsgType::ServiceLevel, 5, 1, 2, QByteArray("000000"))));
    ASSERT_TRUE(WaitUntil([&] { return log.Contains(QStringLiteral("类型:22")); }));
    // Every one of the three ticks found a heartbeat, so the link, its session and the login all
    // survive.
    EXPECT_TRUE(prompter.heartbeatsSeen);
    EXPECT_FALSE(view.calls.contains("RunLogin"));
    EXPECT_TRUE(console.link.IsConnected());
    EXPECT_EQ(console.state.ID, 5);
}
