// The extension-list and service-class walks, wake-up and service-level replies, and the
// no-disturb and new-party events, driven through the dispatcher as the exchange sends them.
#include <gtest/gtest.h>

#include "ConsoleRig.h"
#include "pbx/MsgHead.h"
#include "pbx/PbxText.h"

using namespace platform;

using namespace console;
using namespace console::test;

namespace {

// Builds an extension item for session 9, with number 8000 plus the index; by default it has kind
// 1, marker 1 and level 0.
QByteArray Item(int16_t index, int16_t kind = 1, int16_t marker = 1, int8_t level = 0) {
    TExtensionItem it;
    it.marker = marker;
    it.index = index;
    it.kind = kind;
    it.state = 1;
    it.number = QString::number(8000 + index);
    it.name = "n";
    it.level = level;
    return BuildExtensionItem(9, it);
}

// The index field of every request sent, with its type.
std::vector<std::pair<int, int>> Requests(const RecordingSender& s) {
    // Each pair is (the int16 at offset 6, the int16 at offset 16), for example {34, 2} for the
    // extension request for index 2.
    std::vector<std::pair<int, int>> out;
    for (const QByteArray& m : s.sent) out.emplace_back(pbx::ReadI16(m, 6), pbx::ReadI16(m, 16));
    return out;
}

}  // namespace

