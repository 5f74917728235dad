// The whole recording chain against the simulated exchange: login over TCP, a call's start, its
// audio over UDP, its stop, and in the end a WAV file with exactly that audio and its row.
#include <gtest/gtest.h>

#include <QFile>

#include "fakepbx/FakePbx.h"
#include "support/DbFixtures.h"
#include "support/LoopbackVoicePath.h"
#include "support/TestRecordTable.h"
#include "support/WaitUntil.h"

using namespace core;
using namespace platform;
using namespace recording;

using namespace fakepbx;
using namespace testsupport;

TEST(FullChain, CallFromExchangeBecomesWavFileAndRow) {
    RecordingLogSink log;
    TestDatabase db(log);
    ASSERT_NO_FATAL_FAILURE(db.Open());
    TestRecordTable records(db, log);
    const QString voiceFileRoot = db.Path() + "/Database/voiceFile";
    LoopbackVoicePath chain(log, records.sink, {voiceFileRoot, /*writerCycleMs=*/10});
    ASSERT_NO_FATAL_FAILURE(chain.Start());
    ASSERT_NO_FATAL_FAILURE(chain.LinkUp());
    EXPECT_TRUE(chain.acceptVoice.load());

    FakeCall call;
    call.channel = 3;
    call.filePrefixNo = 1;
    call.ioFlag = 0;
    call.telNo1 = "8001";
    call.telNo2 = "6120";
    call.At(QDateTime(QDate(2024, 1, 5), QTime(9, 30, 15)));
    chain.pbx.SendStart(call);
    ASSERT_TRUE(WaitUntil([&] { return chain.proc.Channel(3).Recording; }));

    const size_t total = 2 * 8000 + 1000;  // 2.125 seconds: whole pieces and a tail
    for (size_t sent = 0; sent < total; sent += 500) ASSERT_TRUE(chain.sender.SendNext(3, 500));
    ASSERT_TRUE(WaitUntil([&] { return chain.voice.Receiver().Stats().audioBytes == total; }));

    chain.pbx.SendStop(call);
    ASSERT_TRUE(WaitUntil([&] { return !chain.proc.Channel(3).Recording; }));
    // The row is stored once the writer has finished the file.
    ASSERT_TRUE(WaitUntil([&] {
        return QueryRows(db.Dm().MainConnection().Db(), "select ID from Record_Table").size() == 1;
    }));

    const QString name = "01_A_8001_6120_20240105_09_31_00.wav";
    QFile wav(voiceFileRoot + "/20240105/" + name);
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    const QByteArray bytes = wav.readAll();
    ASSERT_EQ(bytes.size(), static_cast<qsizetype>(44 + total));
    const auto expected = VoiceBytes(3, 0, total);
    EXPECT_EQ(bytes.mid(44), QByteArray(reinterpret_cast<const char*>(expected.data()),
                                        static_cast<qsizetype>(expected.size())));

    const auto rows = QueryRows(db.Dm().MainConnection().Db(),
                                "select Caller, Called, startTime, DurationTime, voiceFileName, "
                                "shortDir from Record_Table");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (QStringList{"6120", "8001", "2024-01-05 09:30:15", "2", name, "20240105"}));

    chain.link->Shutdown();
    EXPECT_FALSE(chain.acceptVoice.load());
    chain.voice.Stop();
}
