// The client slot pool: list order, exhaustion, FIFO reuse of freed slots, lookup by connection.
#include <gtest/gtest.h>

#include "clientservice/RecordUsers.h"

using namespace clientservice;

namespace {

QList<std::int32_t> Range(int from, int to) {
    QList<std::int32_t> l;
    for (int i = from; i < to; ++i) l << i;
    return l;
}

// A distinct fake connection pointer per number (never dereferenced).
QTcpSocket* FakeSocket(std::uintptr_t n) { return reinterpret_cast<QTcpSocket*>(n * 16); }

TEST(RecordUsersTest, StartsWithEveryClientSlotFreeInIndexOrder) {
    TRecordUsers pool;
    EXPECT_TRUE(pool.UsedList().isEmpty());
    EXPECT_EQ(pool.FreeList(), Range(0, 512));
    EXPECT_EQ(pool.SlotLines().size(), 516);
    EXPECT_EQ(pool.SlotLines().first(), QStringLiteral("ID:0 priorID:514 nextID:1"));
}

TEST(RecordUsersTest, HandsOut512SlotsThenNone) {
    TRecordUsers pool;
    for (int i = 0; i < 512; ++i) {
        TRecordUser* s = pool.AllocSlot();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->ID, i);
    }
    EXPECT_EQ(pool.AllocSlot(), nullptr);
    EXPECT_EQ(pool.UsedList(), Range(0, 512));
    EXPECT_TRUE(pool.FreeList().isEmpty());
    EXPECT_EQ(pool.UsedCount(), 512);
}

TEST(RecordUsersTest, FreedSlotsComeBackInTheOrderTheyWereFreed) {
    TRecordUsers pool;
    for (int i = 0; i < 512; ++i) pool.AllocSlot();
    pool.ReleaseSlot(5);
    pool.ReleaseSlot(3);
    EXPECT_EQ(pool.AllocSlot()->ID, 5);
    EXPECT_EQ(pool.AllocSlot()->ID, 3);
    EXPECT_EQ(pool.AllocSlot(), nullptr);
    // The used list keeps insertion order: 5 and 3 now stand at its end.
    EXPECT_EQ(pool.UsedList().mid(508), (QList<std::int32_t>{510, 511, 5, 3}));

    // With other slots still free, a freed slot waits behind them.
    TRecordUsers fresh;
    fresh.AllocSlot();  // 0
    fresh.ReleaseSlot(0);
    EXPECT_EQ(fresh.AllocSlot()->ID, 1);
    EXPECT_EQ(fresh.FreeList().last(), 0);
}

TEST(RecordUsersTest, FindsUsedSlotsByConnectionOnly) {
    TRecordUsers pool;
    for (int i = 0; i < 3; ++i) pool.AllocSlot()->Socket = FakeSocket(i + 1);
    EXPECT_EQ(pool.FindBySocket(FakeSocket(2)), 1);
    EXPECT_EQ(pool.FindBySocket(FakeSocket(9)), -1);
    // A released slot keeps its old Socket value but is no longer found.
    pool.ReleaseSlot(1);
    EXPECT_EQ(pool.Slot(1).Socket, FakeSocket(2));
    EXPECT_EQ(pool.FindBySocket(FakeSocket(2)), -1);
}

}  // namespace
