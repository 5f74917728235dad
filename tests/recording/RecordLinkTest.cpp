// The recording link against the simulated exchange on a free port with millisecond periods:
// login answers, supervision and reconnection, cut streams, and calls finished by a dropped link.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "RecordingFakes.h"
#include "fakepbx/FakePbx.h"
#include "pbx/LoginMsg.h"
#include "platform/Clock.h"
#include "recording/ArrivalClock.h"
#include "recording/RecordLink.h"
#include "support/FreePort.h"
#include "support/WaitUntil.h"

using namespace platform;
using namespace recording;

using fakepbx::FakeCall;
using fakepbx::FakePbx;
using pbx::RecordSubType;
using testsupport::FreePort;
using testsupport::PollUntil;
using testsupport::RunEventsFor;
using testsupport::WaitUntil;
using namespace std::chrono_literals;

namespace {

FakeCall Call(int ch, int io, const QByteArray& tel1, const QByteArray& tel2) {
    FakeCall c;
    c.channel = ch;
    c.ioFlag = io;
    c.telNo1 = tel1;
    c.telNo2 = tel2;
    c.At(QDateTime(QDate(2024, 1, 5), QTime(9, 30, 15)));
    return c;
}

// The clock of the grace periods, set by hand. It counts how often the link has looked at it, so
// that a test can wait until a grace check has seen the time it set. Main thread only.
class GraceClock final : public IClock {
  public:
    QDateTime Now() const override { return {}; }
    qint64 MonotonicMs() const override {
        ++reads_;
        return ms_;
    }
    void AdvanceMs(qint64 ms) { ms_ += ms; }
    int Reads() const { return reads_; }

  private:
    qint64 ms_ = 1000000;
    mutable int reads_ = 0;
};

class RecordLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        ASSERT_TRUE(pbx.Listen());
        TRecordCtrlParams p;
        p.voiceFileRoot = tmp.path() + "/voiceFile";
        proc = std::make_unique<TProcessRecordMsg>(p, clock, log, voice, sink);
    }
    // Supervision slow enough not to interfere unless a test wants it.
    void MakeLink(int pulseMs = 3000, int autoLoginMs = 30, int graceMs = 60000, quint16 port = 0) {
        TRecordLinkParams lp;
        lp.hostIP = "127.0.0.1";
        lp.portText = QString::number(port ? port : pbx.Port());
        lp.graceMs = graceMs;
        lp.userName = QString::fromUtf8("录音");
        lp.password = "secret";
        lp.pulseMs = pulseMs;
        lp.autoLoginMs = autoLoginMs;
        lp.linkUpDelayMs = 5;
        lp.connectTimeoutMs = 5000;
        lp.loginReplyMs = loginReplyMs;
        link = std::make_unique<TRecordLink>(lp, *proc, acceptVoice, notifier, log);
        link->SetGraceClock(graceClock);
    }
    void StartAndLogIn() {
        link->ToggleRecordService();
        ASSERT_TRUE(WaitUntil([&] { return link->ServiceState() == 1; }));
    }

    // A call starts on the logged-in link, then the exchange drops the link and takes it back.
    void RecordThroughADrop(const FakeCall& call) {
        pbx.SendStart(call);
        ASSERT_TRUE(WaitUntil([&] { return proc->Channel(call.channel).Recording; }));
        const size_t logins = pbx.Logins().size();
        pbx.DropLink();
        ASSERT_TRUE(WaitUntil(
            [&] { return pbx.Logins().size() > logins && link->Status() == LinkStatus::Up; }));
    }

    // Moves the grace periods' clock on and waits until the link's next grace check has seen it.
    bool AdvanceGraceClock(qint64 ms) {
        graceClock.AdvanceMs(ms);
        const int reads = graceClock.Reads();
        return WaitUntil([&] { return graceClock.Reads() > reads; });
    }

    QTemporaryDir tmp;
    FakePbx pbx;
    GraceClock graceClock;
    FakeClock clock{QDateTime(QDate(2024, 1, 5), QTime(9, 31, 0))};
    CaptureLog log;
    FakeNotifier notifier;
    FakeVoiceRecorder voice;
    FakeRecordSink sink;
    std::unique_ptr<TProcessRecordMsg> proc;
    std::atomic<bool> acceptVoice{false};
    std::unique_ptr<TRecordLink> link;
    int loginReplyMs = 5000;
};

}  // namespace

