// Reassembly of the console stream, the login replies, the own phone state with its incoming-call
// announcement and call-log rows, and the state copy kept for the next comparison.
#include <gtest/gtest.h>

#include "ConsoleRig.h"
#include "pbx/LoginMsg.h"
#include "pbx/MsgHead.h"

using namespace platform;

using namespace console;
using namespace console::test;

namespace {

QByteArray Heartbeat() { return pbx::BuildHeaderOnly(pbx::MsgType::Heartbeat, 9); }

QByteArray State(uint8_t state, const QString& number = {}, uint8_t flag = 0, int16_t port = 0) {
    TPhoneStateMsg m;
    m.state = state;
    m.number = number;
    m.flag = flag;
    m.port = port;
    return BuildPhoneState(9, m);
}

// A message of `len` bytes with an unknown type (99).
QByteArray Unknown(int len) {
    QByteArray m(len, '\0');
    pbx::TMsgHead h;
    h.TypeCode = 99;
    h.len = static_cast<int16_t>(len);
    h.Write(m);
    return m;
}

int CountLines(const RecordingLogSink& log, const QString& part) {
    int n = 0;
    for (const QString& l : log.Lines()) n += l.contains(part) ? 1 : 0;
    return n;
}

}  // namespace

TEST(DispatcherTest, SplitMessageIsDispatchedOnceWhenItsSecondPartArrives) {
    ConsoleRig rig;
    const QByteArray login = *pbx::TLoginMsg{"8001", "pw", "02"}.Build();  // a 64-byte message
    rig.Feed(login.left(11));
    EXPECT_EQ(CountLines(rig.log, "报文:"), 0);
    rig.Feed(login.mid(11));
    EXPECT_EQ(CountLines(rig.log, "报文:类型:16 会话:0 长度:64"), 1);

    rig.Feed(Heartbeat() + State(1).left(30));
    EXPECT_EQ(CountLines(rig.log, "发现拆包: myMsgHead.len:66 myDataHeadStart:12!"), 1);
    EXPECT_EQ(CountLines(rig.log, "报文:类型:17"), 0);
    rig.Feed(State(1).mid(30));
    EXPECT_EQ(CountLines(rig.log, "报文:类型:17"), 1);
}

TEST(DispatcherTest, ChunkSizeLimitAndOverlongMessages) {
    ConsoleRig rig;
    // 10,240 bytes are processed: ten 1024-byte messages (passed over by the dispatch) and...
    QByteArray big;
    for (int i = 0; i < 9; ++i) big += Unknown(1024);
    big += Unknown(1024 - 12) + Heartbeat();
    ASSERT_EQ(big.size(), 10240);
    rig.Feed(big);
    EXPECT_EQ(CountLines(rig.log, "长度:1024"), 0);  // len 1024: not dispatched
    EXPECT_EQ(CountLines(rig.log, "长度:1012"), 1);
    EXPECT_EQ(rig.state.PulseSeen, 1);  // ...the stream stays in step
    // 10,241 bytes are dropped whole.
    rig.state.PulseSeen = 0;
    rig.Feed(big + QByteArray(1, '\0'));
    EXPECT_EQ(rig.state.PulseSeen, 0);
    // Two heartbeats in one chunk: two lines, PulseSeen 1.
    rig.Feed(Heartbeat() + Heartbeat());
    EXPECT_EQ(CountLines(rig.log, "报文:类型:1 "), 3);
    EXPECT_EQ(rig.state.PulseSeen, 1);
}

TEST(DispatcherTest, BadLengthIsLoggedAndTheStreamResynchronises) {
    ConsoleRig rig;
    QByteArray bad = Heartbeat();
    pbx::WriteU16(bad, 10, 5);
    rig.Feed(bad + Heartbeat());
    EXPECT_EQ(CountLines(rig.log, "数据包异常,忽略处理该数据 myMsgHead.len:5!"), 1);
    // The message after the broken header is not lost.
    EXPECT_EQ(CountLines(rig.log, "报文:类型:1 "), 1);
}

