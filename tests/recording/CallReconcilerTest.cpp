// Tests of the start-up reconciliation: calls that were in progress when the program was killed
// get their rows with the audio on disk, torn headers are repaired, voice files without a row in
// the recent day folders are adopted, and a second start finds nothing more to do.
#include <QDir>
#include <QFile>
#include <functional>
#include <set>
#include <string>

#include "fakepbx/FakePbx.h"
#include "platform/Clock.h"
#include "recording/CallReconciler.h"
#include "recording/ProcessRecordMsg.h"
#include "recording/RecordStoreFixture.h"
#include "recording/VoiceRing.h"
#include "recording/WavFile.h"
#include "recording/WaveWriteThread.h"

using namespace recording;
using namespace voicefile;

namespace {

const QDate kToday(2024, 1, 5);

class CallReconcilerTest : public RecordStoreFixture {
  protected:
    QString Root() const { return db_.Path() + "/voiceFile"; }
    // A voice file whose header counts `headerBytes` of audio while `audioBytes` are on disk.
    void WriteWav(const QString& shortDir, const QString& name, int audioBytes, int headerBytes) {
        QDir().mkpath(Root() + "/" + shortDir);
        QFile f(Root() + "/" + shortDir + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const auto h = MakeWavHeader(static_cast<uint32_t>(headerBytes));
        f.write(reinterpret_cast<const char*>(h.data()), kWavHeaderBytes);
        f.write(QByteArray(audioBytes, '\x55'));
    }
    TReconcileReport Reconcile() {
        TReconcileReport report;
        auto store = MakeStore();
        store->Start(
            [&](IRecordStoreDb& db) { report = TCallReconciler(Root(), kToday, 7, log_).Run(db); });
        store->Stop();
        return report;
    }
};

TEST_F(CallReconcilerTest, CallsInProgressAtACrashGetTheirRowsWithTheAudioOnDisk) {
    {
        // Two calls begin; the program dies before their stops (the journal is all that is left).
        auto store = MakeStore();
        store->Start();
        TRecordRecord withFile = Call(1);
        withFile.VoiceFileName = "01_A_6120_8001_20240105_09_30_15.wav";
        store->CallStarted({"20240105", withFile.VoiceFileName}, withFile);
        TRecordRecord noAudio = Call(2);
        noAudio.VoiceFileName = "01_A_6120_8002_20240105_09_30_15.wav";
        store->CallStarted({"20240105", noAudio.VoiceFileName}, noAudio);
        store->Stop();
    }
    // The last piece was written but the header not yet patched.
    WriteWav("20240105", "01_A_6120_8001_20240105_09_30_15.wav", 20000, 16000);
    // A file that no row names (its journal entry never reached the database), one with a name
    // of another form, and one in a day folder too old to be searched.
    WriteWav("20240104", "02_B_8003_6121_20240104_23_59_58_1.wav", 8000, 8000);
    WriteWav("20240105", "copied in.wav", 16000, 16000);
    WriteWav("20231201", "02_A_1_2_20231201_10_00_00.wav", 8000, 8000);

    const TReconcileReport r = Reconcile();
    EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_EQ(r.recovered, 2);
    EXPECT_EQ(r.adopted, 2);
    EXPECT_EQ(r.repaired, 1);

    const auto rows = Rows("Caller, Called, startTime, voiceFileName, shortDir, DurationTime");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], QStringList({"8001", "6120", "2024-01-05 09:30:15",
                                    "01_A_6120_8001_20240105_09_30_15.wav", "20240105", "2"}));
    // The call that got no audio before the crash has a row naming a file of the header alone.
    EXPECT_EQ(rows[1][0], "8002");
    EXPECT_EQ(rows[1][3], "01_A_6120_8002_20240105_09_30_15.wav");
    EXPECT_EQ(rows[1][5], "0");
    QFile empty(Root() + "/20240105/01_A_6120_8002_20240105_09_30_15.wav");
    ASSERT_TRUE(empty.open(QIODevice::ReadOnly));
    const auto header = MakeWavHeader(0);
    EXPECT_EQ(empty.readAll(),
              QByteArray(reinterpret_cast<const char*>(header.data()), kWavHeaderBytes));
    EXPECT_EQ(rows[2], QStringList({"6121", "8003", "2024-01-04 23:59:58",
                                    "02_B_8003_6121_20240104_23_59_58_1.wav", "20240104", "1"}));
    EXPECT_EQ(rows[3][0], "?");
    EXPECT_EQ(rows[3][3], "copied in.wav");
    EXPECT_EQ(rows[3][5], "2");
    EXPECT_TRUE(Rows("ID", "Call_Journal").empty());