TEST_F(RecordLinkTest, LoginAcceptedRunsTheServiceAndTheButtonStopsIt) {
    MakeLink();
    std::vector<QString> captions;
    QObject::connect(link.get(), &TRecordLink::ServiceStateChanged,
                     [&](int, const QString& caption) { captions.push_back(caption); });
    EXPECT_EQ(link->StartButtonCaption(), "启动录音");
    StartAndLogIn();
    EXPECT_EQ(link->StartButtonCaption(), "停止录音");
    EXPECT_TRUE(link->AcceptVoice());
    EXPECT_FALSE(link->AutoLoginArmed());
    ASSERT_EQ(pbx.Logins().size(), 1u);
    EXPECT_EQ(pbx.Logins()[0].UserName, QByteArray("\xC2\xBC\xD2\xF4"));  // GBK on the wire
    EXPECT_EQ(pbx.Logins()[0].Password, "secret");
    EXPECT_EQ(pbx.Logins()[0].ClientKind, "08");
    EXPECT_EQ(pbx.BadChecksums(), 0);
    EXPECT_EQ(notifier.Count("正在连接至PBX->127.0.0.1"), 1);
    EXPECT_EQ(notifier.Count("连接至PBX->127.0.0.1 成功！"), 1);
    EXPECT_EQ(notifier.Count("服务器启动成功！"), 1);
    EXPECT_EQ(notifier.balloons.back().title, "录音服务器");
    for (const QString& line : log.lines)
        EXPECT_FALSE(line.contains("secret")) << line.toStdString();

    link->ToggleRecordService();
    EXPECT_EQ(link->ServiceState(), 0);
    EXPECT_EQ(link->StartButtonCaption(), "启动录音");
    EXPECT_FALSE(link->AcceptVoice());
    EXPECT_FALSE(link->AutoLoginArmed());
    EXPECT_EQ(notifier.Count("录音服务终止"), 1);
    ASSERT_TRUE(WaitUntil([&] { return !pbx.HasClient(); }));
    // Started: stop is offered at once (before the login); running; stopped.
    EXPECT_EQ(captions, (std::vector<QString>{"停止录音", "停止录音", "启动录音"}));
}

// The start button reads what pressing it does in every state of the link, and pressing
// "停止录音" before the first login or while the link waits to try again ends the tries.
TEST_F(RecordLinkTest, StartButtonOffersTheStopInEveryStateOfAStartedServiceAndStopsTheRetries) {
    const uint16_t closedPort = FreePort(SOCK_STREAM);  // reserved, nobody listens
    ASSERT_NE(closedPort, 0);
    enum class Reach { Connecting, LoggingIn, Up, Down };
    const struct {
        const char* name;
        Reach reach;
        LinkStatus status;
    } cases[] = {{"nobody listens", Reach::Connecting, LinkStatus::Connecting},
                 {"no login reply", Reach::LoggingIn, LinkStatus::LoggingIn},
                 {"logged in", Reach::Up, LinkStatus::Up},
                 {"dropped, waiting to reconnect", Reach::Down, LinkStatus::Down}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pbx.SetLoginReply(c.reach == Reach::LoggingIn ? QByteArray() : QByteArray("1000"));
        MakeLink(/*pulseMs=*/3000, /*autoLoginMs=*/30, /*graceMs=*/60000,
                 c.reach == Reach::Connecting ? closedPort : 0);
        EXPECT_EQ(link->StartButtonCaption(), "启动录音");
        link->ToggleRecordService();
        if (c.reach == Reach::Connecting) {
            ASSERT_TRUE(WaitUntil([&] { return notifier.Count("正在连接至PBX->127.0.0.1") >= 2; }));
        } else if (c.reach == Reach::LoggingIn) {
            ASSERT_TRUE(WaitUntil([&] { return link->Status() == LinkStatus::LoggingIn; }));
        } else {
            ASSERT_TRUE(WaitUntil([&] { return link->Status() == LinkStatus::Up; }));
        }
        if (c.reach == Reach::Down) {
            // The exchange drops the link and refuses the logins after it: the link waits and
            // tries again.
            pbx.SetLoginReply("1002");
            pbx.DropLink();
            ASSERT_TRUE(WaitUntil(
                [&] { return link->Status() == LinkStatus::Down && link->AutoLoginArmed(); }));
        }
        EXPECT_EQ(link->Status(), c.status);
        EXPECT_EQ(link->StartButtonCaption(), "停止录音");

        link->ToggleRecordService();
        EXPECT_EQ(link->StartButtonCaption(), "启动录音");
        EXPECT_EQ(link->Status(), LinkStatus::Stopped);
        EXPECT_FALSE(link->AutoLoginArmed());
        const int tries = notifier.Count("正在连接至PBX->127.0.0.1");
        RunEventsFor(300ms);  // ten periods of the retry: none comes
        EXPECT_EQ(notifier.Count("正在连接至PBX->127.0.0.1"), tries);
        EXPECT_EQ(link->StartButtonCaption(), "启动录音");
        link.reset();
        notifier.balloons.clear();
    }
}

