// Calls followed from the exchange's messages end up as Record_Table rows: numbers swapped by
// direction, start by the chosen clock, end and duration from the recorded audio.
#include <gtest/gtest.h>

#include "LinkFeed.h"
#include "RecordingFakes.h"
#include "fakepbx/FakePbx.h"
#include "platform/Clock.h"
#include "recording/ProcessRecordMsg.h"
#include "support/DbFixtures.h"
#include "support/TestRecordTable.h"

using namespace core;
using namespace platform;
using namespace recording;

using fakepbx::FakeCall;
using fakepbx::FakePbx;
using pbx::RecordSubType;

namespace {

// Exchange time stamped into every message; with timeStandard 0 the row's start is this 09:30:15.
const QDateTime kPbxTime(QDate(2024, 1, 5), QTime(9, 30, 15));

// Builds one record-control message on channel `ch`; in the cases, io 0 stores telNo2 as Caller
// and io 1 stores telNo1, and filePrefixNo 3 shows up as the "03_" of the file name.
QByteArray Msg(RecordSubType t, int ch, int io, const char* tel1, const char* tel2) {
    FakeCall c;
    c.channel = ch;
    c.filePrefixNo = 3;
    c.ioFlag = io;
    c.telNo1 = tel1;
    c.telNo2 = tel2;
    c.At(kPbxTime);
    return FakePbx::RecordControl(t, c);
}

}  // namespace

TEST(RecordRows, OccupiedStartStopSequencesGiveTheExpectedRows) {
    struct Case {
        const char* name;
        int timeStandard;
        std::vector<QByteArray> stream;
        int64_t voiceBytes;
        QStringList
            row;  // Caller, Called, startTime, connectTime, DurationTime, voiceFileName, shortDir
    };
    // Duration comes from the recorded bytes at 8000 per second: 75*8000+100 gives 75 (the extra
    // 100 make no whole second), so connectTime is 09:30:15 + 75 s = 09:31:30. Likewise 8000 bytes
    // gives 1 and 23:59:58 + 1 s. The last case never reaches Start, so it gets no file name and
    // an empty Called becomes "?".
    const Case cases[] = {
        {"incoming, exchange clock",
         0,
         {Msg(RecordSubType::Occupied, 1, 0, "8001", "6120"),
          Msg(RecordSubType::Start, 1, 0, "8001", "6120"),
          Msg(RecordSubType::Stop, 1, 0, "8001", "6120")},
         75 * 8000 + 100,
         {"6120", "8001", "2024-01-05 09:30:15", "2024-01-05 09:31:30", "75",
          "03_A_8001_6120_20240105_23_59_58.wav", "20240105"}},
        {"outgoing, PC clock",
         1,
         {Msg(RecordSubType::Start, 1, 1, "8001", "6120"),
          Msg(RecordSubType::Stop, 1, 1, "8001", "6120")},
         8000,
         {"8001", "6120", "2024-01-05 23:59:58", "2024-01-05 23:59:59", "1",
          "03_B_6120_8001_20240105_23_59_58.wav", "20240105"}},
        {"occupied, never recorded",
         0,
         {Msg(RecordSubType::Occupied, 1, 1, "8001", ""),
          Msg(RecordSubType::Stop, 1, 1, "8001", "")},
         0,
         {"8001", "?", "2024-01-05 09:30:15", "2024-01-05 09:30:15", "0", "", ""}},
    };
    // Each case gets a fresh database, clock and recorder, so exactly one row per case shows that
    // no row carries over between cases.
    for (const auto& c : cases) {
        RecordingLogSink log;
        testsupport::TestDatabase db(log);
        ASSERT_NO_FATAL_FAILURE(db.Open());
        testsupport::TestRecordTable records(db, log);
        // The PC clock's 23:59:58 is also the time in every expected file name, even when the
        // start follows the exchange clock.
        FakeClock clock(QDateTime(QDate(2024, 1, 5), QTime(23, 59, 58)));
        FakeVoiceRecorder voice;
        // Byte count the fake recorder reports for channel 1 when recording finishes.
        voice.bytesAtFinish[1] = c.voiceBytes;
        TRecordCtrlParams p;
        p.voiceFileRoot = db.Path() + "/Database/voiceFile";
        p.timeStandard = c.timeStandard;
        TProcessRecordMsg proc(p, clock, log, voice, records.sink);
        LinkFeed link(log);
        for (const auto& m : c.stream) link.Feed(proc, m);
        const auto rows = QueryRows(db.Dm().MainConnection().Db(),
                                    "select Caller, Called, startTime, connectTime, DurationTime, "
                                    "voiceFileName, shortDir from Record_Table");
        ASSERT_EQ(rows.size(), 1u) << c.name;
        EXPECT_EQ(rows[0], c.row) << c.name;
    }
}