    // The repaired header counts every byte on disk.
    QFile f(Root() + "/20240105/01_A_6120_8001_20240105_09_30_15.wav");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray head = f.read(kWavHeaderBytes);
    const auto want = MakeWavHeader(20000);
    EXPECT_EQ(head, QByteArray(reinterpret_cast<const char*>(want.data()), kWavHeaderBytes));

    // The next start finds everything in order.
    const TReconcileReport again = Reconcile();
    EXPECT_EQ(again.Rows(), 0);
    EXPECT_EQ(again.repaired, 0);
    EXPECT_EQ(Rows("ID").size(), 4u);
}

// One journal entry that the database cannot take among good ones: an entry written by an older
// run with a start time the database text cannot hold (year 10000) gets its row with its file's
// time, and one that the database refuses for good (a trigger) is reported and keeps its entry;
// neither holds back the rows of the others.
TEST_F(CallReconcilerTest, OneBadJournalEntryNeverHoldsBackTheOthers) {
    QStringList inserts;
    const auto entry = [&](const char* caller, const char* start, const QString& name) {
        inserts << QStringLiteral(
                       "insert into Call_Journal (Caller, Called, startTime, "
                       "voiceFileName, IOFlag, DivertSource, shortDir) values "
                       "('%1', '6120', '%2', '%3', 1, '', '20240105')")
                       .arg(QLatin1String(caller), QLatin1String(start), name);
    };
    entry("8001", "2024-01-05 09:30:15", "a.wav");
    entry("8002", "10000-01-05 09:30:15", "b.wav");
    entry("8003", "2024-01-05 09:30:17", "c.wav");
    entry("8666", "2024-01-05 09:30:18", "d.wav");
    entry("8004", "2024-01-05 09:30:19", "e.wav");
    ExecOnFile(mainDb_, inserts);
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav"})
        WriteWav("20240105", QString::fromLatin1(name), 16000, 16000);
    QFile b(Root() + "/20240105/b.wav");
    const QDateTime written(QDate(2024, 1, 5), QTime(10, 0, 2));
    ASSERT_TRUE(b.open(QIODevice::ReadWrite));
    ASSERT_TRUE(b.setFileTime(written, QFileDevice::FileModificationTime));
    b.close();
    RefuseCaller(QStringLiteral("8666"));

    const TReconcileReport r = Reconcile();
    EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_EQ(r.recovered, 4);
    EXPECT_TRUE(r.failures.isEmpty());
    ASSERT_EQ(r.refused.size(), 1);
    EXPECT_TRUE(r.refused[0].contains("caller 8666 refused")) << r.refused[0].toStdString();
    const auto rows = Rows("Caller, startTime, voiceFileName, DurationTime");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], QStringList({"8001", "2024-01-05 09:30:15", "a.wav", "2"}));
    // The file was last written at 10:00:02 and holds 2 s: the call began at 10:00:00.
    EXPECT_EQ(rows[1], QStringList({"8002", "2024-01-05 10:00:00", "b.wav", "2"}));
    EXPECT_EQ(rows[2][0], "8003");
    EXPECT_EQ(rows[3][0], "8004");
    const auto journal = Rows("Caller", "Call_Journal");
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0][0], "8666");
}