TEST_F(RecordLinkTest, RefusedLoginIsRetriedUntilAccepted) {
    struct Case {
        QByteArray status;
        QString balloon;
        QString cause;  // shown with the state until a login succeeds
    };
    const Case cases[] = {{"1002", "密码错误!", "上次:登录被拒绝(密码错误,代码 1002)"},
                          {"1001", "登录失败！", "上次:登录被拒绝(代码 1001)"},
                          {"1003", "登录失败！", "上次:登录被拒绝(代码 1003)"}};
    for (const auto& c : cases) {
        pbx.SetLoginReply(c.status);
        MakeLink();
        const size_t loginsBefore = pbx.Logins().size();
        link->ToggleRecordService();
        ASSERT_TRUE(WaitUntil([&] { return notifier.Count(c.balloon) >= 1; })) << c.status.data();
        EXPECT_EQ(link->ServiceState(), 0);
        // The lasting state is not "logging in": it names the refusal with the exchange's code.
        EXPECT_NE(link->Status(), LinkStatus::Up);
        EXPECT_TRUE(link->LinkStatusText().contains(c.cause))
            << link->LinkStatusText().toStdString();
        // The automatic reconnection logs in again, and again, until the exchange accepts.
        ASSERT_TRUE(WaitUntil([&] { return pbx.Logins().size() >= loginsBefore + 2; }));
        pbx.SetLoginReply("1000");
        ASSERT_TRUE(WaitUntil([&] { return link->ServiceState() == 1; })) << c.status.data();
        EXPECT_FALSE(link->AutoLoginArmed());
        EXPECT_FALSE(link->LinkStatusText().contains("上次"))
            << link->LinkStatusText().toStdString();
        link.reset();
        notifier.balloons.clear();
    }
}

TEST_F(RecordLinkTest, SilentExchangeGetsAKeepAliveThenTheLinkIsRestarted) {
    // Heartbeats a hundred times as often as the supervision looks: only a machine that held this
    // thread up for a whole period could let one look find none.
    pbx.SetHeartbeatPeriodMs(10);
    MakeLink(/*pulseMs=*/1000);
    StartAndLogIn();
    RunEventsFor(2500ms);  // heartbeats keep the link quiet
    EXPECT_EQ(pbx.KeepAlives(), 0);
    EXPECT_EQ(pbx.Connections(), 1);

    pbx.SetHeartbeatPeriodMs(0);
    ASSERT_TRUE(WaitUntil([&] { return pbx.KeepAlives() >= 1; }));
    ASSERT_TRUE(WaitUntil([&] {
        return pbx.Connections() >= 2 && pbx.Logins().size() >= 2 &&
               link->Status() == LinkStatus::Up;
    }));
    EXPECT_EQ(link->ServiceState(), 1);
    // A silent link is a dropped link: shown, and the service goes on.
    EXPECT_EQ(notifier.Count("录音服务终止"), 0);
    EXPECT_TRUE(log.HasStartingWith("录音链路断开(no heartbeat)"));
    EXPECT_TRUE(log.Has("发送心跳包"));
    EXPECT_GE(pbx.Logins().size(), 2u);
}

