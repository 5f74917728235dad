// The call-control sequences without widgets: the transfer's hold, transfer key and digits on the
// step timer, the pending dial's countdown on the tick timer, and the panel menu's actions (idle
// check, wake-up, service level, trunk reset).
#include <gtest/gtest.h>

#include "ConsoleRig.h"
#include "console/ConsoleMsgs.h"
#include "console/PanelActions.h"
#include "console/PhonePanelList.h"
#include "pbx/MsgHead.h"
#include "support/WaitUntil.h"

using namespace console;
using namespace console::test;

namespace {

// A ConsoleRig logged in as extension 9 whose call control runs on the fake step and tick timers,
// so every timed step happens only when the test runs it.
struct SequenceRig : ConsoleRig {
    FakeStepTimer steps;
    FakeTickTimer ticks;
    TPanelActions actions{calls, portManager, notifier};
    SequenceRig() {
        // Session 9 is what every message built in the expectations below carries.
        LogIn(9);
        calls.SetStepTimer(steps);
        calls.SetTickTimer(ticks);
        // Every queued step is expected to ask for exactly this 100 ms gap.
        calls.SetTransferGapMs(100);
    }
    // Phone changes the state directly, and nothing reacts to it. Report instead feeds a
    // phone-state message through the rig, so the call control sees the change and can act on it.
    void Phone(pbx::PhoneState s) { state.PhoneState = static_cast<uint8_t>(s); }
    // The exchange reports the operator's phone in state `s`.
    void Report(pbx::PhoneState s) { Feed(BuildPhoneState(9, {uint8_t(s), 0, "", "", 0, 0})); }
    // Each tick must find the timer running; a tick on a stopped timer fails the test and names
    // the tick.
    void TickTimes(int n) {
        for (int i = 0; i < n; ++i) ASSERT_TRUE(ticks.Tick()) << "tick " << i;
    }
    // Reads the key byte at offset 12 of the i-th sent message; it only means something for key
    // messages.
    uint8_t KeyOf(size_t i) const { return static_cast<uint8_t>(sender.sent[i][12]); }
};

// Builds a panel item with only its state and number set. The menu tests use state 1 as the one
// the menu accepts.
TPhonePanelItem Panel(int state, const QString& number) {
    TPhonePanelItem item;
    item.State = state;
    item.Number = number;
    return item;
}

// While connected, the hold key goes out at once, the transfer key goes out after one 100 ms step,
// and the digits go out after a second step.
TEST(CallSequenceTest, ConnectedTransferHoldsThenWaitsAGapBeforeEachNextStep) {
    SequenceRig rig;
    rig.Phone(pbx::PhoneState::Connected);
    rig.calls.TransferTo("8002");
    ASSERT_EQ(rig.sender.sent.size(), 1u);
    EXPECT_EQ(rig.KeyOf(0), pbx::kKeyHold);
    ASSERT_EQ(rig.steps.waiting.size(), 1u);
    EXPECT_EQ(rig.steps.waiting[0].ms, 100);

    // Running the queued step sends the transfer key and queues the next step.
    ASSERT_TRUE(rig.steps.RunNext());
    ASSERT_EQ(rig.sender.sent.size(), 2u);
    EXPECT_EQ(rig.KeyOf(1), pbx::kKeyTransfer);
    ASSERT_EQ(rig.steps.waiting.size(), 1u);
    EXPECT_EQ(rig.steps.waiting[0].ms, 100);

    // The digits go out as a divert whatever the phone reports meanwhile.
    rig.Phone(pbx::PhoneState::Ringing);
    // The state is set to Ringing before the last step, and the digits still go out as the
    // transfer's target.
    ASSERT_TRUE(rig.steps.RunNext());
    ASSERT_EQ(rig.sender.sent.size(), 3u);
    EXPECT_EQ(rig.sender.TypeOf(2), int16_t(pbx::MsgType::DialDigits));
    EXPECT_EQ(rig.sender.sent[2], *BuildDialDigits(9, "8002"));
    EXPECT_EQ(rig.view.statuses.back(), std::make_pair(QStringLiteral("转移至 8002"), 0));
    // After the digits, nothing is left waiting.
    EXPECT_FALSE(rig.steps.RunNext());
}

// Only a dialling phone with a number sends anything at once: the transfer key, then the digits,
// with no step queued. Idle and ringing phones send nothing, and a blank or empty number sends
// nothing even when the phone is connected or dialling.
TEST(CallSequenceTest, TransferByPhoneState) {
    const struct {
        pbx::PhoneState state;
        const char* number;
        std::vector<int16_t> types;  // what goes out at once
        bool waits;
    } cases[] = {
        {pbx::PhoneState::Dialing,
         "8002",
         {int16_t(pbx::MsgType::Key), int16_t(pbx::MsgType::DialDigits)},
         false},
        {pbx::PhoneState::Idle, "8002", {}, false},
        {pbx::PhoneState::Ringing, "8002", {}, false},
        {pbx::PhoneState::Connected, "   ", {}, false},
        {pbx::PhoneState::Dialing, "", {}, false},
    };
    for (const auto& c : cases) {
        SequenceRig rig;
        rig.Phone(c.state);
        rig.calls.TransferTo(QString::fromLatin1(c.number));
        std::vector<int16_t> types;
        for (size_t i = 0; i < rig.sender.sent.size(); ++i) types.push_back(rig.sender.TypeOf(i));
        EXPECT_EQ(types, c.types) << int(c.state) << " '" << c.number << "'";
        // Every row expects no queued step, so none of these states starts the stepped sequence.
        EXPECT_EQ(!rig.steps.waiting.empty(), c.waits) << int(c.state);
        if (!types.empty()) {
            EXPECT_EQ(rig.KeyOf(0), pbx::kKeyTransfer);
        }
    }
}

// The hold goes out at once. The session is cleared before the queued steps run, so the transfer
// key and digits never leave and exactly one message is sent.
TEST(CallSequenceTest, StepsOfALostSessionSendNothing) {
    SequenceRig rig;
    rig.Phone(pbx::PhoneState::Connected);
    rig.calls.TransferTo("8002");
    rig.state.ID = kNoSession;  // the link dropped between the steps
    while (rig.steps.RunNext()) {
    }
    EXPECT_EQ(rig.sender.sent.size(), 1u);
}

// The transfer on the event loop's own step timer: the steps go out in order while the loop runs.
TEST(CallSequenceTest, TransferWhileConnectedSendsHoldTransferAndDigitsInOrder) {
    // No fake timers here: the steps run on the event loop, which WaitUntil and processEvents
    // drive.
    ConsoleRig rig;
    rig.LogIn(5);
    rig.state.PhoneState = uint8_t(pbx::PhoneState::Idle);
    // A 1 ms gap keeps the wait for the three messages short.
    rig.calls.SetTransferGapMs(1);
    // A blank number from an idle phone sends nothing.
    rig.calls.TransferTo("   ");
    EXPECT_TRUE(rig.sender.sent.empty());
    rig.state.PhoneState = uint8_t(pbx::PhoneState::Connected);
    rig.calls.TransferTo("8002");
    testsupport::WaitUntil([&] { return rig.sender.sent.size() >= 3; });
    ASSERT_EQ(rig.sender.sent.size(), 3u);
    EXPECT_EQ(uint8_t(rig.sender.sent[0][12]), pbx::kKeyHold);
    EXPECT_EQ(uint8_t(rig.sender.sent[1][12]), pbx::kKeyTransfer);
    EXPECT_EQ(rig.sender.TypeOf(2), int16_t(pbx::MsgType::DialDigits));
    // Idle: nothing.
    rig.state.PhoneState = uint8_t(pbx::PhoneState::Idle);
    rig.calls.TransferTo("8002");
    // processEvents gives any queued step its chance to run, and the count must stay at three.
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.sender.sent.size(), 3u);
}