// The recording chain on disk (processing, WAV writer, store) up to a crash. The writer runs its
// cycles when the test says and hands its results over on the test's thread. Every call has the
// same numbers and begins in the same second, so every call asks for the same file name.
class CrashedChainTest : public CallReconcilerTest {
  protected:
    void SetUp() override {
        CallReconcilerTest::SetUp();
        if (!HasFatalFailure()) Boot();
    }
    // The program starts with no call in progress (the reconciliation is the test's).
    void Boot() {
        rings_ = std::make_unique<TVoiceRings>(8, 64000);
        writer_ =
            std::make_unique<TWaveWriteThread>(*rings_, files_, log_, WaveWriterConfig{5, 4096, 8});
        store_ = MakeStore();
        store_->Start();
        TRecordCtrlParams p;
        p.voiceFileRoot = Root();
        proc_ = std::make_unique<TProcessRecordMsg>(p, clock_, log_, *writer_, *store_);
    }
    // Each case from empty folders and tables.
    void Fresh() {
        if (proc_) Crash();
        ASSERT_TRUE(QDir(Root()).removeRecursively());
        ExecOnFile(mainDb_, {QStringLiteral("delete from Record_Table"),
                             QStringLiteral("delete from Call_Journal")});
        Boot();
    }
    static fakepbx::FakeCall Call(int ch) {
        fakepbx::FakeCall c;
        c.channel = ch;
        c.filePrefixNo = 1;
        c.ioFlag = 0;
        c.telNo1 = "8001";
        c.telNo2 = "6120";
        c.At(QDateTime(kToday, QTime(9, 30, 15)));
        return c;
    }
    // The name every call asks for, and the writer's next free names after it ("_n", and "_n_m"
    // after a name that was itself the next free one).
    static QString Name(int n = 0, int m = 0) {
        QString name = QStringLiteral("01_A_8001_6120_20240105_09_31_00");
        for (const int i : {n, m})
            if (i > 0) name += QStringLiteral("_%1").arg(i);
        return name + QStringLiteral(".wav");
    }
    static std::string Row(const QString& name, int seconds) {
        return QStringLiteral("%1 %2 s").arg(name).arg(seconds).toStdString();
    }
    // Each row's file and duration.
    std::set<std::string> RowSet() {
        std::set<std::string> out;
        for (const QStringList& r : Rows("voiceFileName, DurationTime"))
            out.insert(Row(r[0], r[1].toInt()));
        return out;
    }
    void Begin(int ch) {
        proc_->ProcessMessage(fakepbx::FakePbx::RecordControl(pbx::RecordSubType::Start, Call(ch)));
    }
    // `bytes` of audio (each byte the channel's number) arrive and the writer's cycle writes them.
    void Speak(int ch, int bytes) {
        const std::vector<uint8_t> audio(static_cast<size_t>(bytes), static_cast<uint8_t>(ch));
        ASSERT_TRUE((*rings_)[ch].Push(audio.data(), bytes));
        writer_->RunCycle();
    }
    void End(int ch) {
        proc_->ProcessMessage(fakepbx::FakePbx::RecordControl(pbx::RecordSubType::Stop, Call(ch)));
        writer_->RunCycle();
        ASSERT_TRUE(store_->WaitIdle(10000));
    }
    // The program dies: what the store was given is in the database, the files are as the writer
    // left them, and no call in progress ends.
    void Crash() {
        proc_.reset();
        writer_.reset();
        store_->Stop();
        store_.reset();
    }
    // The audio of a voice file, each byte the channel that recorded it.
    QByteArray AudioOf(const QString& name) {
        QFile f(Root() + "/20240105/" + name);
        if (!f.open(QIODevice::ReadOnly)) return "no file";
        return f.readAll().mid(kWavHeaderBytes);
    }
    static QByteArray Bytes(int ch, int n) { return QByteArray(n, static_cast<char>(ch)); }

    FakeClock clock_{QDateTime(kToday, QTime(9, 31, 0))};
    PosixVoiceFileSystem files_;
    std::unique_ptr<TVoiceRings> rings_;
    std::unique_ptr<TWaveWriteThread> writer_;
    std::unique_ptr<TRecordStore> store_;
    std::unique_ptr<TProcessRecordMsg> proc_;
};