// The supervision looks while messages the reader has already taken wait for the main thread (the
// exchange answered just before the look): they came within the period. Before any keep-alive
// they make a keep-alive needless; after an unanswered one they keep the link.
TEST_F(RecordLinkTest, MessagesTheReaderHasTakenCountBeforeTheSupervisionLooks) {
    const struct {
        const char* name;
        int misses;  // unanswered keep-alives before the answer
    } cases[] = {{"first look of a period", 0}, {"after an unanswered keep-alive", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reader publishes a read horizon before it queues what it has read, and its next one
        // only after: two horizons from the read of a stop on mean that the stop is queued.
        struct Reads {
            std::mutex mu;
            int horizons = 0;
            int horizonsAtStop = -1;
            bool StopQueued() {
                std::lock_guard lk(mu);
                return horizonsAtStop >= 0 && horizons >= horizonsAtStop + 2;
            }
        };
        // Shared with the reader thread, which may outlive this scope until the link is destroyed.
        const auto reads = std::make_shared<Reads>();
        MakeLink(/*pulseMs=*/600000);  // the test makes the supervision's looks
        link->SetStopPeek([reads](int, int64_t) {
            std::lock_guard lk(reads->mu);
            reads->horizonsAtStop = reads->horizons;
        });
        link->SetReadHorizon([reads](int64_t) {
            std::lock_guard lk(reads->mu);
            ++reads->horizons;
        });
        const int connections = pbx.Connections();
        StartAndLogIn();
        const int keepAlives = pbx.KeepAlives();
        for (int i = 0; i < c.misses; ++i) link->OnPulse();
        ASSERT_TRUE(WaitUntil([&] { return pbx.KeepAlives() == keepAlives + c.misses; }));
        ASSERT_EQ(proc->PulseMisses(), c.misses);

        // The answer: a heartbeat, then a stop of an idle channel. The main thread runs no event
        // until the supervision has looked.
        pbx.SendHeartbeat();
        pbx.SendStop(Call(7, 0, "8007", "6127"));
        ASSERT_TRUE(pbx.SendQueueEmpty());
        ASSERT_TRUE(PollUntil([&] { return reads->StopQueued(); }));
        link->OnPulse();

        EXPECT_EQ(proc->PulseMisses(), 0);
        EXPECT_EQ(link->Status(), LinkStatus::Up);
        EXPECT_TRUE(link->IsConnected());
        // No keep-alive went out at that look: the test packet sent after it is the next one.
        link->SendKeepAlive();
        ASSERT_TRUE(WaitUntil([&] { return pbx.KeepAlives() > keepAlives + c.misses; }));
        RunEventsFor(50ms);
        EXPECT_EQ(pbx.KeepAlives(), keepAlives + c.misses + 1);
        EXPECT_EQ(pbx.Connections(), connections + 1);
        EXPECT_FALSE(log.HasStartingWith("录音链路断开(no heartbeat)"));
        link->Shutdown();
        link.reset();
    }
}

TEST_F(RecordLinkTest, ExchangeThatNeverAnswersIsSupervisedToo) {
    pbx.SetLoginReply({});
    MakeLink(/*pulseMs=*/80);
    link->ToggleRecordService();
    ASSERT_TRUE(WaitUntil([&] { return pbx.KeepAlives() >= 1; }));
    ASSERT_TRUE(WaitUntil([&] { return pbx.Connections() >= 2; }));
}

// An exchange that takes the connection but answers no login (not at all, or only the keep-alives
// with heartbeats, which keep the supervision content) is left once the login's reply deadline has
// passed, and tried again until it answers.
TEST_F(RecordLinkTest, LoginWithoutReplyIsClosedAtItsDeadlineAndRetried) {
    loginReplyMs = 150;
    for (const bool heartbeats : {false, true}) {
        SCOPED_TRACE(heartbeats ? "keep-alives answered with heartbeats" : "silent");
        pbx.SetLoginReply({});
        pbx.SetAnswerKeepAlive(heartbeats);
        MakeLink(/*pulseMs=*/heartbeats ? 40 : 60000, /*autoLoginMs=*/30);
        const int connections = pbx.Connections();
        const size_t logins = pbx.Logins().size();
        link->ToggleRecordService();
        ASSERT_TRUE(WaitUntil([&] { return pbx.Connections() >= connections + 3; }, 20s));
        EXPECT_GE(pbx.Logins().size(), logins + 2);
        if (heartbeats) {
            EXPECT_GE(pbx.KeepAlives(), 1);
        }
        EXPECT_EQ(link->ServiceState(), 0);
        EXPECT_TRUE(log.HasStartingWith(QStringLiteral("PBX登录无应答")));

        pbx.SetLoginReply("1000");  // the exchange answers at last
        ASSERT_TRUE(WaitUntil([&] { return link->ServiceState() == 1; }, 20s));
        link->Shutdown();
        link.reset();
    }
}

// A host name in the address field is looked up on the link's resolver thread: the link comes up
// as with an address, and a connect begun anew while a look-up is under way wins.
TEST_F(RecordLinkTest, AHostNameIsLookedUpAndTheNewestConnectWins) {
    MakeLink();
    link->SetPbxAddress(QStringLiteral("localhost"), QString::number(pbx.Port()));
    link->ToggleRecordService();
    link->ConnectToPbx();  // again at once: the first look-up's answer is dropped
    ASSERT_TRUE(WaitUntil([&] { return link->ServiceState() == 1; }));
    RunEventsFor(100ms);
    EXPECT_EQ(pbx.Connections(), 1);
}

TEST_F(RecordLinkTest, TestPacketSendsOneKeepAliveWithoutCountingIt) {
    MakeLink();
    link->SendKeepAlive();  // not connected: dropped
    StartAndLogIn();
    link->SendKeepAlive();
    ASSERT_TRUE(WaitUntil([&] { return pbx.KeepAlives() == 1; }));
    EXPECT_EQ(proc->PulseMisses(), 0);
}

TEST_F(RecordLinkTest, MessagesCutAtEveryOffsetOrPackedTogetherGiveTheSameRecords) {
    MakeLink();
    StartAndLogIn();
    const QByteArray start0 =
        FakePbx::RecordControl(RecordSubType::Start, Call(0, 0, "8001", "6120"));
    // One start message cut at each offset (followed by its stop), channel = offset.
    for (int cut = 1; cut < start0.size(); ++cut) {
        const FakeCall c = Call(cut, 1, "8" + QByteArray::number(cut), "6120");
        pbx.SendSplit(FakePbx::RecordControl(RecordSubType::Start, c) +
                          FakePbx::RecordControl(RecordSubType::Stop, c),
                      {cut}, 1);
    }
    const size_t n = start0.size() - 1;
    ASSERT_TRUE(WaitUntil([&] { return sink.records.size() == n; }, 30s));
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(sink.records[i].Caller, "8" + QString::number(i + 1));
        EXPECT_EQ(sink.records[i].Called, "6120");
    }
    // Twenty calls in one write.
    QByteArray packed;
    for (int ch = 200; ch < 220; ++ch) {
        const FakeCall c = Call(ch, 0, "8001", QByteArray::number(ch));
        packed += FakePbx::RecordControl(RecordSubType::Occupied, c) +
                  FakePbx::RecordControl(RecordSubType::Start, c) +
                  FakePbx::RecordControl(RecordSubType::Stop, c);
    }
    pbx.SendBytes(packed);
    ASSERT_TRUE(WaitUntil([&] { return sink.records.size() == n + 20; }));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(sink.records[n + i].Caller, QString::number(200 + i));
    EXPECT_EQ(link->ServiceState(), 1);
}

