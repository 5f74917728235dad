// Recording-control processing: occupied/start/stop sequences give the expected call records,
// voice-file names and day folders; faults in one message or one channel do not spread.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "LinkFeed.h"
#include "RecordingFakes.h"
#include "fakepbx/FakePbx.h"
#include "pbx/LoginMsg.h"
#include "pbx/MsgHead.h"
#include "platform/Clock.h"
#include "recording/ProcessRecordMsg.h"
#include "recording/VoiceFileName.h"

using namespace platform;
using namespace recording;

using fakepbx::FakeCall;
using fakepbx::FakePbx;
using pbx::RecordSubType;

namespace {

// The exchange's call time and the fake PC clock's reading are 45 seconds apart, so each
// expectation shows which clock a value came from. File names and day folders end in 09_31_00
// under both time standards, while an exchange-clock StartTime reads 09:30:15.
const QDateTime kPbxStart(QDate(2024, 1, 5), QTime(9, 30, 15));
const QDateTime kPcStart(QDate(2024, 1, 5), QTime(9, 31, 0));

// The prefix is fixed at 3, which is why every expected name begins "03_". The exchange time
// defaults to kPbxStart and the divert number to empty.
FakeCall Call(int ch, int io, const char* tel1, const char* tel2,
              const QDateTime& pbxTime = kPbxStart, const char* divert = "") {
    FakeCall c;
    c.channel = ch;
    c.filePrefixNo = 3;
    c.ioFlag = io;
    c.telNo1 = tel1;
    c.telNo2 = tel2;
    c.divertTelNo = divert;
    c.At(pbxTime);
    return c;
}

// Each helper gives the wire bytes of one record-control message of its subtype, as built by the
// fake exchange.
QByteArray Occupied(const FakeCall& c) {
    return FakePbx::RecordControl(RecordSubType::Occupied, c);
}
QByteArray Start(const FakeCall& c) { return FakePbx::RecordControl(RecordSubType::Start, c); }
QByteArray Stop(const FakeCall& c) { return FakePbx::RecordControl(RecordSubType::Stop, c); }

// The clock moves one second each time it is read.
class TickingClock final : public IClock {
  public:
    explicit TickingClock(QDateTime t) : t_(std::move(t)) {}
    // Returns the current value and then advances it, so a second read during one message would
    // see the next second. t_ is mutable because Now is const.
    QDateTime Now() const override {
        const QDateTime now = t_;
        t_ = t_.addSecs(1);
        return now;
    }
    qint64 MonotonicMs() const override { return 0; }

  private:
    mutable QDateTime t_;
};

class ProcessRecordMsgTest : public ::testing::Test {
  protected:
    // root lies in an empty temporary directory. Make(0) builds the processing with the exchange
    // clock as the time standard.
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        root = tmp.path() + "/Database/voiceFile";
        Make(0);
    }
    // Replaces the processing with a fresh one and gives it a new LinkFeed, so no half-read
    // message carries over. The fakes (voice, sink, log, link) are reused, so callers clear what
    // they check. useClock must outlive proc. Every voice-file count the processing notes is
    // appended to saved.
    void Make(int timeStandard, IClock* useClock = nullptr) {
        TRecordCtrlParams p;
        p.voiceFileRoot = root;
        p.timeStandard = timeStandard;
        p.noteVoiceFileCount = [this](int n) { saved.push_back(n); };
        proc =
            std::make_unique<TProcessRecordMsg>(p, useClock ? *useClock : clock, log, voice, sink);
        proc->SetLinkControl(&link);
        feed = std::make_unique<LinkFeed>(log);  // a new connection
    }
    // The bytes arrive on the recording link and are read as its reader reads them.
    void Feed(const QByteArray& bytes) { feed->Feed(*proc, bytes); }