// An earlier call has the name and its row; the next call's file is written as "_1". Whether the
// program dies after the writer made that file, ends the call normally, or dies before any file
// was made, the call has exactly one row, naming the file really written (none when no file was
// made), and the earlier call's row and file stay as they were.
TEST_F(CrashedChainTest, ACallWrittenUnderTheNextFreeNameKeepsOneRowWithItsOwnFile) {
    struct Case {
        const char* what;
        int bytes;  // audio written before the end
        bool crash;
        bool file;  // the second call's row names its "_1" file (else none)
        int seconds;
    };
    const Case cases[] = {
        {"crash after the writer made its file", 24000, true, true, 3},
        {"no crash", 24000, false, true, 3},
        {"crash before any file was made", 0, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(Fresh());

        Begin(3);
        Speak(3, 16000);
        End(3);
        ASSERT_EQ(Rows("voiceFileName").size(), 1u);
        Begin(3);
        if (c.bytes > 0) Speak(3, c.bytes);
        if (c.crash)
            Crash();
        else
            End(3);
        if (proc_) Crash();  // the end was stored: the program stops
        const TReconcileReport r = Reconcile();
        EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        EXPECT_TRUE(r.failures.isEmpty()) << r.failures.join(", ").toStdString();
        EXPECT_EQ(r.adopted, 0);

        const QString second = c.file ? Name(1) : QString();
        EXPECT_EQ(RowSet(), (std::set<std::string>{Row(Name(), 2), Row(second, c.seconds)}));
        EXPECT_EQ(Rows("ID").size(), 2u);
        EXPECT_TRUE(Rows("ID", "Call_Journal").empty());
        EXPECT_EQ(AudioOf(Name()), Bytes(3, 16000));
        if (c.bytes > 0)
            EXPECT_EQ(AudioOf(Name(1)), Bytes(3, c.bytes));
        else
            EXPECT_FALSE(QFile::exists(Root() + "/20240105/" + Name(1)));
        EXPECT_EQ(Reconcile().Rows(), 0);
    }
}

// Two calls want the name of an earlier call's file at once. The first is written as "_1"; the
// second is told "_1" at its start (the first still records under the name, or is stopped but its
// file not yet finished) and is written as "_1_1". Each call's row names its own file.
TEST_F(CrashedChainTest, TwoCallsRacingForOneNameEachKeepTheirOwnFile) {
    struct Case {
        const char* what;
        std::function<void()> steps;  // after the earlier call on channel 3 ended
    };
    const Case cases[] = {
        {"crash while both record",
         [&] {
             Begin(4);
             Begin(5);
             Speak(4, 16000);
             Speak(5, 24000);
         }},
        {"both end normally",
         [&] {
             Begin(4);
             Begin(5);
             Speak(4, 16000);
             Speak(5, 24000);
             End(5);
             End(4);
         }},
        {"the second starts while the first's file is being finished, then a crash",
         [&] {
             Begin(4);
             Speak(4, 16000);
             proc_->ProcessMessage(
                 fakepbx::FakePbx::RecordControl(pbx::RecordSubType::Stop, Call(4)));
             Begin(5);
             Speak(5, 24000);  // the cycle finishes the first and writes the second
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(Fresh());
        Begin(3);
        Speak(3, 8000);
        End(3);
        c.steps();
        Crash();
        const TReconcileReport r = Reconcile();
        EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        EXPECT_EQ(r.adopted, 0);
        const std::set<std::string> want = {Row(Name(), 1), Row(Name(1), 2), Row(Name(1, 1), 3)};
        EXPECT_EQ(RowSet(), want);
        EXPECT_EQ(Rows("ID").size(), 3u);
        EXPECT_EQ(AudioOf(Name()), Bytes(3, 8000));
        EXPECT_EQ(AudioOf(Name(1)), Bytes(4, 16000));
        EXPECT_EQ(AudioOf(Name(1, 1)), Bytes(5, 24000));
    }
}

// Entries that never learned their file's name (written by older versions, or a crash before the
// entry was told) never take a file that is another call's: not one a row names, nor one another
// entry knows its call made. Such a call keeps its row without a file, and its own file, should it
// have one, is adopted as a file that no row names.
TEST_F(CallReconcilerTest, AnEntryNeverTakesAnotherCallsFile) {
    ExecOnFile(
        mainDb_,
        {QStringLiteral("insert into Record_Table (Caller, Called, startTime, DurationTime, "
                        "voiceFileName, shortDir, IOFlag) values ('8000', '6120', "
                        "'2024-01-05 09:30:15', 1, 'x.wav', '20240105', 1)"),
         QStringLiteral("insert into Call_Journal (Caller, Called, startTime, voiceFileName, "
                        "IOFlag, DivertSource, shortDir, writtenFileName) values ('8001', '6120', "
                        "'2024-01-05 09:30:15', 'x.wav', 1, '', '20240105', 'x_1.wav')"),
         QStringLiteral("insert into Call_Journal (Caller, Called, startTime, voiceFileName, "
                        "IOFlag, DivertSource, shortDir) values ('8002', '6120', "
                        "'2024-01-05 09:30:15', 'x_1.wav', 1, '', '20240105')"),
         QStringLiteral("insert into Call_Journal (Caller, Called, startTime, voiceFileName, "
                        "IOFlag, DivertSource, shortDir) values ('8003', '6120', "
                        "'2024-01-05 09:30:15', 'x.wav', 1, '', '20240105')")});
    WriteWav("20240105", "x.wav", 8000, 8000);
    WriteWav("20240105", "x_1.wav", 16000, 16000);
    WriteWav("20240105", "x_1_1.wav", 24000, 24000);

    const TReconcileReport r = Reconcile();
    EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_EQ(r.recovered, 3);
    EXPECT_EQ(r.adopted, 1);
    EXPECT_EQ(Rows("Caller, voiceFileName, DurationTime"),
              (std::vector<QStringList>{{"8000", "x.wav", "1"},
                                        {"8001", "x_1.wav", "2"},
                                        {"8002", "", "0"},
                                        {"8003", "", "0"},
                                        {"?", "x_1_1.wav", "3"}}));
    EXPECT_TRUE(Rows("ID", "Call_Journal").empty());
}

TEST(ParseVoiceFileName, NumbersDirectionAndStartFromTheName) {
    struct Case {
        const char* name;
        bool ok;
        const char* caller;
        const char* called;
        int ioFlag;
    };
    const Case cases[] = {
        {"03_A_6120_8001_20240105_09_30_15.wav", true, "8001", "6120", 0},
        {"03_B_8001_6120_20240105_09_30_15.wav", true, "6120", "8001", 1},
        {"03_A_6120_8001_20240105_09_30_15_12.wav", true, "8001", "6120", 0},
        {"03_A_6120_8001_20240105_09_30_15_1_1.wav", true, "8001", "6120", 0},
        {"03_A__8001_20240105_09_30_15.wav", true, "8001", "", 0},
        {"03_A_6120_20240105_09_30_15.wav", false, "", "", 0},  // one number only
        {"03_C_6120_8001_20240105_09_30_15.wav", false, "", "", 0},
        {"03_A_6120_8001_20241305_09_30_15.wav", false, "", "", 0},  // no such month
        {"03_A_6120_8001_20240105_09_30_15.mp3", false, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRecordRecord r;
        ASSERT_EQ(ParseVoiceFileName(QString::fromUtf8(c.name), r), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(r.Caller, c.caller);
        EXPECT_EQ(r.Called, c.called);
        EXPECT_EQ(r.IOFlag, c.ioFlag);
        EXPECT_EQ(r.StartTime, QDateTime(QDate(2024, 1, 5), QTime(9, 30, 15)));
    }
}

}  // namespace