TEST_F(RecordLinkTest, ADroppedLinkKeepsItsCallsAndTheStopsAfterTheReconnectEndThem) {
    voice.bytesAtFinish[1] = 16000;
    MakeLink(/*pulseMs=*/3000, /*autoLoginMs=*/15000);  // the first retry never waits that long
    std::vector<LinkStatus> statuses;
    std::vector<QString> texts;
    QObject::connect(link.get(), &TRecordLink::LinkStatusChanged,
                     [&](LinkStatus st, const QString& text) {
                         statuses.push_back(st);
                         texts.push_back(text);
                     });
    StartAndLogIn();
    EXPECT_EQ(link->Status(), LinkStatus::Up);
    EXPECT_EQ(link->LinkStatusText(), "录音链路:已连接 127.0.0.1:" + QString::number(pbx.Port()));
    pbx.SendStart(Call(1, 0, "8001", "6120"));
    pbx.SendStart(Call(2, 1, "8002", "6121"));
    pbx.SendOccupied(Call(3, 1, "8003", "6123"));
    ASSERT_TRUE(WaitUntil([&] { return proc->Channel(2).Recording && proc->Channel(3).Occupied; }));
    statuses.clear();
    texts.clear();

    pbx.DropLink();
    // Noticed at once, shown, and logged in again without waiting for the auto-login period.
    ASSERT_TRUE(
        WaitUntil([&] { return link->Status() == LinkStatus::Down || pbx.Logins().size() >= 2; }));
    EXPECT_TRUE(log.Has("录音链路已关闭(交换机关闭了连接)"));
    EXPECT_EQ(notifier.Count("录音链路断开(closed by the exchange),2 个通道继续录音,宽限 60 秒"),
              1);
    // The deadline is below the 15 s auto-login period: only the quick re-login can meet it.
    ASSERT_TRUE(WaitUntil([&] { return pbx.Logins().size() >= 2; }, 10s));
    ASSERT_TRUE(WaitUntil([&] { return link->Status() == LinkStatus::Up; }));
    ASSERT_GE(statuses.size(), 3u);
    EXPECT_EQ(statuses.front(), LinkStatus::Down);
    EXPECT_TRUE(texts.front().startsWith("录音链路:断开 自 ")) << texts.front().toStdString();
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), LinkStatus::LoggingIn), statuses.end());
    EXPECT_TRUE(texts.front().contains(",上次:交换机关闭了连接")) << texts.front().toStdString();
    EXPECT_EQ(texts.back(), "录音链路:已连接 127.0.0.1:" + QString::number(pbx.Port()));
    EXPECT_TRUE(log.HasStartingWith("录音链路已恢复"));

    // Nothing ended: the calls are still recording, voice is still taken.
    EXPECT_TRUE(sink.records.empty());
    EXPECT_TRUE(proc->Channel(1).Recording);
    EXPECT_TRUE(proc->Channel(2).Recording);
    EXPECT_TRUE(link->AcceptVoice());
    EXPECT_EQ(link->ServiceState(), 1);
    EXPECT_EQ(voice.begins.size(), 2u);

    // The exchange's own stops after the reconnect end them normally, one row each.
    pbx.SendStop(Call(1, 0, "8001", "6120"));
    pbx.SendStop(Call(2, 1, "8002", "6121"));
    ASSERT_TRUE(WaitUntil([&] { return sink.records.size() == 2; }));
    EXPECT_EQ(sink.records[0].Caller, "6120");
    EXPECT_EQ(sink.records[0].DurationTime, 2);
    EXPECT_EQ(sink.records[1].Caller, "8002");
    EXPECT_EQ(proc->HeldChannels(), 0);
    RunEventsFor(100ms);
    EXPECT_EQ(sink.records.size(), 2u);
}

