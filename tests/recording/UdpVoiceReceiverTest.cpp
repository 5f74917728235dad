// UDP voice receiver: the datagram rules, the sender check by address, the hex dump, the log lines
// and the real socket on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "MemVoiceFiles.h"
#include "recording/UdpVoiceReceiver.h"
#include "recording/VoiceRing.h"
#include "support/WaitUntil.h"

using namespace recording;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// Builds a datagram of `size` bytes, all `fill`, with the channel number little-endian in bytes 24
// and 25 whenever there is room for them. Channel 513 gives d[24] = 0x01 and d[25] = 0x02; a
// datagram under 26 bytes carries only fill.
std::vector<uint8_t> Datagram(int size, int channel, uint8_t fill = 0x55) {
    std::vector<uint8_t> d(static_cast<size_t>(size), fill);
    if (size >= 26) {
        d[24] = static_cast<uint8_t>(channel & 0xFF);
        d[25] = static_cast<uint8_t>((channel >> 8) & 0xFF);
    }
    return d;
}

// Returns the address in network byte order, the same form the receiver is given as a sender
// address and that ParsePbxAddress yields.
uint32_t Addr(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// The size limits the cases pin down: from 2048 bytes up is TooLong, exactly 48 is Ignored48,
// under 28 is TooShort, and 28 is a header with no audio. The channel must lie from 0 to the
// highest passed, kChannelCount - 1, so 512 and -1 are BadChannel.
TEST(VoiceDatagramRules, Table) {
    struct Case {
        const char* name;
        bool fromPbx;
        int size;
        int channel;
        bool accept;
        VoiceVerdict verdict;
    };
    const Case cases[] = {
        {"foreign sender", false, 188, 1, true, VoiceVerdict::Foreign},
        {"2048 refused", true, 2048, 1, true, VoiceVerdict::TooLong},
        {"far too long", true, 65000, 1, true, VoiceVerdict::TooLong},
        {"2047 taken", true, 2047, 1, true, VoiceVerdict::Audio},
        {"exactly 48 ignored", true, 48, 1, true, VoiceVerdict::Ignored48},
        {"47 taken", true, 47, 1, true, VoiceVerdict::Audio},
        {"27 has no header", true, 27, 1, true, VoiceVerdict::TooShort},
        {"empty", true, 0, 0, true, VoiceVerdict::TooShort},
        {"28 is a header alone", true, 28, 1, true, VoiceVerdict::Audio},
        {"link down", true, 188, 1, false, VoiceVerdict::NotAccepted},
        {"channel -1", true, 188, -1, true, VoiceVerdict::BadChannel},
        {"channel 513", true, 188, 513, true, VoiceVerdict::BadChannel},
        {"channel 512", true, 188, 512, true, VoiceVerdict::BadChannel},
        {"channel 511", true, 188, 511, true, VoiceVerdict::Audio},
        {"channel 0", true, 188, 0, true, VoiceVerdict::Audio},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = Datagram(std::max(c.size, 0), c.channel);
        // Starts at -99 so that a written channel is visible; only Audio and BadChannel verdicts
        // are expected to report the channel read from bytes 24 and 25.
        int ch = -99;
        EXPECT_EQ(
            ClassifyVoiceDatagram(c.fromPbx, d.data(), c.size, c.accept, kChannelCount - 1, &ch),
            c.verdict);
        if (c.verdict == VoiceVerdict::Audio || c.verdict == VoiceVerdict::BadChannel) {
            EXPECT_EQ(ch, c.channel);
        }
    }
}

// Leading zeros, surrounding spaces and the IPv4-mapped IPv6 form all give the same address as the
// plain dotted text. Out-of-range octets, three or five parts, names, empty text, pure IPv6 and a
// sign are refused.
TEST(VoiceDatagramRules, PbxAddressIsComparedAsAnAddress) {
    struct Case {
        const char* text;
        const char* expected;  // nullptr: not an address
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"127.000.000.001", "127.0.0.1"},
        {" 192.168.1.10 ", "192.168.1.10"},
        {"192.168.001.010", "192.168.1.10"},
        {"::ffff:127.0.0.1", "127.0.0.1"},
        {"256.0.0.1", nullptr},
        {"1.2.3", nullptr},
        {"pbx.example", nullptr},
        {"", nullptr},
        {"1.2.3.4.5", nullptr},
        {"::1", nullptr},
        {"1.2.3.+4", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto a = ParsePbxAddress(QString::fromLatin1(c.text));
        if (c.expected == nullptr) {
            EXPECT_FALSE(a.has_value());
        } else {
            ASSERT_TRUE(a.has_value());
            EXPECT_EQ(*a, Addr(c.expected));
        }
    }
}

// Each byte is printed in upper-case hex without padding and followed by a space, after a
// "Len:[n]->" prefix.
TEST(VoiceDatagramRules, HexLineIsUpperCaseWithoutLeadingZeros) {
    const uint8_t d[] = {0x00, 0x0A, 0xAB, 0x10, 0xFF};
    EXPECT_EQ(VoiceHexLine(d, 5), QStringLiteral("Len:[5]-> 0 A AB 10 FF "));
}

class HexCapture final : public IVoiceHexSink {
  public:
    void HexLine(const QString& line) override { lines << line; }
    QStringList lines;
};

// Rings of 4096 bytes per channel; the receiver takes datagrams only from 127.0.0.1. The tests
// change `accept` and `recording` after construction and expect the receiver to see the change.
// `accept` is set true last, so the link starts up.
struct ReceiverFixture {
    ReceiverFixture() : rings(kChannelCount, 4096), receiver(rings, accept, log, recording) {
        receiver.SetPbxAddress(QStringLiteral("127.0.0.1"));
        accept.store(true);
    }
    TVoiceRings rings;
    std::atomic<bool> accept{false};
    // No channel is recording at first; ring overflow counts as lost audio only on a recording
    // channel.
    std::atomic<bool> recording[kChannelCount]{};
    VoiceTestLog log;
    TUdpVoiceReceiver receiver;
};

TEST(UdpVoiceReceiver, LogLinesAndRingsFollowTheRules) {
    ReceiverFixture f;
    const uint32_t pbx = Addr("127.0.0.1");
    auto d = Datagram(188, 7);
    // A 188-byte datagram holds 160 bytes of audio after its 28-byte header, which is what the
    // ring holds after the next datagram.
    f.receiver.HandleDatagram(Addr("127.0.0.2"), d.data(), 188);
    EXPECT_TRUE(f.log.Lines().isEmpty());  // foreign: not even a log line

    f.receiver.HandleDatagram(pbx, d.data(), 188);
    // No line per datagram: the counters are summarised.
    EXPECT_TRUE(f.log.Lines().isEmpty());
    EXPECT_EQ(f.rings[7].Pending(), 160);

    auto big = Datagram(2048, 7);
    f.receiver.HandleDatagram(pbx, big.data(), 2048);
    // The first over-long datagram is logged with its count.
    EXPECT_EQ(f.log.Lines(), QStringList({"UDP->警告:UDP数据超长! (1)"}));
    f.receiver.HandleDatagram(pbx, big.data(), 2048);
    EXPECT_EQ(f.log.Lines().size(), 1);  // the next ones only every 1000th

    f.log.Clear();
    f.accept.store(false);
    f.receiver.HandleDatagram(pbx, d.data(), 188);
    EXPECT_TRUE(f.log.Lines().isEmpty());
    EXPECT_EQ(f.rings[7].Pending(), 160);
    // Five datagrams were handled, but the foreign sender's is not counted, so four. Audio bytes
    // stay at 160 because the one sent while the link was down is counted as idle for channel 7
    // and not pushed.
    EXPECT_EQ(f.receiver.Stats().datagrams, 4u);
    EXPECT_EQ(f.receiver.Stats().tooLong, 2u);
    EXPECT_EQ(f.receiver.Stats().audioBytes, 160u);
    EXPECT_EQ(f.receiver.ChannelStats(7).idleBytes, 160u);  // the link was down
}

// The dump starts only after ToggleHexLog. It also covers a datagram arriving while the link is
// down. The 48-byte datagram adds no "Len" line, so two lines are expected: the separator and the
// 30-byte dump.
TEST(UdpVoiceReceiver, HexDumpOnlyWhileSwitchedOnAndForDatagramsPassingTheSizeChecks) {
    ReceiverFixture f;
    HexCapture hex;
    f.receiver.SetHexSink(&hex);
    const uint32_t pbx = Addr("127.0.0.1");
    auto d = Datagram(30, 1, 0x0F);
    f.receiver.HandleDatagram(pbx, d.data(), 30);
    EXPECT_TRUE(hex.lines.isEmpty());
    f.receiver.ToggleHexLog();
    f.accept.store(false);  // dumped even while the link is down
    f.receiver.HandleDatagram(pbx, d.data(), 30);
    auto d48 = Datagram(48, 1);
    f.receiver.HandleDatagram(pbx, d48.data(), 48);
    ASSERT_EQ(hex.lines.size(), 2);
    EXPECT_EQ(hex.lines[0], QStringLiteral("---"));
    EXPECT_TRUE(hex.lines[1].startsWith(QStringLiteral("Len:[30]-> F F F ")));
    // In a 30-byte datagram, bytes 24 and 25 hold channel 1 as "1 0" and bytes 26 to 29 hold the
    // fill 0x0F, printed as "F".
    EXPECT_TRUE(hex.lines[1].endsWith(QStringLiteral("F 1 0 F F F F ")));
    f.receiver.ToggleHexLog();
    EXPECT_FALSE(f.receiver.HexLog());
}

// Each 2028-byte datagram holds 2000 bytes of audio. Two fill 4000 of the ring's 4096 bytes, and
// the third is dropped without loss being counted. Once channel 3 is recording, the fourth adds
// 2000 lost bytes and a log line.
TEST(UdpVoiceReceiver, FullRingDropsAndCountsLossOnlyWhileRecording) {
    ReceiverFixture f;
    const uint32_t pbx = Addr("127.0.0.1");
    auto d = Datagram(28 + 2000, 3);
    d.resize(2028);
    for (int i = 0; i < 3; ++i) f.receiver.HandleDatagram(pbx, d.data(), 2028);
    EXPECT_EQ(f.rings[3].Pending(), 4000);  // the third did not fit in 4,096
    EXPECT_EQ(f.receiver.Stats().lostBytes, 0u);
    f.recording[3].store(true);
    f.receiver.HandleDatagram(pbx, d.data(), 2028);
    EXPECT_EQ(f.receiver.Stats().lostBytes, 2000u);
    EXPECT_FALSE(f.log.Lines().filter(QStringLiteral("voice ring full")).isEmpty());
}

// Sends one datagram from `from` to 127.0.0.1:port.
void SendFrom(const char* from, uint16_t port, const std::vector<uint8_t>& d) {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = Addr(from);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = Addr("127.0.0.1");
    ::sendto(s, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(s);
}

// The exchange address is given with leading zeros and must still match 127.0.0.1. Port 0 lets the
// system choose a free port, reported in r.port.
TEST(UdpVoiceReceiver, SocketTakesTheExchangesDatagramsOnly) {
    ReceiverFixture f;
    f.receiver.SetPbxAddress(QStringLiteral("127.000.000.001"));
    UdpVoiceConfig cfg;
    cfg.port = 0;
    cfg.bindAddress = Addr("127.0.0.1");
    const UdpStartResult r = f.receiver.Start(cfg);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_GT(r.bufferBytes, 0);

    SendFrom("127.0.0.2", r.port, Datagram(188, 9));   // another host on this machine
    SendFrom("127.0.0.1", r.port, Datagram(4000, 9));  // over-long
    SendFrom("127.0.0.1", r.port, Datagram(128, 9));
    // Waits for the 128-byte datagram's 100 bytes of audio. The foreign datagram is not counted,
    // and the 4000-byte one counts only as a datagram that was too long.
    PollUntil([&] { return f.receiver.Stats().audioBytes >= 100; }, 30s);
    f.receiver.Stop();
    EXPECT_EQ(f.rings[9].Pending(), 100);
    EXPECT_EQ(f.receiver.Stats().datagrams, 2u);
    EXPECT_EQ(f.receiver.Stats().tooLong, 1u);
    EXPECT_EQ(f.log.Lines().count(QStringLiteral("UDP->警告:UDP数据超长! (1)")), 1);
}

TEST(UdpVoiceReceiver, EveryDatagramCarriesTheKernelsArrivalTimeAndIsWaitedFor) {
    ReceiverFixture f;
    UdpVoiceConfig cfg;
    cfg.port = 0;
    cfg.bindAddress = Addr("127.0.0.1");
    const UdpStartResult r = f.receiver.Start(cfg);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    // On a busy machine the kernel may stamp and queue a loopback datagram a little after sendto
    // has returned, so the test reads the clock only once a datagram is surely in the ring: its
    // stamp then lies between the clock before the send and the clock after it was taken in.
    auto inRing = [&](int32_t bytes) {
        // Polls until at least `bytes` are pending, then demands exactly that many, so any extra
        // audio fails the check.
        PollUntil([&] { return f.rings[4].Pending() >= bytes; }, 30s);
        return f.rings[4].Pending() == bytes;
    };
    // The first datagram's stamp lies between `before` and the clock read after it reached the
    // ring.
    const int64_t before = TUdpVoiceReceiver::NowNs();
    SendFrom("127.0.0.1", r.port, Datagram(128, 4));
    // Once this returns, every datagram that reached the machine before the time given is in the
    // ring.
    ASSERT_TRUE(f.receiver.WaitPushedUpTo(TUdpVoiceReceiver::NowNs(), 30000));
    ASSERT_TRUE(inRing(100));
    const int64_t between = TUdpVoiceReceiver::NowNs();
    SendFrom("127.0.0.1", r.port, Datagram(68, 4));
    ASSERT_TRUE(inRing(140));
    const int64_t after = TUdpVoiceReceiver::NowNs();
    ASSERT_TRUE(f.receiver.WaitPushedUpTo(after, 30000));
    // Audio that arrived from `between` on begins after the first datagram's 100 bytes; from
    // `before` on, all of it; after both, none.
    EXPECT_EQ(f.rings[4].FirstAfter(before), 0);
    EXPECT_EQ(f.rings[4].FirstAfter(between), 100);
    EXPECT_EQ(f.rings[4].FirstAfter(after + 1), 140);
    f.receiver.Stop();
}

TEST(UdpVoiceReceiver, PortInUseIsReportedAsAValue) {
    ReceiverFixture f;
    UdpVoiceConfig cfg;
    cfg.port = 0;
    cfg.bindAddress = Addr("127.0.0.1");
    const UdpStartResult first = f.receiver.Start(cfg);
    ASSERT_TRUE(first.ok);
    // A second receiver asks for the port the first one holds. The failure comes back in the
    // result with the port number in its text, and the receiver stays inactive.
    ReceiverFixture g;
    cfg.port = first.port;
    const UdpStartResult second = g.receiver.Start(cfg);
    EXPECT_FALSE(second.ok);
    EXPECT_TRUE(second.error.contains(QString::number(first.port))) << second.error.toStdString();
    EXPECT_FALSE(g.receiver.Active());
}

}  // namespace