    // Members are destroyed in reverse order: proc goes before the clock, log, recorder and sink
    // it was given, and tmp goes last.
    QTemporaryDir tmp;
    QString root;
    FakeClock clock{kPcStart};
    CaptureLog log;
    FakeVoiceRecorder voice;
    FakeRecordSink sink;
    FakeLinkControl link;
    std::vector<int> saved;
    // Each test reaches the processing through this pointer; Make replaces it.
    std::unique_ptr<TProcessRecordMsg> proc;
    std::unique_ptr<LinkFeed> feed;
};

// One record's wanted fields. An empty file and dir mean the call was never recorded to a file.
struct Expected {
    QString caller;
    QString called;
    QDateTime start;
    int duration;
    QString file;
    QString dir;
    QString divertSource;
    QString divertTarget;
};

}  // namespace

TEST_F(ProcessRecordMsgTest, SequencesGiveTheExpectedRecords) {
    // Month 13, day 40 and hour 25 make an exchange date that cannot exist; the next call has a
    // five-digit year.
    FakeCall badTime = Call(5, 0, "8001", "6120");
    badTime.pbxTime = {2024, 13, 40, 25, 0, 0};
    FakeCall fiveDigitYear = Call(5, 0, "8001", "6120");
    fiveDigitYear.pbxTime[0] = 10000;
    struct Case {
        const char* name;
        int timeStandard;
        std::vector<QByteArray> stream;
        // What the fake recorder reports for channel 5 at finish. The durations show it becomes
        // whole seconds rounded down: 16000+7999 gives 2, 8000 gives 1, 0 gives 0.
        int64_t voiceBytes;
        std::vector<Expected> records;
    };
    // The name holds the Called number then the Caller. For incoming io 0 the record swaps, so
    // Called=8001 and Caller=6120, giving "A_8001_6120". For outgoing it does not swap, giving
    // "B_6120_8001".
    const QString fileA = "03_A_8001_6120_20240105_09_31_00.wav";
    const QString fileB = "03_B_6120_8001_20240105_09_31_00.wav";
    const std::vector<Case> cases = {
        {"incoming call, exchange clock: numbers swapped, letter A",
         0,
         {Occupied(Call(5, 0, "8001", "6120")),
          Start(Call(5, 0, "8001", "6120", kPbxStart, "7001")),
          Stop(Call(5, 0, "8001", "6120", kPbxStart, "7002"))},
         16000 + 7999,
         {{"6120", "8001", kPbxStart, 2, fileA, "20240105", "7001", "7002"}}},
        {"outgoing call, PC clock: no swap, letter B",
         1,
         {Start(Call(5, 1, "8001", "6120")), Stop(Call(5, 1, "8001", "6120"))},
         8000,
         {{"8001", "6120", kPcStart, 1, fileB, "20240105", "", ""}}},
        {"IOFlag 2 counts as outgoing",
         0,
         {Start(Call(5, 2, "8001", "6120")), Stop(Call(5, 2, "8001", "6120"))},
         0,
         {{"8001", "6120", kPbxStart, 0, fileB, "20240105", "", ""}}},
        {"stop on an idle channel: no record", 0, {Stop(Call(5, 0, "8001", "6120"))}, 0, {}},
        {"occupied, never recorded, exchange clock",
         0,
         {Occupied(Call(5, 1, "8001", "6120", kPbxStart.addSecs(-60))),
          Stop(Call(5, 1, "8001", "6120"))},
         0,
         {{"8001", "6120", kPbxStart.addSecs(-60), 0, "", "", "", ""}}},
        {"occupied, never recorded, PC clock: the time it was occupied",
         1,
         {Occupied(Call(5, 1, "8001", "6120")), Stop(Call(5, 1, "8001", "6120"))},
         0,
         {{"8001", "6120", kPcStart, 0, "", "", "", ""}}},
        {"invalid exchange date: the PC clock, and the call is stored",
         0,
         {Start(badTime), Stop(Call(5, 0, "8001", "6120"))},
         8000,
         {{"6120", "8001", kPcStart, 1, fileA, "20240105", "", ""}}},
        {"a year the stored dates cannot hold (10000): the PC clock, and the call is stored",
         0,
         {Start(fiveDigitYear), Stop(Call(5, 0, "8001", "6120"))},
         8000,
         {{"6120", "8001", kPcStart, 1, fileA, "20240105", "", ""}}},
        {"a start on a recording channel finishes the earlier call first",
         0,
         {Start(Call(5, 1, "8001", "6120", kPbxStart.addSecs(-100))),
          Start(Call(5, 1, "8002", "6121")), Stop(Call(5, 1, "8002", "6121"))},
         8000,
         {{"8001", "6120", kPbxStart.addSecs(-100), 1, fileB, "20240105", "", ""},
          {"8002", "6121", kPbxStart, 1, "03_B_6121_8002_20240105_09_31_00.wav", "20240105", "",
           ""}}},
        {"an occupied on a recording channel finishes the call",
         0,
         {Start(Call(5, 0, "8001", "6120")), Occupied(Call(5, 0, "8003", "6123"))},
         0,
         {{"6120", "8001", kPbxStart, 0, fileA, "20240105", "", ""}}},
        {"channels outside 0..511 and unknown subtypes are ignored",
         0,
         {Start(Call(-1, 0, "1", "2")), Start(Call(512, 0, "1", "2")),
          Start(Call(513, 0, "1", "2")),
          FakePbx::RecordControl(static_cast<RecordSubType>(12), Call(5, 0, "1", "2")),
          Stop(Call(-1, 0, "1", "2")), Stop(Call(512, 0, "1", "2")), Stop(Call(5, 0, "1", "2"))},
         0,
         {}},
    };
    // Each case starts clean: records cleared, a new recorder holding the case's byte count for
    // channel 5, and the processing rebuilt with the case's time standard.
    for (const auto& c : cases) {
        sink.records.clear();
        voice = FakeVoiceRecorder();
        voice.bytesAtFinish[5] = c.voiceBytes;
        Make(c.timeStandard);
        for (const auto& m : c.stream) Feed(m);
        ASSERT_EQ(sink.records.size(), c.records.size()) << c.name;
        for (size_t i = 0; i < c.records.size(); ++i) {
            const auto& r = sink.records[i];
            const auto& e = c.records[i];
            EXPECT_EQ(r.Caller, e.caller) << c.name;
            EXPECT_EQ(r.Called, e.called) << c.name;
            EXPECT_EQ(r.StartTime, e.start) << c.name;
            EXPECT_EQ(r.DurationTime, e.duration) << c.name;
            EXPECT_EQ(r.VoiceFileName, e.file) << c.name;
            EXPECT_EQ(r.ShortDir, e.dir) << c.name;
            EXPECT_EQ(r.DivertSource, e.divertSource) << c.name;
            EXPECT_EQ(r.DivertTarget, e.divertTarget) << c.name;
        }
        // After every stream, channel 5 is idle and each begun recording was finished, so no file
        // is left open.
        EXPECT_FALSE(proc->Channel(5).Recording) << c.name;
        EXPECT_EQ(voice.finishes.size(), voice.begins.size()) << c.name;
    }
    // The log is shared by all cases, so this checks that the channel-5 warning appeared in at
    // least one of them.
    EXPECT_TRUE(log.Has("警告:CH:5 丢弃录音!"));
}