// An idle dial keeps the digits in PendingDial and starts a 1000 ms tick. After four ticks they
// still wait, and the fifth tick clears them and stops the timer.
TEST(CallSequenceTest, IdleDialWaitsFiveSecondTicksThenDropsTheDigits) {
    SequenceRig rig;
    rig.Phone(pbx::PhoneState::Idle);
    rig.calls.NetPhoneDial("8001");
    EXPECT_TRUE(rig.sender.sent.empty());
    ASSERT_TRUE(rig.ticks.active);
    EXPECT_EQ(rig.ticks.intervalMs, 1000);
    rig.TickTimes(4);
    EXPECT_EQ(rig.state.PendingDial, "8001");
    rig.TickTimes(1);
    EXPECT_EQ(rig.state.PendingDial, "");
    EXPECT_FALSE(rig.ticks.active);
    // The handset lifted after the fifth tick dials nothing.
    rig.Report(pbx::PhoneState::Dialing);
    EXPECT_TRUE(rig.sender.sent.empty());
}

// Either way of sending before the fifth tick ends the countdown. Lifting the handset sends the
// waiting digits, while a divert sends its own "77" in their place.
TEST(CallSequenceTest, DigitsSentWithinTheFiveTicksEndTheCountdown) {
    const struct {
        const char* what;
        std::function<void(SequenceRig&)> act;
        const char* sent;  // the digits that go out
    } cases[] = {
        {"handset lifted", [](SequenceRig& r) { r.Report(pbx::PhoneState::Dialing); }, "8001"},
        {"divert", [](SequenceRig& r) { r.calls.NetPhoneDivert("77"); }, "77"},
    };
    for (const auto& c : cases) {
        SequenceRig rig;
        rig.Phone(pbx::PhoneState::Idle);
        rig.calls.NetPhoneDial("8001");
        rig.TickTimes(4);
        c.act(rig);
        ASSERT_EQ(rig.sender.sent.size(), 1u) << c.what;
        EXPECT_EQ(rig.sender.sent[0], *BuildDialDigits(9, c.sent)) << c.what;
        EXPECT_FALSE(rig.ticks.active) << c.what;
        EXPECT_FALSE(rig.calls.PendingDialWaiting()) << c.what;
    }
}

