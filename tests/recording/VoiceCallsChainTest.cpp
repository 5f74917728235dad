// Several calls at once through the whole recording chain: the simulated exchange's link and voice
// stream, the recording link, the processing, the voice path and the call-record store. Every WAV
// file must hold exactly the audio sent after its start, and its row must name it with the
// duration of that audio.
#include <gtest/gtest.h>

#include <QFile>
#include <map>

#include "fakepbx/FakePbx.h"
#include "fakepbx/VoiceSender.h"
#include "support/DbFixtures.h"
#include "support/ExchangeCalls.h"
#include "support/LoopbackVoicePath.h"
#include "support/TestRecordTable.h"
#include "support/WaitUntil.h"

using namespace core;
using namespace platform;
using namespace recording;

using namespace fakepbx;
using namespace testsupport;
using namespace std::chrono_literals;

TEST(VoiceCallsChain, ConcurrentCallsGetTheirExactAudioAndDurations) {
    RecordingLogSink log;
    TestDatabase db(log);
    ASSERT_NO_FATAL_FAILURE(db.Open());
    TestRecordTable records(db, log);
    const QString voiceFileRoot = db.Path() + "/Database/voiceFile";
    // Small rings: the long call runs around the ring's end.
    LoopbackVoicePath chain(log, records.sink,
                            {voiceFileRoot, /*writerCycleMs=*/5, /*ringBytes=*/20000});
    ASSERT_NO_FATAL_FAILURE(chain.Start());
    ASSERT_NO_FATAL_FAILURE(chain.LinkUp());
    FakePbx& pbx = chain.pbx;
    TVoicePipeline& voice = chain.voice;
    TProcessRecordMsg& proc = chain.proc;
    VoiceSender& sender = chain.sender;

    // Audio before the call's start must not reach its file.
    sender.SendNext(5, 1500);
    ASSERT_TRUE(WaitUntil([&] { return voice.Receiver().Stats().audioBytes == 1500; }));

    // channel -> audio bytes of its call, sent in datagrams of 160 bytes of audio and a last one
    // of the rest (never 20 bytes: a 48-byte datagram is not voice)
    const std::map<int, size_t> calls = {{0, 1000},       // shorter than one piece
                                         {5, 70000},      // around the ring's end three times
                                         {17, 3 * 4096},  // whole pieces exactly
                                         {511, 16520}};   // the last recorded channel
    std::map<int, FakeCall> fake;
    std::map<int, uint64_t> startOffset;
    for (const auto& [ch, bytes] : calls) {
        const FakeCall c = ChannelCall(ch);
        fake[ch] = c;
        pbx.SendStart(c);
        startOffset[ch] = sender.Offset(ch);
    }
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& [ch, bytes] : calls)
            if (!proc.Channel(ch).Recording) return false;
        return true;
    }));

    uint64_t expectedAudio = 1500;
    std::map<int, size_t> sent;
    // Little in flight and room in the ring before each datagram: the small rings must not
    // overrun when a loaded machine starves the writer thread (up to a page of a ring is held back
    // from the receiver, see TVoiceRing).
    const auto throttle = [&](int ch) {
        TVoiceRing& ring = voice.Rings()[ch];
        return WaitUntil([&] {
            return voice.Receiver().Stats().audioBytes + 4000 >= expectedAudio &&
                   ring.Pending() < ring.Capacity() - 8192;
        });
    };
    for (bool more = true; more;) {
        more = false;
        for (const auto& [ch, bytes] : calls) {
            const size_t n = std::min<size_t>(160, bytes - sent[ch]);
            if (n == 0) continue;
            ASSERT_TRUE(throttle(ch));
            ASSERT_TRUE(sender.SendNext(ch, n));
            sent[ch] += n;
            expectedAudio += n;
            more = true;
        }
        RunEventsFor(1ms);
    }
    ASSERT_TRUE(WaitUntil([&] { return voice.Receiver().Stats().audioBytes == expectedAudio; }))
        << voice.Receiver().Stats().audioBytes << " of " << expectedAudio << ", lost "
        << voice.Receiver().Stats().lostBytes << " datagrams "
        << voice.Receiver().Stats().datagrams;
    for (const auto& [ch, c] : fake) pbx.SendStop(c);
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& [ch, bytes] : calls)
            if (proc.Channel(ch).Recording) return false;
        return true;
    }));

    // The rows are stored once the writer has finished the files.
    ASSERT_TRUE(WaitUntil([&] {
        return QueryRows(db.Dm().MainConnection().Db(), "select ID from Record_Table").size() ==
               calls.size();
    }));
    const auto rows =
        QueryRows(db.Dm().MainConnection().Db(),
                  "select Called, DurationTime, voiceFileName, shortDir from Record_Table");
    ASSERT_EQ(rows.size(), calls.size());
    for (const QStringList& row : rows) {
        const int ch = row[0].toInt() - 8000;
        SCOPED_TRACE(ch);
        ASSERT_TRUE(calls.count(ch));
        const size_t bytes = calls.at(ch);
        EXPECT_EQ(row[1].toInt(), static_cast<int>(bytes / 8000));
        QFile wav(voiceFileRoot + "/" + row[3] + "/" + row[2]);
        ASSERT_TRUE(wav.open(QIODevice::ReadOnly)) << wav.fileName().toStdString();
        const QByteArray file = wav.readAll();
        ASSERT_EQ(file.size(), static_cast<qsizetype>(44 + bytes));
        const auto le32 = [&](int at) {
            return static_cast<uint8_t>(file[at]) | static_cast<uint8_t>(file[at + 1]) << 8 |
                   static_cast<uint8_t>(file[at + 2]) << 16 |
                   static_cast<uint32_t>(static_cast<uint8_t>(file[at + 3])) << 24;
        };
        EXPECT_EQ(le32(4), 36 + bytes);
        EXPECT_EQ(le32(40), bytes);
        const auto expected = VoiceBytes(ch, startOffset[ch], bytes);
        EXPECT_TRUE(file.mid(44) == QByteArray(reinterpret_cast<const char*>(expected.data()),
                                               static_cast<qsizetype>(expected.size())));
    }
    EXPECT_EQ(voice.Receiver().Stats().lostBytes, 0u);
    chain.link->Shutdown();
    voice.Stop();
}