TEST_F(RecordLinkTest, ALinkDownPastTheGracePeriodEndsTheCallsWithTheirRecords) {
    // An exchange of its own, so that it can go away for good, on a reserved port that nothing
    // else takes once it is gone.
    const uint16_t port = FreePort(SOCK_STREAM);
    ASSERT_NE(port, 0);
    auto gone = std::make_unique<FakePbx>();
    ASSERT_TRUE(gone->Listen(QHostAddress::LocalHost, port));
    constexpr int kGraceMs = 400;
    MakeLink(/*pulseMs=*/3000, /*autoLoginMs=*/100, kGraceMs, port);
    StartAndLogIn();
    gone->SendStart(Call(6, 1, "8006", "6126"));
    ASSERT_TRUE(WaitUntil([&] { return proc->Channel(6).Recording; }));
    gone.reset();  // the link closes and nothing listens any more
    ASSERT_TRUE(WaitUntil([&] { return link->Status() == LinkStatus::Down; }));
    EXPECT_TRUE(link->DownSince().isValid());
    ASSERT_TRUE(AdvanceGraceClock(kGraceMs - 1));
    EXPECT_TRUE(proc->Channel(6).Recording);  // still within the grace period
    EXPECT_TRUE(sink.records.empty());
    ASSERT_TRUE(AdvanceGraceClock(1));
    ASSERT_TRUE(WaitUntil([&] { return sink.records.size() == 1; }));
    EXPECT_EQ(sink.records[0].Caller, "8006");
    EXPECT_FALSE(proc->Channel(6).Recording);
    EXPECT_TRUE(log.HasStartingWith("宽限期已过:1 个通道"));
    EXPECT_EQ(voice.finishes.size(), 1u);
    // Still retrying, never faster than the backoff allows.
    EXPECT_TRUE(link->AutoLoginArmed() || link->Status() != LinkStatus::Down);
    EXPECT_TRUE(link->LinkStatusText().startsWith("录音链路:断开 自 "));
}

TEST_F(RecordLinkTest, ACallWithoutItsStopAfterTheReconnectEndsAfterTheGracePeriod) {
    constexpr int kGraceMs = 500;
    MakeLink(/*pulseMs=*/3000, /*autoLoginMs=*/100, kGraceMs);
    StartAndLogIn();
    ASSERT_NO_FATAL_FAILURE(RecordThroughADrop(Call(8, 1, "8008", "6128")));
    EXPECT_TRUE(sink.records.empty());
    ASSERT_TRUE(AdvanceGraceClock(kGraceMs));
    ASSERT_TRUE(WaitUntil([&] { return sink.records.size() == 1; }));
    EXPECT_EQ(sink.records[0].Caller, "8008");
    // A late stop makes no second row.
    pbx.SendStop(Call(8, 1, "8008", "6128"));
    RunEventsFor(100ms);
    EXPECT_EQ(sink.records.size(), 1u);
}

// The exchange takes the link back only late in the grace period: the held call keeps recording
// for a whole grace period again from the moment the login is accepted, not from the drop, and
// then ends with its row.
TEST_F(RecordLinkTest, AReconnectionLateInTheGracePeriodKeepsTheCallAWholePeriodMore) {
    constexpr int kGraceMs = 40;  // on the grace clock; the link checks it every 10 ms
    MakeLink(/*pulseMs=*/3000, /*autoLoginMs=*/30, kGraceMs);
    StartAndLogIn();
    pbx.SendStart(Call(8, 1, "8008", "6128"));
    ASSERT_TRUE(WaitUntil([&] { return proc->Channel(8).Recording; }));

    // Dropped, and the logins refused until the grace period has nearly run out.
    pbx.SetLoginReply("1001");
    pbx.DropLink();
    ASSERT_TRUE(WaitUntil([&] { return pbx.Logins().size() >= 2; }));
    ASSERT_TRUE(AdvanceGraceClock(kGraceMs - 1));
    ASSERT_TRUE(proc->Channel(8).Recording);
    pbx.SetLoginReply("1000");
    ASSERT_TRUE(WaitUntil([&] { return link->Status() == LinkStatus::Up; }));
    EXPECT_TRUE(log.HasStartingWith("录音链路已恢复"));

    // Past the grace period counted from the drop, short of a whole one from the login.
    ASSERT_TRUE(AdvanceGraceClock(kGraceMs - 1));
    EXPECT_TRUE(proc->Channel(8).Recording);
    EXPECT_TRUE(sink.records.empty());
    EXPECT_TRUE(voice.finishes.empty());

    ASSERT_TRUE(AdvanceGraceClock(1));
    ASSERT_TRUE(WaitUntil([&] { return sink.records.size() == 1; }));
    EXPECT_EQ(sink.records[0].Caller, "8008");
    EXPECT_FALSE(proc->Channel(8).Recording);
    EXPECT_TRUE(log.HasStartingWith("宽限期已过:1 个通道"));
}