TEST_F(ProcessRecordMsgTest, StartNamesTheFileInItsDayFolderAndCountsIt) {
    // The recorder gets the full path: root, then the day folder, then the name.
    Feed(Start(Call(7, 0, "8001", "6120")));
    ASSERT_EQ(voice.begins.size(), 1u);
    EXPECT_EQ(voice.begins[0].ch, 7);
    EXPECT_EQ(voice.begins[0].path, root + "/20240105/03_A_8001_6120_20240105_09_31_00.wav");
    // The processing touches no disk: the writer makes the folder with the first file.
    EXPECT_FALSE(QDir(root).exists());
    EXPECT_EQ(proc->Channel(7).ShortDir, "20240105");
    // Counts the files begun on the current PC day; each new value also goes to
    // noteVoiceFileCount.
    EXPECT_EQ(proc->VoiceFileCount(), 1);

    Feed(Start(Call(8, 0, "8001", "6120")));
    EXPECT_EQ(proc->VoiceFileCount(), 2);
    // The next day's first file restarts the count.
    clock.Set(QDateTime(QDate(2024, 1, 6), QTime(0, 0, 1)));
    Feed(Start(Call(9, 0, "8001", "6120")));
    EXPECT_EQ(voice.begins.back().path, root + "/20240106/03_A_8001_6120_20240106_00_00_01.wav");
    EXPECT_EQ(saved, (std::vector<int>{1, 2, 1}));
}

