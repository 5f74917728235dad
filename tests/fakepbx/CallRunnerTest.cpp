// The simulated exchange's "call" command: a whole call waits for the recording link's login, then
// sends occupied and start, exactly its seconds of a tone on the voice port, and stop.
#include <gtest/gtest.h>

#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QUdpSocket>
#include <cstdlib>

#include "fakepbx/CallRunner.h"
#include "fakepbx/FakePbx.h"
#include "pbx/LoginMsg.h"
#include "pbx/MsgHead.h"
#include "pbx/MsgReassembler.h"
#include "pbx/RecordControlMsg.h"
#include "records/AlawWav.h"
#include "support/WaitUntil.h"

using namespace records;

using namespace fakepbx;
using namespace pbx;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// Decoding each of the 256 A-law codes and encoding the result must give back the same code, so
// the encoder round-trips every code the decoder accepts.
TEST(CallRunnerTest, LinearToAlawIsTheInverseOfTheDecoder) {
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(LinearToAlaw(AlawToLinear(static_cast<uint8_t>(b))), b) << b;
    // The extremes saturate into the last segment.
    EXPECT_EQ(LinearToAlaw(32767), LinearToAlaw(AlawToLinear(0xAA)));
    EXPECT_EQ(LinearToAlaw(-32768), LinearToAlaw(AlawToLinear(0x2A)));
}