// The link drops again while a call is still held from the drop before (its stop has not come
// since the reconnect): the call keeps recording for a whole grace period from the second drop,
// not only for what was left of the period counted from the reconnect.
TEST_F(RecordLinkTest, ASecondDropGivesAHeldCallAWholeGracePeriodAgain) {
    constexpr int kGraceMs = 40;  // on the grace clock; the link checks it every 10 ms
    MakeLink(/*pulseMs=*/3000, /*autoLoginMs=*/30, kGraceMs);
    StartAndLogIn();
    ASSERT_NO_FATAL_FAILURE(RecordThroughADrop(Call(8, 1, "8008", "6128")));
    ASSERT_EQ(proc->HeldChannels(), 1);

    // Late in the period counted from the reconnect, the link drops again and stays down.
    ASSERT_TRUE(AdvanceGraceClock(kGraceMs - 1));
    pbx.SetLoginReply("1001");
    const size_t logins = pbx.Logins().size();
    pbx.DropLink();
    ASSERT_TRUE(WaitUntil([&] { return pbx.Logins().size() > logins; }));
    ASSERT_NE(link->Status(), LinkStatus::Up);

    // Past the deadline set at the reconnect, short of a whole period from the second drop.
    ASSERT_TRUE(AdvanceGraceClock(kGraceMs - 1));
    EXPECT_TRUE(proc->Channel(8).Recording);
    EXPECT_TRUE(sink.records.empty());

    ASSERT_TRUE(AdvanceGraceClock(1));
    ASSERT_TRUE(WaitUntil([&] { return sink.records.size() == 1; }));
    EXPECT_EQ(sink.records[0].Caller, "8008");
    EXPECT_FALSE(proc->Channel(8).Recording);
}

TEST_F(RecordLinkTest, AStrayLoginReplyMidSessionChangesNothing) {
    MakeLink();
    StartAndLogIn();
    pbx.SendStart(Call(9, 1, "8009", "6129"));
    ASSERT_TRUE(WaitUntil([&] { return proc->Channel(9).Recording; }));
    EXPECT_FALSE(link->LoginPending());
    pbx.SendBytes(pbx::BuildLoginReply("1002"));
    pbx.SendBytes(pbx::BuildLoginReply("1000"));
    ASSERT_TRUE(WaitUntil([&] { return log.HasStartingWith("登录响应包(1000)未在登录中收到"); }));
    EXPECT_TRUE(log.HasStartingWith("登录响应包(1002)未在登录中收到,忽略!"));
    EXPECT_TRUE(proc->Channel(9).Recording);
    EXPECT_EQ(link->ServiceState(), 1);
    EXPECT_FALSE(link->AutoLoginArmed());
    EXPECT_EQ(notifier.Count("密码错误!"), 0);
    EXPECT_EQ(pbx.Connections(), 1);
    RunEventsFor(200ms);
    EXPECT_EQ(pbx.Connections(), 1);
    EXPECT_TRUE(sink.records.empty());
}

TEST_F(RecordLinkTest, StoppingTheServiceFinishesTheRecordingChannels) {
    MakeLink();
    StartAndLogIn();
    pbx.SendStart(Call(4, 1, "8001", "6120"));
    ASSERT_TRUE(WaitUntil([&] { return proc->Channel(4).Recording; }));
    link->ToggleRecordService();
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].Caller, "8001");
    EXPECT_FALSE(link->AcceptVoice());
}

TEST_F(RecordLinkTest, ANewConnectionNeverJoinsTheOldConnectionsPartialMessage) {
    MakeLink();
    StartAndLogIn();
    const QByteArray start = FakePbx::RecordControl(RecordSubType::Start, Call(5, 0, "1", "2"));
    pbx.SendBytes(start.left(50));
    ASSERT_TRUE(WaitUntil([&] { return log.HasStartingWith("发现拆包"); }));
    link->ConnectToPbx();
    ASSERT_TRUE(WaitUntil([&] { return notifier.Count("服务器启动成功！") == 2; }));
    EXPECT_FALSE(proc->Channel(5).Recording);
}

TEST_F(RecordLinkTest, UnreachableExchangeOrBadPortIsRetried) {
    const uint16_t reserved = FreePort(SOCK_STREAM);  // nobody listens
    ASSERT_NE(reserved, 0);
    const QString closedPort = QString::number(reserved);
    MakeLink();
    link->SetPbxAddress("127.0.0.1", closedPort);
    link->ToggleRecordService();
    ASSERT_TRUE(WaitUntil([&] { return notifier.Count("正在连接至PBX->127.0.0.1") >= 3; }));
    EXPECT_TRUE(log.HasStartingWith("录音链路错误 "));
    EXPECT_EQ(link->ServiceState(), 0);
    // The operator sees where it connects to and why it fails, not a bare "connecting".
    EXPECT_TRUE(link->LinkStatusText().contains("127.0.0.1:" + closedPort + ",上次:连接被拒绝"))
        << link->LinkStatusText().toStdString();

    link->SetPbxAddress("127.0.0.1", "50x3");
    ASSERT_TRUE(WaitUntil([&] { return notifier.Count("PBX端口无效:50x3") >= 2; }));
    // Once the field is right, the next retry reaches the exchange.
    link->SetPbxAddress("127.0.0.1", QString::number(pbx.Port()));
    ASSERT_TRUE(WaitUntil([&] { return link->ServiceState() == 1; }));
}

