// Channel rings: wrap-around copies, the full ring, positions, the zero-copy view, the arrival
// marks and the pages given back.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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

int ResidentPages(const TVoiceRing& r) {
    const long page = ::sysconf(_SC_PAGESIZE);
    const auto s = r.View(0, r.Capacity());
    std::vector<unsigned char> in(static_cast<size_t>((r.Capacity() + page - 1) / page));
    if (::mincore(const_cast<uint8_t*>(s.first), static_cast<size_t>(r.Capacity()), in.data()) != 0)
        return -1;
    int n = 0;
    for (unsigned char c : in) n += c & 1;
    return n;
}

// The writer takes whatever has arrived, so reads end anywhere in a page. A page is given back once
// read to its end, whatever the read sizes, and the producer never writes into the part of the
// read position's page already read (it would be given back with the page): a ring kept nearly
// full through reads off the page boundaries loses no byte.
TEST(VoiceRing, ReadsOffPageBoundariesGiveBackEveryPageReadAndLoseNoByte) {
    const int32_t page = static_cast<int32_t>(::sysconf(_SC_PAGESIZE));
    const int32_t capacity = 16 * page;
    const struct {
        const char* name;
        int32_t push;     // bytes per block
        int32_t read;     // bytes per read
        int32_t pending;  // blocks are pushed while the unread audio stays under this
    } cases[] = {
        {"one cycle of audio per read, little pending", 160, 2400, 2400},
        {"reads of just over a page", 160, page + 7, 3 * page},
        {"nearly full ring", 160, 2400, capacity},
        {"big blocks, odd reads, nearly full ring", 1500, 999, capacity},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TVoiceRings rings(1, capacity);
        TVoiceRing& r = rings[0];
        uint32_t pushed = 0, taken = 0;
        std::vector<uint8_t> block(static_cast<size_t>(c.push));
        while (taken < 3u * static_cast<uint32_t>(capacity)) {  // three laps
            while (r.Pending() + c.push <= c.pending) {
                for (int32_t i = 0; i < c.push; ++i)
                    block[static_cast<size_t>(i)] = static_cast<uint8_t>((pushed + i) * 131 >> 3);
                if (!r.Push(block.data(), c.push)) break;
                pushed += static_cast<uint32_t>(c.push);
            }
            if (c.pending == capacity) {  // full but for under a page and a block
                ASSERT_GE(r.Pending(), capacity - page - c.push);
            }
            const int32_t n = std::min(c.read, r.Pending());
            const auto got = Take(r, n);
            for (int32_t i = 0; i < n; ++i)
                ASSERT_EQ(got[static_cast<size_t>(i)], static_cast<uint8_t>((taken + i) * 131 >> 3))
                    << "byte " << taken + static_cast<uint32_t>(i);
            taken += static_cast<uint32_t>(n);
        }
        // Emptied, the ring keeps at most the page its read position lies in.
        Take(r, r.Pending());
        EXPECT_LE(ResidentPages(r), 1);
    }
}

TEST(VoiceRings, ServerSizeReservesWithoutCommitting) {
    TVoiceRings rings;  // 512 x 1,024,000 bytes, reserved only
    ASSERT_EQ(rings.Count(), 512);
    EXPECT_EQ(rings[511].Capacity(), 1024000);
    const auto a = Seq(100, 0);
    EXPECT_TRUE(rings[511].Push(a.data(), 100));
    EXPECT_EQ(rings[511].Pending(), 100);
}

}  // namespace
