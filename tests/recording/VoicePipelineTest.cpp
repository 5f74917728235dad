// The voice path end to end: the simulated exchange's datagrams over loopback UDP, the receiver
// thread, the channel rings and the writer thread, into WAV files on disk.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <map>
#include <thread>

#include "MemVoiceFiles.h"
#include "fakepbx/VoiceSender.h"
#include "recording/UdpVoiceReceiver.h"
#include "recording/VoiceRing.h"
#include "recording/WaveWriteThread.h"
#include "support/WaitUntil.h"

using namespace recording;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

uint32_t Le32(const QByteArray& b, int at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
           static_cast<uint8_t>(b[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

TEST(VoicePipeline, DatagramsOfSeveralChannelsEndUpByteForByteInTheirFiles) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Small rings so that one channel's audio runs around the ring's end several times.
    TVoiceRings rings(kChannelCount, 20000);
    PosixVoiceFileSystem files;
    VoiceTestLog log;
    TWaveWriteThread writer(rings, files, log, WaveWriterConfig{3, 4096});
    std::atomic<bool> accept{true};
    TUdpVoiceReceiver receiver(rings, accept, log, writer.RecordingFlags());
    receiver.SetPbxAddress(QStringLiteral("127.0.0.1"));
    UdpVoiceConfig cfg;
    cfg.port = 0;
    cfg.bindAddress = htonl(INADDR_LOOPBACK);
    const UdpStartResult started = receiver.Start(cfg);
    ASSERT_TRUE(started.ok) << started.error.toStdString();
    writer.Start();

    fakepbx::VoiceSender pbx;
    ASSERT_TRUE(pbx.Open("127.0.0.1"));
    pbx.AddTarget(started.port);
    fakepbx::VoiceSender stranger;  // same port, another address: never recorded
    ASSERT_TRUE(stranger.Open("127.0.0.2"));
    stranger.AddTarget(started.port);

    // Audio before the start is stale and must not reach the file.
    pbx.SendNext(5, 1500);
    pbx.SendNext(5, 1500);
    ASSERT_TRUE(PollUntil([&] { return receiver.Stats().audioBytes == 3000; }, 30s));

    // channel -> audio bytes sent during the call
    const std::map<int, size_t> calls = {{0, 1000},       // shorter than one piece
                                         {5, 70000},      // crosses the ring's end three times
                                         {17, 4096 * 3},  // whole pieces exactly
                                         {511, 9999}};    // the last channel
    std::map<int, uint64_t> startOffset;
    for (const auto& [ch, bytes] : calls) {
        writer.BeginRecording(ch, dir.filePath(QStringLiteral("ch%1.wav").arg(ch)));
        startOffset[ch] = pbx.Offset(ch);
    }
    uint64_t expectedAudio = 3000;
    for (const auto& [ch, bytes] : calls) expectedAudio += bytes;

    // Interleave the channels in 160-byte datagrams (20 ms each), faster than real time. The
    // small rings would overrun if the writer thread were starved (a loaded machine), so the
    // sender waits while little is in flight and the ring has room (up to a page of a ring is held
    // back from the receiver, see TVoiceRing): the test is about the bytes, not the pace.
    std::map<int, size_t> sent;
    uint64_t sentTotal = 3000;
    const auto throttle = [&](int ch) {
        return PollUntil(
            [&] {
                return receiver.Stats().audioBytes + 4000 >= sentTotal &&
                       rings[ch].Pending() < rings[ch].Capacity() - 8192;
            },
            30s);
    };
    for (bool more = true; more;) {
        more = false;
        for (const auto& [ch, bytes] : calls) {
            const size_t n = std::min<size_t>(160, bytes - sent[ch]);
            if (n == 0) continue;
            ASSERT_TRUE(throttle(ch));
            ASSERT_TRUE(pbx.SendNext(ch, n));
            sentTotal += n;
            sent[ch] += n;
            more = true;
        }
        stranger.SendNext(17, 160);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_TRUE(PollUntil([&] { return receiver.Stats().audioBytes == expectedAudio; }, 30s))
        << receiver.Stats().audioBytes << " of " << expectedAudio;

    for (const auto& [ch, bytes] : calls) {
        SCOPED_TRACE(ch);
        const VoiceFinish fin = writer.FinishNow(ch);
        EXPECT_TRUE(fin.ok) << fin.error.toStdString();
        EXPECT_EQ(fin.voiceBytes, static_cast<int64_t>(bytes));
        const QByteArray file = ReadAll(dir.filePath(QStringLiteral("ch%1.wav").arg(ch)));
        ASSERT_EQ(file.size(), 44 + static_cast<int>(bytes));
        EXPECT_EQ(file.left(4), QByteArray("RIFF"));
        EXPECT_EQ(Le32(file, 4), 36 + bytes);
        EXPECT_EQ(Le32(file, 40), bytes);
        const auto expected = fakepbx::VoiceBytes(ch, startOffset[ch], bytes);
        EXPECT_TRUE(file.mid(44) == QByteArray(reinterpret_cast<const char*>(expected.data()),
                                               static_cast<int>(expected.size())));
    }
    EXPECT_EQ(receiver.Stats().lostBytes, 0u);
    receiver.Stop();
    writer.Stop();
}

}  // namespace