TEST_F(RecordLinkTest, ConnectWithoutAnswerTimesOutAndIsRetried) {
    // A listening socket whose accept queue is full and never drained: the kernel drops further
    // connection requests, so a connect gets no answer at all.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ASSERT_EQ(::listen(fd, 0), 0);
    const quint16 port = ntohs(addr.sin_port);
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    for (int i = 0; i < 3; ++i) {
        fillers.push_back(std::make_unique<QTcpSocket>());
        fillers.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    // The queue is full once a connection waits in it (for a listening socket, TCP_INFO's
    // "unacked" counts the connections waiting to be accepted).
    ASSERT_TRUE(WaitUntil([&] {
        tcp_info info{};
        socklen_t size = sizeof info;
        return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_unacked >= 1;
    }));

    TRecordLinkParams lp;
    lp.portText = QString::number(port);
    lp.connectTimeoutMs = 100;
    lp.autoLoginMs = 20;
    link = std::make_unique<TRecordLink>(lp, *proc, acceptVoice, notifier, log);
    link->ToggleRecordService();
    ASSERT_TRUE(WaitUntil([&] { return log.HasStartingWith("连接PBX超时"); }));
    ASSERT_TRUE(WaitUntil([&] { return notifier.Count("正在连接至PBX->127.0.0.1") >= 2; }));
    EXPECT_EQ(link->ServiceState(), 0);
    EXPECT_TRUE(link->LinkStatusText().contains(",上次:连接超时"))
        << link->LinkStatusText().toStdString();
    link.reset();
    fillers.clear();
    ::close(fd);
}

// While the calls cannot be stored, an accepted login does not say that all is well.
TEST_F(RecordLinkTest, AcceptedLoginNamesTheStorageFaultInsteadOfSuccess) {
    MakeLink();
    link->SetStorageCheck([] { return QStringLiteral("磁盘空间不足"); });
    StartAndLogIn();
    EXPECT_EQ(notifier.Count("服务器启动成功！"), 0);
    EXPECT_EQ(notifier.CountStartingWith("已登录PBX,但录音存储故障:磁盘空间不足"), 1);
}

// The link's read horizon (how far its reader has read, for the WAV writer): while the link is up
// it moves on with the reads that find the link empty, idle or not, and a stop is handed on before
// any horizon past its arrival; while the link is down it is lifted (-1), so that no audio waits
// for a read.
TEST_F(RecordLinkTest, TheReadHorizonFollowsTheReaderAndIsLiftedWhileTheLinkIsDown) {
    MakeLink(/*pulseMs=*/3000, /*autoLoginMs=*/15000);
    struct Seen {
        bool stop;
        int64_t ns;
    };
    struct Record {
        std::mutex mu;
        std::vector<Seen> seen;
        void Add(Seen s) {
            std::lock_guard lk(mu);
            seen.push_back(s);
        }
        std::vector<Seen> Copy() {
            std::lock_guard lk(mu);
            return seen;
        }
        int64_t LastHorizon() {
            std::lock_guard lk(mu);
            for (auto it = seen.rbegin(); it != seen.rend(); ++it)
                if (!it->stop) return it->ns;
            return std::numeric_limits<int64_t>::min();
        }
    };
    // Shared with the reader thread, which may outlive this scope until the link is destroyed.
    const auto rec = std::make_shared<Record>();
    link->SetStopPeek([rec](int, int64_t ns) { rec->Add({true, ns}); });
    link->SetReadHorizon([rec](int64_t ns) { rec->Add({false, ns}); });
    EXPECT_EQ(rec->LastHorizon(), std::numeric_limits<int64_t>::min());
    StartAndLogIn();
    const int64_t up = OrderingNowNs();
    ASSERT_TRUE(WaitUntil([&] { return rec->LastHorizon() > up; }));  // an idle link too

    pbx.SendStart(Call(1, 0, "8001", "6120"));
    pbx.SendStop(Call(1, 0, "8001", "6120"));
    int64_t stopNs = 0;
    ASSERT_TRUE(WaitUntil([&] {
        for (const Seen& s : rec->Copy())
            if (s.stop) stopNs = s.ns;
        return stopNs > 0 && rec->LastHorizon() > stopNs;
    }));
    const std::vector<Seen> seen = rec->Copy();
    int64_t horizon = std::numeric_limits<int64_t>::min();
    for (const Seen& s : seen) {
        if (s.stop) {
            EXPECT_LE(horizon, s.ns) << "a horizon past a stop before the stop was handed on";
        } else {
            EXPECT_GE(s.ns, horizon) << "the horizon went back while the link was up";
            horizon = s.ns;
        }
    }

    const size_t beforeDrop = rec->Copy().size();
    const int64_t down = OrderingNowNs();
    pbx.DropLink();
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<Seen> now = rec->Copy();
        return std::any_of(now.begin() + static_cast<std::ptrdiff_t>(beforeDrop), now.end(),
                           [](const Seen& s) { return !s.stop && s.ns == -1; });
    }));
    // Back with the reconnection.
    ASSERT_TRUE(WaitUntil([&] { return rec->LastHorizon() > down; }, 10s));
}