TEST_F(ProcessRecordMsgTest, ClockIsReadOnceSoNameFolderAndStartAgreeAcrossMidnight) {
    // Starting at 23:59:59, a second read of this clock would give 00:00:00 on the next day. Name,
    // folder, StartTime and path can only all agree if the start reads the clock once. Standard 1
    // makes StartTime come from the PC clock.
    TickingClock ticking(QDateTime(QDate(2024, 1, 5), QTime(23, 59, 59)));
    Make(1, &ticking);
    Feed(Start(Call(1, 0, "8001", "6120")));
    Feed(Stop(Call(1, 0, "8001", "6120")));
    ASSERT_EQ(sink.records.size(), 1u);
    const auto& r = sink.records[0];
    EXPECT_EQ(r.ShortDir, "20240105");
    EXPECT_EQ(r.VoiceFileName, "03_A_8001_6120_20240105_23_59_59.wav");
    EXPECT_EQ(r.StartTime, QDateTime(QDate(2024, 1, 5), QTime(23, 59, 59)));
    EXPECT_EQ(voice.begins[0].path, root + "/20240105/" + r.VoiceFileName);
}

TEST_F(ProcessRecordMsgTest, NumbersAreSanitisedAndTheStoredNameIsTheOneOnDisk) {
    // Slashes, the backslash and the two control characters each become "_", while dots stay. So
    // "../../etc" becomes ".._.._etc" and the second number becomes "a_b__", kept in
    // Called-then-Caller order.
    Feed(Start(Call(2, 0, "../../etc", "a\\b\x01\x7f")));
    ASSERT_EQ(voice.begins.size(), 1u);
    const QString name = "03_A_.._.._etc_a_b___20240105_09_31_00.wav";
    EXPECT_EQ(voice.begins[0].path, root + "/20240105/" + name);
    // The stop carries different numbers, yet the record keeps the file name chosen at the start.
    Feed(Stop(Call(2, 0, "../../etc", "a\\b")));
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].VoiceFileName, name);
    EXPECT_EQ(sink.records[0].Called, "../../etc");  // the record keeps the number itself

    // Non-ASCII letters are kept; only the separator is replaced.
    EXPECT_EQ(SanitizeFileNamePart(QString::fromUtf8("张三/8001")), QString::fromUtf8("张三_8001"));
}

TEST_F(ProcessRecordMsgTest, TwoChannelsStartingTheSameCallInOneSecondGetTwoFiles) {
    // Same numbers, same second, one chunk. The second channel gets "_1" before ".wav", so the two
    // channels never share one file.
    Feed(Start(Call(1, 0, "8001", "6120")) + Start(Call(2, 0, "8001", "6120")));
    ASSERT_EQ(voice.begins.size(), 2u);
    EXPECT_EQ(voice.begins[0].path, root + "/20240105/03_A_8001_6120_20240105_09_31_00.wav");
    EXPECT_EQ(voice.begins[1].path, root + "/20240105/03_A_8001_6120_20240105_09_31_00_1.wav");
}