// Each accepted item asks for the next index after its own, so item 5 leads to a request for 6
// rather than for 4. The wrong-marker item sends nothing, and end of list (-1) sends {36, 0}.
TEST(PortManagerTest, ExtensionWalkFollowsTheIndicesReceived) {
    ConsoleRig rig;
    rig.LogIn();
    rig.ports.panels = {0, 3, 5};  // 3: an older panel the exchange no longer reports
    // Starting the walk sends {34, 0} and turns refresh off until the walk ends.
    rig.portManager.StartExtensionWalk();
    EXPECT_FALSE(rig.ports.refreshEnabled);
    rig.Feed(Item(0));
    rig.Feed(Item(1, 5, 1, 7));  // trunk: its level is not taken
    rig.Feed(Item(2, 3));        // kind 3: no panel, the walk goes on
    rig.Feed(Item(2, 1, 0));     // wrong marker: ignored
    rig.Feed(Item(5, 4));
    rig.Feed(Item(-1));
    const std::vector<std::pair<int, int>> want = {{34, 0}, {34, 1}, {34, 2},
                                                   {34, 3}, {34, 6}, {36, 0}};
    EXPECT_EQ(Requests(rig.sender), want);
    // Kind 3 (index 2) gets no port id or panel. Panel 3, never reported, is pruned at the end,
    // and only the kind-5 item is painted as a trunk.
    EXPECT_EQ(rig.ports.portIds, (std::vector<int>{0, 1, 5}));
    EXPECT_EQ(rig.ports.panels, (std::set<int>{0, 1, 5}));
    EXPECT_EQ(rig.ports.trunkPaint, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(rig.ports.levels.count(1), 0u);
    EXPECT_TRUE(rig.ports.refreshEnabled);
    EXPECT_EQ(pbx::ReadI16(rig.sender.sent[0], 8), 9);  // every request carries the session
}

// An end marker as the very first reply leaves the reported set empty, so the prune removes every
// panel; the class walk still starts.
TEST(PortManagerTest, FirstItemEndOfListPrunesEverythingAndStartsTheClassWalk) {
    ConsoleRig rig;
    rig.LogIn();
    rig.ports.panels = {1, 2};
    rig.portManager.StartExtensionWalk();
    rig.Feed(Item(-1));
    EXPECT_TRUE(rig.ports.panels.empty());
    EXPECT_EQ(Requests(rig.sender), (std::vector<std::pair<int, int>>{{34, 0}, {36, 0}}));
}

// The fake refuses panel 0, and the message depends on the item's kind: 5 gives error 200 and 1
// gives error 300. Only the opening request is ever sent.
TEST(PortManagerTest, MissingPanelStopsTheWalkWithItsMessage) {
    for (int16_t kind : {1, 5}) {
        ConsoleRig rig;
        rig.LogIn();
        rig.ports.refusePanel = {0};
        rig.portManager.StartExtensionWalk();
        rig.Feed(Item(0, kind));
        EXPECT_EQ(rig.prompter.Texts(),
                  std::vector<QString>{kind == 5 ? "系统错误200!" : "系统错误300!"});
        EXPECT_EQ(rig.sender.sent.size(), 1u);  // no further request
    }
}

// Index 1024 has no panel slot, so the walk ends with refresh back on but, unlike -1, no class
// request is sent. The later -7 sends nothing either.
TEST(PortManagerTest, PortIndexNoPanelCanHoldEndsTheWalk) {
    ConsoleRig rig;
    rig.LogIn();
    rig.portManager.StartExtensionWalk();
    rig.Feed(Item(1024));
    rig.Feed(Item(-7));
    EXPECT_TRUE(rig.ports.panels.empty());
    EXPECT_EQ(rig.sender.sent.size(), 1u);
    EXPECT_TRUE(rig.ports.refreshEnabled);
}

// A class reply for index i is stored as "i+1:text" and asks for i + 1. Index 2 is appended to the
// existing list, while index 0 first replaces it, so "old" and "3:VIP" are gone by the end.
TEST(PortManagerTest, ServiceClassWalkNumbersFromOne) {
    ConsoleRig rig;
    rig.LogIn();
    rig.ports.classes = {"old"};
    rig.Feed(BuildMarkedReply(pbx::MsgType::ServiceClass, 9, 1, 2, "VIP"));  // without 0 and 1
    EXPECT_EQ(rig.ports.classes, (QStringList{"old", "3:VIP"}));
    rig.Feed(BuildMarkedReply(pbx::MsgType::ServiceClass, 9, 1, 0, pbx::EncodePbxText("普通")));
    rig.Feed(BuildMarkedReply(pbx::MsgType::ServiceClass, 9, 1, 1, pbx::EncodePbxText("长途")));
    // Index -1 ends the class walk without a request, and the marker-0 reply is ignored.
    rig.Feed(BuildMarkedReply(pbx::MsgType::ServiceClass, 9, 1, -1, ""));
    rig.Feed(BuildMarkedReply(pbx::MsgType::ServiceClass, 9, 0, 4, "x"));  // wrong marker
    EXPECT_EQ(rig.ports.classes, (QStringList{"1:普通", "2:长途"}));
    EXPECT_EQ(Requests(rig.sender), (std::vector<std::pair<int, int>>{{36, 3}, {36, 1}, {36, 2}}));
}

// Marker 2 is a query reply. A readable time is split into date, hour and minute with the switch
// on. An empty time gives the day after the fake clock at 7:30 with the switch off.
TEST(PortManagerTest, WakeupReplies) {
    ConsoleRig rig;
    rig.Feed(BuildMarkedReply(pbx::MsgType::WakeupCall, 9, 2, 0, "202603070645"));
    rig.Feed(BuildMarkedReply(pbx::MsgType::WakeupCall, 9, 2, 0, ""));
    rig.Feed(BuildMarkedReply(pbx::MsgType::WakeupCall, 9, 1, 0, "202601010101"));  // not a query
    // The unreadable time adds no entry but is still kept in WakeupTime.
    rig.Feed(BuildMarkedReply(pbx::MsgType::WakeupCall, 9, 2, 0, "2026xx070645"));  // unreadable
    ASSERT_EQ(rig.ports.wakeups.size(), 2u);
    EXPECT_EQ(rig.ports.wakeups[0].date, QDate(2026, 3, 7));
    EXPECT_EQ(rig.ports.wakeups[0].hour, "06");
    EXPECT_EQ(rig.ports.wakeups[0].minute, "45");
    EXPECT_EQ(rig.ports.wakeups[0].sw, 1);
    EXPECT_EQ(rig.ports.wakeups[1].date, QDate(2027, 1, 1));  // tomorrow of the fake clock
    EXPECT_EQ(rig.ports.wakeups[1].hour, "7");
    EXPECT_EQ(rig.ports.wakeups[1].minute, "30");
    EXPECT_EQ(rig.ports.wakeups[1].sw, 0);
    EXPECT_EQ(rig.portManager.WakeupTime, "2026xx070645");
    // A heartbeat after the unreadable reply is still handled.
    rig.Feed(pbx::BuildHeaderOnly(pbx::MsgType::Heartbeat));
    EXPECT_EQ(rig.state.PulseSeen, 1);
}

// Without a session no request goes out. With one, only the three known kinds are sent and the
// cast value 9 is dropped.
TEST(PortManagerTest, WakeupAndLevelRequestsCarryTheirFields) {
    ConsoleRig rig;
    rig.portManager.SendRequest(PortRequest::WakeupQuery);  // no session: nothing
    EXPECT_TRUE(rig.sender.sent.empty());
    rig.LogIn();
    rig.portManager.WakeupPort = 12;
    rig.portManager.WakeupTime = QString::fromLatin1(WakeupTimeText(2026, 1, 2, 7, 30));
    rig.portManager.SendRequest(PortRequest::WakeupSet);
    rig.portManager.SendRequest(PortRequest::WakeupCancel);
    rig.portManager.LevelPort = 4;
    rig.portManager.Level = 2;
    rig.portManager.SendRequest(PortRequest::ServiceLevel);
    rig.portManager.SendRequest(static_cast<PortRequest>(9));
    ASSERT_EQ(rig.sender.sent.size(), 3u);
    // The set request carries 1 at offset 12 and the 12-digit time followed by "01" in the 22-byte
    // text at 18. The cancel request carries 3 and an empty text in a 40-byte message.
    EXPECT_EQ(pbx::ReadI16(rig.sender.sent[0], 12), 1);
    EXPECT_EQ(pbx::ReadText(rig.sender.sent[0], 18, 22),
              "202601020730"
              "01");
    EXPECT_EQ(pbx::ReadI16(rig.sender.sent[1], 12), 3);
    EXPECT_EQ(pbx::ReadText(rig.sender.sent[1], 18, 22), "");
    EXPECT_EQ(rig.sender.sent[1].size(), 40);
    EXPECT_EQ(pbx::ReadI16(rig.sender.sent[2], 16), 4);
    EXPECT_EQ(pbx::ReadI16(rig.sender.sent[2], 18), 2);
}

// No log-in is needed here: "000001" gives an error box with the code, and "000000" gives a
// success box and records Level (3) for port 6 from the reply.
TEST(PortManagerTest, ServiceLevelReplies) {
    ConsoleRig rig;
    rig.portManager.Level = 3;
    rig.Feed(BuildMarkedReply(pbx::MsgType::ServiceLevel, 9, 1, 6, "000001"));
    rig.Feed(BuildMarkedReply(pbx::MsgType::ServiceLevel, 9, 1, 6, "000000"));
    ASSERT_EQ(rig.prompter.Boxes().size(), 2u);
    EXPECT_EQ(rig.prompter.Boxes()[0].text, "服务级别修改失败! ErrorCode:000001");
    EXPECT_EQ(rig.prompter.Boxes()[0].icon, BoxIcon::Error);
    EXPECT_EQ(rig.prompter.Boxes()[1].text, "服务级别修改成功!");
    EXPECT_EQ(rig.prompter.Boxes()[1].buttons, BoxButtons::Yes);
    EXPECT_EQ(rig.ports.levels.at(6), 3);
}

// The no-disturb event fills the balloon from the view's caller fields, locates the number and
// records a missed call.
TEST(PortManagerTest, NoDisturbAndNewPartyEvents) {
    {
        ConsoleRig rig;
        rig.view.callerName = QStringLiteral("李四");
        rig.view.callerCompany = QStringLiteral("某公司");
        rig.Feed(BuildControlEvent(9, pbx::kEvtNoDisturbCall, "6001"));
        ASSERT_EQ(rig.notifier.Balloons().size(), 1u);
        EXPECT_EQ(rig.notifier.Balloons()[0].title, "免打扰来电！");
        EXPECT_EQ(rig.notifier.Balloons()[0].text, "号码:6001\r姓名:李四\r单位:某公司\r");
        EXPECT_EQ(rig.view.calls, QStringList{"Locate(Phone1,6001)"});
        ASSERT_EQ(rig.records.rows.size(), 1u);
        EXPECT_EQ(rig.records.rows[0].second, ConRecordState::Missed);
    }
    {
        ConsoleRig rig;
        // A blank number shows "(无)" in every balloon field and a no-number status, yet the row
        // keeps the raw " " as answered.
        rig.Feed(BuildControlEvent(9, pbx::kEvtNewCallUser, " "));
        ASSERT_EQ(rig.notifier.Balloons().size(), 1u);
        EXPECT_EQ(rig.notifier.Balloons()[0].title, "新通话用户！");
        EXPECT_EQ(rig.notifier.Balloons()[0].text, "号码:(无)\r姓名:(无)\r单位:(无)\r");
        EXPECT_EQ(rig.view.statuses.back(), std::make_pair(QStringLiteral("无号码！"), 0));
        ASSERT_EQ(rig.records.rows.size(), 1u);
        EXPECT_EQ(rig.records.rows[0],
                  std::make_pair(QStringLiteral(" "), ConRecordState::Answered));
    }
    {
        ConsoleRig rig;
        rig.Feed(BuildControlEvent(9, pbx::kEvtNewCallUser, "7002"));
        EXPECT_EQ(rig.view.statuses.back(), std::make_pair(QStringLiteral("正在与 7002 通话"), 0));
        // Events 137 and 148 add no row to the records.
        rig.Feed(BuildControlEvent(9, pbx::kEvtCode137, "1"));
        rig.Feed(BuildControlEvent(9, pbx::kEvtCode148, "1"));
        EXPECT_EQ(rig.records.rows.size(), 1u);
    }
}