// When numbers are left out, the caller defaults to 8001 and the called number to 6120; a single
// number is taken as the caller. The channel must lie in 0..511 and the seconds in 1..3600;
// anything else, or fewer than two arguments, fails.
TEST(CallRunnerTest, CallCommandTakesChannelSecondsAndOptionalNumbers) {
    struct Case {
        const char* line;
        bool ok;
        int channel, seconds;
        const char *caller, *called;
    };
    const Case cases[] = {
        {"call 1 6", true, 1, 6, "8001", "6120"},
        {"call 511 3600 800 612", true, 511, 3600, "800", "612"},
        {"call 0 1 8002", true, 0, 1, "8002", "6120"},
        {"call", false, 0, 0, "", ""},
        {"call 1", false, 0, 0, "", ""},
        {"call x 5", false, 0, 0, "", ""},
        {"call 512 5", false, 0, 0, "", ""},
        {"call -1 5", false, 0, 0, "", ""},
        {"call 1 0", false, 0, 0, "", ""},
        {"call 1 3601", false, 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        CallSpec spec;
        QString error;
        const bool ok =
            ParseCallCommand(QString::fromLatin1(c.line).split(QLatin1Char(' ')), &spec, &error);
        // This is an ASSERT, so a wrong accept or reject stops the loop, because the spec fields
        // would mean nothing after it.
        ASSERT_EQ(ok, c.ok) << c.line;
        if (!ok) {
            // Each rejected line must also leave a message in error.
            EXPECT_FALSE(error.isEmpty()) << c.line;
            continue;
        }
        EXPECT_EQ(spec.channel, c.channel) << c.line;
        EXPECT_EQ(spec.seconds, c.seconds) << c.line;
        EXPECT_EQ(spec.caller, c.caller) << c.line;
        EXPECT_EQ(spec.called, c.called) << c.line;
    }
}

TEST(CallRunnerTest, ACallWaitsForTheLoginThenStreamsItsSecondsOfToneBetweenStartAndStop) {
    // The fake exchange listens for the recording link over TCP, and the runner sends voice
    // datagrams to a UDP socket bound to a free localhost port.
    FakePbx pbx;
    ASSERT_TRUE(pbx.Listen());
    QUdpSocket voicePort;
    ASSERT_TRUE(voicePort.bind(QHostAddress::LocalHost, 0));
    QStringList lines;
    FakeCallRunner runner(pbx, [&](const QString& line) { lines << line; });
    QString error;
    ASSERT_TRUE(runner.OpenVoice(voicePort.localPort(), &error)) << error.toStdString();

    // What the recording link's end sees: messages in order, and the voice bytes that had arrived
    // when each message came.
    QTcpSocket link;
    TMsgReassembler reassembler;
    std::vector<TRecordControlMsg> events;
    std::vector<size_t> voiceAtEvent;
    QByteArray voice;
    // Each datagram has a 28-byte header whose little-endian 16-bit field at offset 24 must read
    // 3, the same value as the call's channel; only the bytes after the header count as audio.
    auto drainVoice = [&] {
        while (voicePort.hasPendingDatagrams()) {
            const QByteArray d = voicePort.receiveDatagram().data();
            ASSERT_GE(d.size(), 28);
            EXPECT_EQ(static_cast<uint8_t>(d[24]) | static_cast<uint8_t>(d[25]) << 8, 3);
            voice += d.mid(28);
        }
    };
    QObject::connect(&voicePort, &QUdpSocket::readyRead, drainVoice);
    // Voice is drained before each control message is recorded, so voiceAtEvent holds the audio
    // that had already arrived when that message came. Messages of other types are skipped.
    QObject::connect(&link, &QTcpSocket::readyRead, [&] {
        for (const QByteArray& m : reassembler.Feed(link.readAll()).messages) {
            if (TMsgHead::Read(m)->TypeCode != static_cast<int16_t>(MsgType::RecordControl))
                continue;
            drainVoice();
            events.push_back(TRecordControlMsg::Parse(m));
            voiceAtEvent.push_back(static_cast<size_t>(voice.size()));
        }
    });

    bool idle = false;
    // The call is queued before any client connects. Pending() still being 1 after the connection
    // and 100 ms shows that the call waits for the login, not just for a connection.
    runner.Call({3, 2, "8005", "6125"});
    runner.WhenIdle([&] { idle = true; });
    link.connectToHost(QHostAddress::LocalHost, pbx.Port());
    ASSERT_TRUE(WaitUntil([&] { return pbx.HasClient(); }));
    RunEventsFor(100ms);
    EXPECT_TRUE(events.empty()) << "no call before the login";
    EXPECT_EQ(runner.Pending(), 1);

    // Only a login of the recording kind releases the queued call.
    link.write(*TLoginMsg{"admin", "secret", kClientKindRecording}.Build());
    ASSERT_TRUE(WaitUntil([&] { return idle; }, 60s));
    // 16000 bytes is 2 seconds at 8000 one-byte A-law samples per second.
    ASSERT_TRUE(WaitUntil([&] { return voice.size() >= 16000 && events.size() == 3; }, 60s));
    // The extra 100 ms lets any stray datagram or message arrive, so the exact counts below would
    // catch extras.
    RunEventsFor(100ms);

    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].SubTypeCode, static_cast<uint16_t>(RecordSubType::Occupied));
    EXPECT_EQ(events[1].SubTypeCode, static_cast<uint16_t>(RecordSubType::Start));
    EXPECT_EQ(events[2].SubTypeCode, static_cast<uint16_t>(RecordSubType::Stop));
    for (const TRecordControlMsg& e : events) {
        EXPECT_EQ(e.ChannelID, 3);
        EXPECT_NE(e.IOFlag, 0) << "the first number is stored as the caller";
        EXPECT_EQ(e.TelNo1, "8005");
        EXPECT_EQ(e.TelNo2, "6125");
    }
    // Index 1 is the start message; zero bytes had arrived by then.
    EXPECT_EQ(voiceAtEvent[1], 0u) << "no audio before the start";
    // Exactly two seconds of the channel's tone, in order.
    ASSERT_EQ(voice.size(), 16000);
    for (int i = 0; i < voice.size(); ++i)
        ASSERT_EQ(static_cast<uint8_t>(voice[i]), ToneByte(3, static_cast<uint64_t>(i))) << i;
    // A tone for 0.8 s of each second, then silence.
    int loudest = 0;
    // The first 0.8 s of the first second is 6400 samples (0.8 × 8000); samples 6400 to 7999 must
    // be near-silent.
    for (int i = 0; i < 6400; ++i)
        loudest = std::max(loudest, std::abs(AlawToLinear(static_cast<uint8_t>(voice[i]))));
    EXPECT_GT(loudest, 4000);
    for (int i = 6400; i < 8000; ++i)
        ASSERT_LT(std::abs(AlawToLinear(static_cast<uint8_t>(voice[i]))), 16);
    EXPECT_EQ(runner.Pending(), 0);
    EXPECT_TRUE(lines.filter(QStringLiteral("stopped after 2 s")).size() == 1)
        << lines.join('\n').toStdString();
}

}  // namespace