TEST(DispatcherTest, LoginReplies) {
    const struct {
        const char* status;
        int loggedIn;
        int id;
        const char* status_text;
        QStringList viewCalls;
    } cases[] = {
        {"1000",
         1,
         42,
         "8001 登录成功",
         {"Caption( ->>本机号码:8001)", "ReloadCallLog", "CloseLogin", "LoadPanelsAndRefresh"}},
        {"1001", 0, -1, "用户不存在!", {"LoginCaption(用户不存在!)", "CloseLogin"}},
        {"1002", 0, -1, "密码错误!", {"LoginInfo(密码错误!)", "CloseLogin"}},
        {"1003", 7, -1, "用户已登录!", {"LoginInfo(用户已登录!)", "CloseLogin"}},
        {"1234", 7, -1, nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        ConsoleRig rig;
        rig.state.LoggedIn = 7;  // "unchanged" is visible
        bool watchOn = false;
        rig.dispatcher.SetOnLoginAccepted([&] { watchOn = true; });
        rig.dispatcher.SetLoginTexts("8001", "secret");
        rig.Feed(pbx::BuildLoginReply(c.status, 42));
        EXPECT_EQ(rig.state.LoggedIn, c.status == QByteArray("1000") ? 1 : c.loggedIn);
        EXPECT_EQ(rig.state.ID, c.id);
        EXPECT_EQ(rig.view.calls, c.viewCalls);
        if (c.status_text) {
            ASSERT_EQ(rig.view.statuses.size(), 1u);
            EXPECT_EQ(rig.view.statuses[0].first, QString::fromUtf8(c.status_text));
            ASSERT_EQ(rig.notifier.Balloons().size(), 1u);
            EXPECT_EQ(rig.notifier.Balloons()[0].title, "信息提示");
        } else {
            EXPECT_TRUE(rig.view.statuses.empty());
        }
        EXPECT_EQ(watchOn, c.id == 42);
        if (c.id == 42) {
            EXPECT_EQ(rig.state.OwnTelNo, "8001");
            EXPECT_EQ(rig.state.PulseSeen, 1);
            // The login-done key goes out with the new session.
            ASSERT_EQ(rig.sender.sent.size(), 1u);
            EXPECT_EQ(rig.sender.TypeOf(0), 20);
            EXPECT_EQ(static_cast<uint8_t>(rig.sender.sent[0][12]), 0x85);
            EXPECT_EQ(pbx::ReadI16(rig.sender.sent[0], 8), 42);
            EXPECT_FALSE(rig.log.Contains("secret"));
        }
    }
}

TEST(DispatcherTest, CallLogRowsFollowTheStateChange) {
    using PS = pbx::PhoneState;
    const struct {
        const char* name;
        PS before;
        PS after;
        uint8_t flag;
        bool row;
        const char* number;
        ConRecordState state;
    } cases[] = {
        {"ringing, idle: missed, old number", PS::Ringing, PS::Idle, 0, true, "111",
         ConRecordState::Missed},
        {"ringing, connected: answered", PS::Ringing, PS::Connected, 0, true, "222",
         ConRecordState::Answered},
        {"dialling, connected, flag 0", PS::Dialing, PS::Connected, 0, true, "222",
         ConRecordState::Answered},
        {"dialling, connected, flag 1", PS::Dialing, PS::Connected, 1, true, "222",
         ConRecordState::Dialled},
        {"calling, connected", PS::Calling, PS::Connected, 0, true, "222", ConRecordState::Dialled},
        {"calling, idle: old number", PS::Calling, PS::Idle, 0, true, "111",
         ConRecordState::Dialled},
        {"ringing twice", PS::Ringing, PS::Ringing, 0, false, "", ConRecordState::Missed},
        {"connected, idle", PS::Connected, PS::Idle, 0, false, "", ConRecordState::Missed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleRig rig;
        rig.Feed(State(static_cast<uint8_t>(c.before), "111"));
        const QString newNumber = c.after == PS::Idle ? QString() : QStringLiteral("222");
        rig.Feed(State(static_cast<uint8_t>(c.after), newNumber, c.flag));
        if (!c.row) {
            EXPECT_TRUE(rig.records.rows.empty());
            continue;
        }
        ASSERT_EQ(rig.records.rows.size(), 1u);
        EXPECT_EQ(rig.records.rows[0].first, QString::fromUtf8(c.number));
        EXPECT_EQ(rig.records.rows[0].second, c.state);
    }
}

TEST(DispatcherTest, StateNoticesAndRights) {
    const struct {
        uint8_t state;
        const char* text;  // nullptr: no notice
        int flag;
    } cases[] = {
        {0, "话机维护忙!", 1},  {1, nullptr, 0},           {2, "来电:555", 1},
        {3, "回叫振铃:555", 1}, {4, "已摘机,请拨号", 0},   {5, "正在呼叫 555,等待对方接听", 0},
        {6, "请挂机!", 1},      {7, "正在与 555 通话", 0}, {9, nullptr, 0},
    };
    for (const auto& c : cases) {
        ConsoleRig rig;
        TPhoneStateMsg m;
        m.state = c.state;
        m.number = "555";
        m.rights = 0x0102;
        rig.Feed(BuildPhoneState(9, m));
        if (c.text) {
            ASSERT_EQ(rig.view.statuses.size(), 1u) << int(c.state);
            EXPECT_EQ(rig.view.statuses[0], std::make_pair(QString::fromUtf8(c.text), c.flag));
        } else {
            EXPECT_TRUE(rig.view.statuses.empty()) << int(c.state);
        }
        EXPECT_TRUE(rig.view.calls.contains("Rights(258)")) << int(c.state);
        EXPECT_EQ(rig.state.PhoneState, c.state);
    }
}

TEST(DispatcherTest, IncomingCallAnnouncement) {
    {  // balloon style, blank number: three "(无)" lines, no lookup
        ConsoleRig rig;
        rig.host.IncomStyle = 1;
        rig.Feed(State(2, "   "));
        ASSERT_EQ(rig.notifier.Balloons().size(), 1u);
        EXPECT_EQ(rig.notifier.Balloons()[0].title, "最新来电！");
        EXPECT_EQ(rig.notifier.Balloons()[0].text, "号码:(无)\r姓名:(无)\r单位:(无)\r");
        EXPECT_FALSE(rig.view.calls.join(',').contains("Locate"));
    }
    {  // balloon style, trunk port: the trunk's name in the title
        ConsoleRig rig;
        rig.host.IncomStyle = 1;
        rig.view.trunks[3] = QStringLiteral("中继1");
        rig.Feed(State(2, "6001", 0, 3));
        ASSERT_EQ(rig.notifier.Balloons().size(), 1u);
        EXPECT_EQ(rig.notifier.Balloons()[0].title, "外线来电![中继1]");
        EXPECT_EQ(rig.notifier.Balloons()[0].text, "号码:6001\r");
        EXPECT_EQ(rig.view.calls.first(), "Locate(Phone1,6001)");
    }
    {  // window style: main window up with the caller page in front
        ConsoleRig rig;
        rig.Feed(State(2, "6001"));
        EXPECT_TRUE(rig.notifier.Balloons().empty());
        EXPECT_EQ(rig.view.calls.mid(0, 4), (QStringList{"Locate(Phone1,6001)", "ShowMain",
                                                         "Locate(Phone1,6001)", "CallerPage"}));
    }
}

TEST(DispatcherTest, PortMessagesLeaveThePreviousStateCopyBehind) {
    ConsoleRig rig;
    rig.Feed(State(2, "111"));
    EXPECT_EQ(rig.dispatcher.Prev().PhoneState, 2);
    rig.state.PhoneState = 7;  // changed outside a message
    for (int type : {22, 24, 34, 35, 36}) {
        QByteArray m = Unknown(20);
        pbx::WriteU16(m, 6, static_cast<uint16_t>(type));
        rig.Feed(m);
        EXPECT_EQ(rig.dispatcher.Prev().PhoneState, 2) << type;
    }
    rig.Feed(Unknown(20));  // an unknown type takes the copy
    EXPECT_EQ(rig.dispatcher.Prev().PhoneState, 7);
}

TEST(DispatcherTest, MessagesHandedInDuringProcessingWaitButHeartbeatsCountAtOnce) {
    // A window that lets the event loop run while it handles a message (a message box waiting for
    // the operator) may hand the next chunks in.
    struct ReenteringView : RecordingView {
        TConsoleDispatcher* d = nullptr;
        TNetPhoneSysParam* state = nullptr;
        int pulseDuringHandler = -1;
        QStringList callsDuringHandler;
        void OnUserInfo(const QByteArray& m) override {
            RecordingView::OnUserInfo(m);
            if (!d) return;
            TConsoleDispatcher* self = d;
            d = nullptr;
            QByteArray sms = pbx::BuildHeaderOnly(pbx::MsgType::Sms);
            self->Reassemble(pbx::BuildHeaderOnly(pbx::MsgType::Heartbeat) + sms);
            pulseDuringHandler = state->PulseSeen;
            callsDuringHandler = calls;
        }
    };
    ConsoleRig rig;
    ReenteringView view;
    TConsoleDispatcher d{rig.state,       view,        rig.notifier, rig.log, rig.calls,
                         rig.portManager, rig.records, rig.host};
    view.d = &d;
    view.state = &rig.state;
    QByteArray info(30, '\0');
    pbx::TMsgHead h;
    h.TypeCode = 19;
    h.len = 30;
    h.Write(info);
    d.Reassemble(info);
    // The watchdog sees the heartbeat while the box is open: the link is not dropped.
    EXPECT_EQ(view.pulseDuringHandler, 1);
    // The other message is handled after the first, not in the middle of it.
    EXPECT_EQ(view.callsDuringHandler, QStringList{"UserInfo(30)"});
    EXPECT_EQ(view.calls, (QStringList{"UserInfo(30)", "Sms(12)"}));
}

TEST(DispatcherTest, ANewConnectionDropsWhatTheOldOneLeftBehind) {
    // The link goes down and up again while a message is being handled: neither the old link's
    // waiting messages nor its partial message reach the new one.
    struct ReconnectingView : RecordingView {
        TConsoleDispatcher* d = nullptr;
        void OnUserInfo(const QByteArray& m) override {
            RecordingView::OnUserInfo(m);
            if (!d) return;
            TConsoleDispatcher* self = d;
            d = nullptr;
            const QByteArray sms = pbx::BuildHeaderOnly(pbx::MsgType::Sms);
            self->Reassemble(sms + sms.left(5));  // the old link: one message and a half
            self->ResetStream();                  // the new connection
            self->Reassemble(sms.mid(5) + pbx::BuildHeaderOnly(pbx::MsgType::Heartbeat));
        }
    };
    ConsoleRig rig;
    ReconnectingView view;
    TConsoleDispatcher d{rig.state,       view,        rig.notifier, rig.log, rig.calls,
                         rig.portManager, rig.records, rig.host};
    view.d = &d;
    QByteArray info(30, '\0');
    pbx::TMsgHead h;
    h.TypeCode = 19;
    h.len = 30;
    h.Write(info);
    d.Reassemble(info);
    EXPECT_EQ(view.calls, QStringList{"UserInfo(30)"});  // no "Sms" of the old link
    EXPECT_EQ(rig.state.PulseSeen, 1);                   // the new link's heartbeat counts
}