TEST_F(ProcessRecordMsgTest, AStoreFaultDoesNotStopTheNewCallOnTheChannel) {
    // before runs ahead of each store; throwing here stands for a database failure.
    sink.before = [](const TRecordRecord&) { throw std::runtime_error("disk I/O error"); };
    Feed(Start(Call(1, 0, "8001", "6120")));
    Feed(Start(Call(1, 0, "8002", "6121")));  // finishes the first call, whose store fails
    // The new call still begins: the channel is recording, it holds the new numbers, and the
    // recorder saw two begins.
    EXPECT_TRUE(proc->Channel(1).Recording);
    EXPECT_EQ(proc->Channel(1).StartMsg.TelNo1, "8002");
    EXPECT_EQ(voice.begins.size(), 2u);
    EXPECT_TRUE(log.HasStartingWith("严重警告!处理异常:CH:1"));
}

TEST_F(ProcessRecordMsgTest, AnErrorInOneMessageDoesNotDropTheNext) {
    int calls = 0;
    // Only the first store throws; later ones succeed.
    sink.before = [&](const TRecordRecord&) {
        if (++calls == 1) throw std::runtime_error("database is locked");
    };
    // Both calls' messages come in one chunk; the first record's store fails.
    Feed(Start(Call(1, 1, "8001", "6120")) + Start(Call(2, 1, "8002", "6121")) +
         Stop(Call(1, 1, "8001", "6120")) + Stop(Call(2, 1, "8002", "6121")));
    // Channel 1's record is lost and channel 2's is stored, so the fault stayed inside one
    // message.
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].Caller, "8002");
    EXPECT_FALSE(proc->Channel(1).Recording);  // the failed one left the recording state too
    EXPECT_TRUE(log.HasStartingWith("严重警告!处理异常"));
}

TEST_F(ProcessRecordMsgTest, StopAllRecordingsFinishesEveryRecordingChannelOnce) {
    // 24000 bytes give channel 1 a duration of 3 seconds.
    voice.bytesAtFinish[1] = 24000;
    // Channel 3 is only occupied, never started. It gets no record here, so only the two recording
    // channels are finished, in channel order.
    Feed(Start(Call(1, 0, "8001", "6120", kPbxStart, "7001")) + Start(Call(2, 1, "8002", "6121")) +
         Occupied(Call(3, 1, "8003", "6123")));
    proc->StopAllRecordings();
    ASSERT_EQ(sink.records.size(), 2u);
    EXPECT_EQ(sink.records[0].Caller, "6120");
    EXPECT_EQ(sink.records[0].Called, "8001");
    EXPECT_EQ(sink.records[0].DurationTime, 3);
    EXPECT_EQ(sink.records[0].DivertSource, "7001");
    EXPECT_EQ(sink.records[1].Caller, "8002");
    EXPECT_EQ(voice.finishes, (std::vector<int>{1, 2}));
    // The exchange's own stops, should they still come, make no second record.
    Feed(Stop(Call(1, 0, "8001", "6120")) + Stop(Call(2, 1, "8002", "6121")));
    EXPECT_EQ(sink.records.size(), 2u);
    // A second call finds no recording channel and adds nothing.
    proc->StopAllRecordings();
    EXPECT_EQ(sink.records.size(), 2u);
}

