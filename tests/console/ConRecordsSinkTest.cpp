// Call-log rows of the own phone's state changes reach conRecords; a failed write costs nothing
// but its own row.
#include <gtest/gtest.h>

#include "ConsoleDbFixture.h"
#include "ConsoleRig.h"
#include "console/ConRecordsSink.h"

using namespace console;
using namespace core;

using namespace console;
using namespace console::test;

namespace {

using ConRecordsSinkTest = ConsoleDbTest;

// Builds a phone-state message for session 9 with only the state and the number set.
QByteArray State(uint8_t state, const QString& number) {
    TPhoneStateMsg m;
    m.state = state;
    m.number = number;
    return BuildPhoneState(9, m);
}

// From the four reports (state 2 with 6001, 1, then 5 and 7 with 8002), the sink writes two rows:
// 6001 with state 1 and 8002 with state 3. The callback fires once per row.
TEST_F(ConRecordsSinkTest, MissedAndDialledCallsBecomeRows) {
    ConsoleRig rig;
    TConRecordsStore store(db_, rig.clock);
    TConRecordsSink sink(store, rig.log);
    int added = 0;
    sink.SetOnAdded([&] { ++added; });
    TConsoleDispatcher d{rig.state, rig.view,        rig.notifier, rig.log,
                         rig.calls, rig.portManager, sink,         rig.host};
    d.Reassemble(State(2, "6001") + State(1, "") + State(5, "8002") + State(7, "8002"));
    const auto rows = store.Latest();
    ASSERT_TRUE(rows.Ok());
    ASSERT_EQ(rows.Value.size(), 2u);
    EXPECT_EQ(rows.Value[0].TelNos, "6001");
    EXPECT_EQ(rows.Value[0].State, 1);
    EXPECT_EQ(rows.Value[1].TelNos, "8002");
    EXPECT_EQ(rows.Value[1].State, 3);
    EXPECT_EQ(added, 2);
}

TEST_F(ConRecordsSinkTest, AFailedWriteIsLoggedAndTheNextMessageStillHandled) {
    ConsoleRig rig;
    TConRecordsStore store(db_, rig.clock);
    TConRecordsSink sink(store, rig.log);
    TConsoleDispatcher d{rig.state, rig.view,        rig.notifier, rig.log,
                         rig.calls, rig.portManager, sink,         rig.host};
    // Dropping the table makes every row write fail. The failure is logged, and the heartbeat that
    // follows in the same byte stream is still counted.
    ASSERT_TRUE(RunSql(db_.Db(), QStringLiteral("DROP TABLE conRecords")).Ok());
    d.Reassemble(State(2, "6001") + State(1, "") + pbx::BuildHeaderOnly(pbx::MsgType::Heartbeat));
    EXPECT_TRUE(rig.log.Contains("通话记录写入失败"));
    EXPECT_EQ(rig.state.PulseSeen, 1);
}

}  // namespace
