// Channel rings: wrap-around copies, the full ring, positions, the zero-copy view and the arrival
// marks.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "recording/VoiceRing.h"

using namespace recording;

namespace {

std::vector<uint8_t> Seq(int n, int start) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), static_cast<uint8_t>(start));
    return v;
}

std::vector<uint8_t> Take(TVoiceRing& r, int32_t n) {
    const auto s = r.View(r.ReadPos(), n);
    std::vector<uint8_t> out(s.first, s.first + s.firstLen);
    out.insert(out.end(), s.second, s.second + s.secondLen);
    r.AdvanceRead(n);
    return out;
}

TEST(VoiceRing, PushesWrapAtTheEndAndComeOutInOrder) {
    struct Case {
        const char* name;
        int32_t startAt;  // positions before the push (ring emptied there)
        int n;
        int32_t writeAfter;
    };
    const Case cases[] = {
        {"fits before the end", 2, 5, 7},
        {"crosses the end", 12, 7, 3},
        {"ends exactly at the end", 10, 6, 0},
        {"starts at zero", 0, 15, 15},
        {"nothing", 5, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TVoiceRings rings(1, 16);
        TVoiceRing& r = rings[0];
        // Move both positions to startAt.
        const auto filler = Seq(c.startAt, 200);
        ASSERT_TRUE(r.Push(filler.data(), c.startAt));
        Take(r, c.startAt);
        ASSERT_EQ(r.WritePos(), c.startAt % 16);

        const auto data = Seq(c.n, 1);
        ASSERT_TRUE(r.Push(data.data(), c.n));
        EXPECT_EQ(r.WritePos(), c.writeAfter);
        EXPECT_EQ(r.Pending(), c.n);
        const auto s = r.View(r.ReadPos(), c.n);
        EXPECT_EQ(s.firstLen + s.secondLen, c.n);
        EXPECT_EQ(s.secondLen > 0, c.startAt + c.n > 16);
        EXPECT_EQ(Take(r, c.n), data);
        EXPECT_EQ(r.Pending(), 0);
    }
}

TEST(VoiceRing, NeverOverwritesUnreadAudio) {
    TVoiceRings rings(1, 16);
    TVoiceRing& r = rings[0];
    const auto a = Seq(10, 1);
    ASSERT_TRUE(r.Push(a.data(), 10));
    const auto b = Seq(6, 50);
    EXPECT_FALSE(r.Push(b.data(), 6));  // 16 unread would make full look like empty
    EXPECT_TRUE(r.Push(b.data(), 5));
    EXPECT_EQ(r.Pending(), 15);
    EXPECT_FALSE(r.Push(b.data(), 1));
    EXPECT_EQ(Take(r, 10), a);
    EXPECT_TRUE(r.Push(b.data(), 6));  // room again after the reader moved on
}

TEST(VoiceRing, DiscardUnreadEmptiesTheRing) {
    TVoiceRings rings(2, 16);
    const auto a = Seq(9, 1);
    ASSERT_TRUE(rings[1].Push(a.data(), 9));
    rings[1].DiscardUnread();
    EXPECT_EQ(rings[1].Pending(), 0);
    EXPECT_EQ(rings[1].ReadPos(), 9);
    EXPECT_EQ(rings[0].Pending(), 0);  // rings are independent
}

// More blocks than the marks hold: where a readable mark arrived before the message the cut is
// exact; older than the marks tell (or inside the slack the producer may be overwriting), the cut
// may only come earlier, never past audio that arrived at or after the message.
TEST(VoiceRing, FirstAfterNeverCutsAudioThatArrivedAfterTheMessage) {
    constexpr int kBlocks = TVoiceRing::kMarks + 100;
    TVoiceRings rings(1, 4 * TVoiceRing::kMarks);
    TVoiceRing& r = rings[0];
    const uint8_t byte = 0x55;
    // Block k is one byte that arrived at 1000 + k: it begins at total k.
    for (int k = 0; k < kBlocks; ++k) ASSERT_TRUE(r.PushArrived(&byte, 1, 1000 + k));
    constexpr int kOldest = kBlocks - TVoiceRing::kMarks + TVoiceRing::kMarkSlack;
    const struct {
        const char* name;
        int64_t arrivalNs;
        int64_t begin;  // where the audio at or after the message begins
        bool exact;
    } cases[] = {
        {"after every block", 1000 + kBlocks + 5, kBlocks, true},
        {"between two blocks", 1000 + 500, 500, true},
        {"just after the oldest readable mark", 1000 + kOldest + 1, kOldest + 1, true},
        {"at the oldest readable mark", 1000 + kOldest, kOldest, false},
        {"among the blocks too old", 1000 + 50, 50, false},
    };
    for (const auto& c : cases) {
        const int64_t cut = r.FirstAfter(c.arrivalNs);
        EXPECT_LE(cut, c.begin) << c.name;
        if (c.exact) {
            EXPECT_EQ(cut, c.begin) << c.name;
        }
    }
    // Never below what was read.
    r.AdvanceRead(300);
    EXPECT_EQ(r.FirstAfter(1000 + 50), 300);
    EXPECT_EQ(r.FirstAfter(1000 + 500), 500);
}

TEST(VoiceRings, ServerSizeReservesWithoutCommitting) {
    TVoiceRings rings;  // 513 x 1,024,000 bytes, reserved only
    ASSERT_EQ(rings.Count(), 513);
    EXPECT_EQ(rings[512].Capacity(), 1024000);
    const auto a = Seq(100, 0);
    EXPECT_TRUE(rings[512].Push(a.data(), 100));
    EXPECT_EQ(rings[512].Pending(), 100);
}

}  // namespace