// Occupied, start, then the link is lost and the call is finished without its stop (at once when
// the link closes, or when its grace period runs out); the exchange's stop that comes afterwards
// makes no second row, and the channel's next call is recorded as usual.
TEST_F(ProcessRecordMsgTest, ALateStopAfterTheLinkWasLostMakesNoSecondRow) {
    const std::vector<std::pair<const char*, std::function<void()>>> losses = {
        {"link closed", [this] { proc->StopAllRecordings(); }},
        {"grace ran out",
         [this] {
             // The call is held and then its grace expires; ExpireGrace reports the one call it
             // finished.
             proc->HoldForGrace(1000);
             EXPECT_EQ(proc->ExpireGrace(1000), 1);
         }},
    };
    for (const auto& [name, lose] : losses) {
        SCOPED_TRACE(name);
        sink.records.clear();
        // Fresh processing for each way of losing the link; records were cleared just above.
        Make(0);
        Feed(Occupied(Call(4, 1, "8004", "6124")) + Start(Call(4, 1, "8004", "6124")));
        lose();
        ASSERT_EQ(sink.records.size(), 1u);
        Feed(Stop(Call(4, 1, "8004", "6124")));
        EXPECT_EQ(sink.records.size(), 1u);
        EXPECT_TRUE(log.HasStartingWith("警告:CH:4 丢弃录音"));
        // The channel's next call is recorded as usual, so the late stop left the channel usable.
        Feed(Start(Call(4, 1, "8005", "6125")) + Stop(Call(4, 1, "8005", "6125")));
        ASSERT_EQ(sink.records.size(), 2u);
        EXPECT_EQ(sink.records[1].Caller, "8005");
    }
}

TEST_F(ProcessRecordMsgTest, HeartbeatsLoginRepliesAndMessagesReachTheLink) {
    // Raises the miss count, which any whole message resets to 0. link.pulses counts the signs of
    // life passed to link control.
    proc->CountPulseMiss();
    Feed(pbx::BuildHeaderOnly(pbx::MsgType::Heartbeat));
    EXPECT_EQ(proc->PulseMisses(), 0);
    EXPECT_EQ(link.pulses, 2);  // the message and the heartbeat
    // Each login reply's code reaches the link as an answer, in the order received.
    Feed(pbx::BuildLoginReply("1002") + pbx::BuildLoginReply("1000"));
    EXPECT_EQ(link.answers, (std::vector<QByteArray>{"1002", "1000"}));
    // Every whole message counts as a sign of life, whatever its type.
    proc->CountPulseMiss();
    const int pulses = link.pulses;
    // These 5 bytes are held by the reader until the rest arrives, so they count as nothing yet.
    Feed(pbx::BuildLoginReply("1000").left(5));  // not whole yet
    EXPECT_EQ(link.pulses, pulses);
    Feed(pbx::BuildLoginReply("1000").mid(5));
    EXPECT_EQ(proc->PulseMisses(), 0);
    EXPECT_EQ(link.pulses, pulses + 1);
}

// Two interleaved calls and a heartbeat are split at every byte position into two feeds, each time
// with fresh processing. Each split must give the same records as the whole stream, so the reader
// rejoins a message cut at any byte.
TEST_F(ProcessRecordMsgTest, StreamCutAnywhereGivesTheSameRecords) {
    // 8000 bytes give channel 1 one second; 16000 give channel 2 two.
    voice.bytesAtFinish[1] = 8000;
    voice.bytesAtFinish[2] = 16000;
    const QByteArray stream =
        Occupied(Call(1, 0, "8001", "6120")) + Start(Call(1, 0, "8001", "6120")) +
        pbx::BuildHeaderOnly(pbx::MsgType::Heartbeat) + Start(Call(2, 1, "8002", "6121")) +
        Stop(Call(1, 0, "8001", "6120")) + Stop(Call(2, 1, "8002", "6121"));
    Feed(stream);
    const auto whole = sink.records;
    ASSERT_EQ(whole.size(), 2u);
    for (int cut = 1; cut < stream.size(); ++cut) {
        sink.records.clear();
        Make(0);
        Feed(stream.left(cut));
        Feed(stream.mid(cut));
        ASSERT_EQ(sink.records.size(), 2u) << "cut " << cut;
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(sink.records[i].Caller, whole[i].Caller) << "cut " << cut;
            EXPECT_EQ(sink.records[i].Called, whole[i].Called) << "cut " << cut;
            EXPECT_EQ(sink.records[i].DurationTime, whole[i].DurationTime) << "cut " << cut;
            EXPECT_EQ(sink.records[i].StartTime, whole[i].StartTime) << "cut " << cut;
        }
    }
}
