// The receive ring hands every stored chunk to the main thread in arrival order, never overwrites
// a waiting chunk, survives a failing chunk and forgets everything at a reset.
#include <gtest/gtest.h>

#include <stdexcept>

#include "RecordingFakes.h"
#include "recording/SocketMsgRing.h"
#include "support/WaitUntil.h"

using namespace platform;
using namespace recording;

using testsupport::RunEventsFor;
using testsupport::WaitUntil;
using namespace std::chrono_literals;

namespace {
// Right-justifies the number to four characters with "0", e.g. 7 becomes "0007" and 200 becomes
// "0200".
QByteArray Chunk(int i) { return QByteArray::number(i).rightJustified(4, '0'); }
}  // namespace

TEST(SocketMsgRing, FullRingRefusesInsteadOfOverwritingAndKeepsTheOrder) {
    CaptureLog log;
    std::vector<QByteArray> processed;
    int freed = 0;
    // The second callback runs once per processed chunk, so freed ends equal to the number of
    // slots processed.
    TSocketMsgRing ring([&](QByteArrayView c) { processed.push_back(c.toByteArray()); },
                        [&] { ++freed; }, log);
    // No event loop runs here, so nothing is processed while the ring fills.
    for (int i = 0; i < TSocketMsgRing::kSlots; ++i) ASSERT_TRUE(ring.Store(Chunk(i))) << i;
    EXPECT_TRUE(ring.Full());
    // The ring is full, so this chunk is refused and never appears among the processed ones.
    EXPECT_FALSE(ring.Store(Chunk(999)));
    ASSERT_TRUE(WaitUntil([&] { return processed.size() == TSocketMsgRing::kSlots; }));
    // Chunks come out in the order they were stored.
    for (int i = 0; i < TSocketMsgRing::kSlots; ++i) EXPECT_EQ(processed[i], Chunk(i));
    EXPECT_EQ(freed, TSocketMsgRing::kSlots);
    EXPECT_EQ(ring.Pending(), 0);
    // Once drained, the ring accepts chunks again.
    EXPECT_TRUE(ring.Store(Chunk(200)));
    ASSERT_TRUE(WaitUntil([&] { return processed.size() == TSocketMsgRing::kSlots + 1; }));
    EXPECT_EQ(processed.back(), Chunk(200));
    // Chunk(200) is "0200", logged as its length and its bytes in decimal: 48 50 48 48.
    EXPECT_TRUE(log.Has("Length:[4] :48 50 48 48 "));
}

TEST(SocketMsgRing, ChunkSizesAreBounded) {
    NullLogSink log;
    std::vector<int> sizes;
    TSocketMsgRing ring([&](QByteArrayView c) { sizes.push_back(int(c.size())); }, {}, log);
    // Stored sizes run from 1 to 10240 bytes; empty and 10241-byte chunks are refused.
    EXPECT_FALSE(ring.Store(QByteArray()));
    EXPECT_FALSE(ring.Store(QByteArray(10241, 'x')));
    EXPECT_TRUE(ring.Store(QByteArray(10240, 'x')));
    EXPECT_TRUE(ring.Store(QByteArray(1, 'x')));
    ASSERT_TRUE(WaitUntil([&] { return sizes.size() == 2; }));
    EXPECT_EQ(sizes, (std::vector<int>{10240, 1}));
}

TEST(SocketMsgRing, AFailingChunkIsLoggedAndTheNextIsProcessed) {
    CaptureLog log;
    std::vector<QByteArray> processed;
    TSocketMsgRing ring(
        [&](QByteArrayView c) {
            // The handler throws for this chunk; the ring catches it, logs it and goes on to the
            // next.
            if (c == "bad") throw std::runtime_error("boom");
            processed.push_back(c.toByteArray());
        },
        {}, log);
    ring.Store("bad");
    ring.Store("good");
    ASSERT_TRUE(WaitUntil([&] { return processed.size() == 1; }));
    EXPECT_EQ(processed[0], "good");
    EXPECT_TRUE(log.HasStartingWith("严重警告!处理异常:Index:0"));
}

TEST(SocketMsgRing, ResetDropsChunksOfTheOldConnection) {
    NullLogSink log;
    std::vector<QByteArray> processed;
    TSocketMsgRing ring([&](QByteArrayView c) { processed.push_back(c.toByteArray()); }, {}, log);
    for (int i = 0; i < 5; ++i) ring.Store("old");
    // Reset drops the five waiting chunks, leaving Pending at 0.
    ring.Reset();
    EXPECT_EQ(ring.Pending(), 0);
    ring.Store("new");
    ASSERT_TRUE(WaitUntil([&] { return !processed.empty(); }));
    // Runs events a while longer so any dropped chunk would have time to appear before the check.
    RunEventsFor(30ms);
    EXPECT_EQ(processed, (std::vector<QByteArray>{"new"}));
}