TEST(CallSequenceTest, ASecondIdleDialReplacesTheDigitsAndCountsAgain) {
    SequenceRig rig;
    rig.Phone(pbx::PhoneState::Idle);
    rig.calls.NetPhoneDial("8001");
    rig.TickTimes(3);
    // The second dial at tick three replaces the digits and restarts the timer. The count then
    // begins again: four more ticks leave "8002" waiting, and the fifth tick drops it.
    rig.calls.NetPhoneDial("8002");
    EXPECT_EQ(rig.ticks.starts, 2);  // restarted: the next tick a whole interval from now
    EXPECT_EQ(rig.state.PendingDial, "8002");
    rig.TickTimes(4);
    EXPECT_EQ(rig.state.PendingDial, "8002");
    rig.TickTimes(1);
    EXPECT_EQ(rig.state.PendingDial, "");
    EXPECT_FALSE(rig.ticks.active);
}

// None of the four cases starts the timer, keeps digits or sends a message.
TEST(CallSequenceTest, NoCountdownWithoutASessionOrDigitsOrForABusyPhone) {
    const struct {
        const char* what;
        bool session;
        pbx::PhoneState state;
        const char* number;
    } cases[] = {
        {"no session", false, pbx::PhoneState::Idle, "8001"},
        {"nothing dialable", true, pbx::PhoneState::Idle, "abc"},
        {"ringing", true, pbx::PhoneState::Ringing, "8001"},
        {"connected", true, pbx::PhoneState::Connected, "8001"},
    };
    for (const auto& c : cases) {
        SequenceRig rig;
        if (!c.session) rig.state.ID = kNoSession;
        rig.Phone(c.state);
        rig.calls.NetPhoneDial(QString::fromLatin1(c.number));
        EXPECT_EQ(rig.ticks.starts, 0) << c.what;
        EXPECT_EQ(rig.state.PendingDial, "") << c.what;
        EXPECT_TRUE(rig.sender.sent.empty()) << c.what;
    }
}

// Whatever the phone's state, a dial tells the operator at once what became of the number: sent,
// waiting for the handset, or not dialled with the reason and what to do.
TEST(CallSequenceTest, EveryDialSaysAtOnceWhatBecameOfTheNumber) {
    using PS = pbx::PhoneState;
    // 24 characters: "0" followed by 23 ones.
    const QString tooLong = "0" + QString(23, '1');
    // Each dial must produce exactly one status line: flag 0 when the number went out or waits for
    // the handset, flag 1 when it was refused with a reason.
    const struct {
        const char* what;
        bool session;
        uint8_t state;
        QString number;
        const char* sent;  // the digits that go out; empty: none
        bool waits;        // the digits wait for the handset
        QString notice;
        int flag;
    } cases[] = {
        {"off hook", true, uint8_t(PS::Dialing), "8003", "8003", false, "正在拨号 8003", 0},
        {"idle", true, uint8_t(PS::Idle), "8003", "", true, "请在5秒内摘机,摘机后自动拨打 8003", 0},
        {"right after the login", true, uint8_t(PS::OutOfService), "8003", "", true,
         "请在5秒内摘机,摘机后自动拨打 8003", 0},
        {"ringing", true, uint8_t(PS::Ringing), "8003", "", false,
         "8003 未拨出:话机正在振铃,请先接听或等来电结束后再拨号", 1},
        {"call-back ringing", true, uint8_t(PS::CallBackRinging), "8003", "", false,
         "8003 未拨出:话机正在振铃,请先接听或等来电结束后再拨号", 1},
        {"calling", true, uint8_t(PS::Calling), "8003", "", false,
         "8003 未拨出:话机正在通话,请挂机后再拨号", 1},
        {"connected", true, uint8_t(PS::Connected), "8003", "", false,
         "8003 未拨出:话机正在通话,请挂机后再拨号", 1},
        {"hurry hang-up", true, uint8_t(PS::HurryHangup), "8003", "", false,
         "8003 未拨出:话机未挂机,请挂机后再拨号", 1},
        {"state unknown", true, 9, "8003", "", false, "8003 未拨出:话机忙,请挂机后再拨号", 1},
        {"no session", false, uint8_t(PS::Idle), "8003", "", false,
         "8003 未拨出:分机未登录,请先登录再拨号", 1},
        {"nothing dialable", true, uint8_t(PS::Dialing), "abc", "", false,
         "abc 未拨出:号码中没有可拨的数字,请输入 0-9、* 或 #", 1},
        {"blank", true, uint8_t(PS::Dialing), "  ", "", false,
         "号码未拨出:号码中没有可拨的数字,请输入 0-9、* 或 #", 1},
        {"too long", true, uint8_t(PS::Dialing), tooLong, "", false,
         tooLong + " 未拨出:号码超过23位,请检查号码", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SequenceRig rig;
        if (!c.session) rig.state.ID = kNoSession;
        // The state is set as a raw byte so that 9, which none of the named states uses here, can
        // be tried.
        rig.state.PhoneState = c.state;
        rig.calls.NetPhoneDial(c.number);
        ASSERT_EQ(rig.view.statuses.size(), 1u);
        EXPECT_EQ(rig.view.statuses[0], std::make_pair(c.notice, c.flag));
        // sent is "" when nothing goes out, so testing its first character chooses the branch.
        if (*c.sent) {
            ASSERT_EQ(rig.sender.sent.size(), 1u);
            EXPECT_EQ(rig.sender.sent[0], *BuildDialDigits(9, c.sent));
        } else {
            EXPECT_TRUE(rig.sender.sent.empty());
        }
        EXPECT_EQ(rig.ticks.active, c.waits);
        // PendingDial holds the typed number only while the tick timer is active.
        EXPECT_EQ(rig.state.PendingDial, c.waits ? c.number : QString());
    }
}

// Digits dialled on hook, in the state right after the login and when idle: lifted in time they
// go out; otherwise the operator reads that they were not dialled, why and what to do.
TEST(CallSequenceTest, OnHookDialTellsWhetherTheNumberWentOut) {
    // OutOfService, the state right after the login, and Idle are both treated as on hook.
    for (const auto state : {pbx::PhoneState::OutOfService, pbx::PhoneState::Idle}) {
        SCOPED_TRACE(int(state));
        {  // lifted within the five seconds
            SequenceRig rig;
            rig.Phone(state);
            rig.calls.NetPhoneDial("8003");
            // Four ticks are one short of the fifth, which would drop the digits.
            rig.TickTimes(4);
            rig.Report(pbx::PhoneState::Dialing);
            ASSERT_EQ(rig.sender.sent.size(), 1u);
            EXPECT_EQ(rig.sender.sent[0], *BuildDialDigits(9, "8003"));
            EXPECT_EQ(rig.view.statuses.back(), std::make_pair(QStringLiteral("正在拨号 8003"), 0));
            // Leaving off hook after the digits went out drops nothing the operator waits for.
            rig.Report(pbx::PhoneState::Calling);
            EXPECT_FALSE(rig.view.statuses.back().first.contains(QStringLiteral("未拨出")));
        }
        {  // reports of the phone on hook while it waits change nothing
            SequenceRig rig;
            rig.Phone(state);
            rig.calls.NetPhoneDial("8003");
            // On-hook reports during the wait neither cancel the dial nor add a refusal notice.
            rig.Report(pbx::PhoneState::Idle);
            rig.Report(pbx::PhoneState::OutOfService);
            rig.TickTimes(2);
            for (const auto& notice : rig.view.statuses)
                EXPECT_FALSE(notice.first.contains(QStringLiteral("未拨出")))
                    << notice.first.toStdString();
            rig.Report(pbx::PhoneState::Dialing);
            ASSERT_EQ(rig.sender.sent.size(), 1u);
            EXPECT_EQ(rig.sender.sent[0], *BuildDialDigits(9, "8003"));
        }
        {  // not lifted
            SequenceRig rig;
            rig.Phone(state);
            rig.calls.NetPhoneDial("8003");
            rig.TickTimes(4);
            // The only status so far is the waiting notice from the dial itself.
            EXPECT_EQ(rig.view.statuses.size(), 1u);  // nothing more while it waits
            rig.TickTimes(1);
            EXPECT_EQ(
                rig.view.statuses.back(),
                std::make_pair(QStringLiteral("8003 未拨出:5秒内未摘机,请摘机后重新拨号"), 1));
            rig.Report(pbx::PhoneState::Dialing);
            EXPECT_TRUE(rig.sender.sent.empty());
        }
        {  // a call comes in while the digits wait: both are told, the call first
            SequenceRig rig;
            rig.Phone(state);
            rig.calls.NetPhoneDial("8003");
            // A ringing report with caller 8005 arrives during the wait. The single status line
            // names the incoming call first, then the refused number, with flag 1, and the
            // countdown and pending digits are cleared.
            rig.Feed(BuildPhoneState(9, {uint8_t(pbx::PhoneState::Ringing), 0, "8005", "", 0, 0}));
            EXPECT_EQ(
                rig.view.statuses.back(),
                std::make_pair(QStringLiteral("来电:8005  8003 未拨出:等待摘机时话机变为被叫振铃,"
                                              "请重新拨号"),
                               1));
            EXPECT_FALSE(rig.ticks.active);
            EXPECT_EQ(rig.state.PendingDial, "");
        }
    }
}

// While the phone is dialling, Call on a panel in state 7 and Transfer on a panel in state 2 send
// nothing and put up one balloon each. With state 1, Call dials at once, and Transfer sends the
// transfer key and digits without a queued step.
TEST(CallSequenceTest, MenuCallAndTransferRefuseABusyPanel) {
    SequenceRig rig;
    rig.Phone(pbx::PhoneState::Dialing);
    rig.actions.Call(Panel(7, "8002"));
    rig.actions.Transfer(Panel(2, "8003"));
    EXPECT_TRUE(rig.sender.sent.empty());
    ASSERT_EQ(rig.notifier.Balloons().size(), 2u);
    EXPECT_EQ(rig.notifier.Balloons()[0].text, QStringLiteral("非空闲状态呼叫失败!"));
    EXPECT_EQ(rig.notifier.Balloons()[1].text, QStringLiteral("非空闲状态无法转移!"));

    rig.actions.Call(Panel(1, "8002"));
    ASSERT_EQ(rig.sender.sent.size(), 1u);
    EXPECT_EQ(rig.sender.sent[0], *BuildDialDigits(9, "8002"));
    rig.actions.Transfer(Panel(1, "8003"));  // dialling: transfer key, then the digits
    ASSERT_EQ(rig.sender.sent.size(), 3u);
    EXPECT_EQ(rig.KeyOf(1), pbx::kKeyTransfer);
    EXPECT_EQ(rig.sender.sent[2], *BuildDialDigits(9, "8003"));
}

// The wakeup port given to QueryWakeup (12) is reused by SetWakeup and CancelWakeup. The set text
// begins with the date as 20270102 and the time as 0705.
TEST(CallSequenceTest, WakeupLevelAndTrunkResetCarryTheirPort) {
    SequenceRig rig;
    rig.actions.QueryWakeup(12);
    rig.actions.SetWakeup(QDate(2027, 1, 2), 7, 5);
    rig.actions.CancelWakeup();
    rig.actions.SetServiceLevel(4, 2);
    rig.actions.ResetTrunk(8);
    rig.actions.ResetTrunk(-1);  // no panel has it: nothing
    // Neither ResetTrunk(-1) nor ResetTrunk(1024) sends anything; only five messages go out, and
    // the last one is the reset for port 8.
    rig.actions.ResetTrunk(1024);
    ASSERT_EQ(rig.sender.sent.size(), 5u);
    EXPECT_EQ(rig.sender.sent[0], BuildWakeupRequest(9, WakeupOp::Query, 12, {}));
    EXPECT_EQ(rig.sender.sent[1], BuildWakeupRequest(9, WakeupOp::Set, 12, "20270102070501"));
    EXPECT_EQ(rig.sender.sent[2], BuildWakeupRequest(9, WakeupOp::Cancel, 12, {}));
    EXPECT_EQ(rig.sender.sent[3], BuildServiceLevelRequest(9, 4, 2));
    EXPECT_EQ(rig.sender.sent[4], BuildControlLong(9, pbx::kCmdResetTrunk, 8));
}

}  // namespace
