// The spool file after a crash or a damaged disk: a line cut at the end by an interrupted write is
// the expected trace of the crash (its call is recovered from the journal), a damaged line
// elsewhere is a row lost that the operator is told of in the error log, once; no new step is
// ever lost behind a torn line.
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <csignal>
#include <functional>

#include "recording/CallReconciler.h"
#include "recording/RecordStoreFixture.h"
#include "voicefile/WavHeader.h"

using namespace recording;

namespace {

class RecordSpoolTest : public RecordStoreFixture {
  protected:
    // The lines the spool writes for `ops`, each with its newline.
    QList<QByteArray> Lines(const std::vector<TRecordOp>& ops) {
        const QString file = db_.Path() + "/ini/lines.jsonl";
        QFile::remove(file);
        EXPECT_TRUE(TRecordSpool(file).Append(ops, {}).isEmpty());
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        QList<QByteArray> lines;
        while (!f.atEnd()) lines << f.readLine();
        return lines;
    }
    void WriteSpool(const QByteArray& content) {
        QFile f(SpoolFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(content), content.size());
    }
    static QByteArray Torn(const QByteArray& line) { return line.left(line.size() / 2); }
    // A call's two steps, as the store spools them: both carry the call's row key.
    static TRecordOp Start(int i) {
        return {TRecordOp::Kind::Start, Key(i), Call(i), QStringLiteral("row%1").arg(i)};
    }
    static TRecordOp Finish(int i) {
        return {TRecordOp::Kind::Finish, Key(i), Call(i), QStringLiteral("row%1").arg(i)};
    }
};

// A limit on the size of the files this process writes, as a full disk stops a write: a write
// past it fails (EFBIG; the signal it would raise is ignored meanwhile). Nothing else of the test
// may write files while it stands.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit r = old_;
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldSignal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit old_{};
    void (*oldSignal_)(int) = SIG_DFL;
};

// A write of the spool that fails (its sync, the disk filling in the middle of a line, the
// rename that puts a file written anew in place) is told, naming the file, and leaves the file as
// it was: no torn line that would hide what follows, no half-written file under its name.
TEST_F(RecordSpoolTest, AWriteThatFailsIsToldAndLeavesTheFileAsItWas) {
    const QList<QByteArray> held = Lines({Finish(1), Finish(2)});
    const QByteArray before = held[0] + held[1];
    const auto save = [](const TRecordSpool& s) {
        return s.Save({Finish(3), Finish(4), Finish(5)});
    };
    const auto remove = [](const TRecordSpool& s) {
        int removed = 0;
        const QString error = s.Remove({QStringLiteral("row1")}, &removed);
        EXPECT_EQ(removed, 0);
        return error;
    };
    const struct {
        const char* what;
        int failSyncs;
        int failRenames;
        rlim_t sizeLimit;  // 0: none
        std::function<QString(const TRecordSpool&)> write;
    } cases[] = {
        {"append, its sync fails", 1, 0, 0,
         [](const TRecordSpool& s) { return s.Append({Finish(3)}, {}); }},
        {"append, the disk fills in its line", 0, 0, rlim_t(before.size() + 10),
         [](const TRecordSpool& s) {
             return s.Append({Finish(3), Finish(4)}, {});
         }},
        {"write anew, the disk fills", 0, 0, 50, save},
        {"write anew, its sync fails", 1, 0, 0, save},
        {"write anew, its rename fails", 0, 1, 0, save},
        {"remove a stored call's line, the disk fills", 0, 0, 50, remove},
        {"remove a stored call's line, its sync fails", 1, 0, 0, remove},
        {"remove a stored call's line, its rename fails", 0, 1, 0, remove},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteSpool(before);
        faults_.failSyncs = c.failSyncs;
        faults_.failRenames = c.failRenames;
        const TRecordSpool spool(SpoolFile(), Config().files);
        QString error;
        if (c.sizeLimit > 0) {
            FileSizeLimit limit(c.sizeLimit);
            error = c.write(spool);
        } else {
            error = c.write(spool);
        }
        EXPECT_TRUE(error.contains(SpoolFile())) << error.toStdString();
        QFile f(SpoolFile());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), before);
        EXPECT_FALSE(QFile::exists(SpoolFile() + ".part"));
        EXPECT_EQ(faults_.failSyncs, 0);
        EXPECT_EQ(faults_.failRenames, 0);
    }
    // A spool that cannot be removed once every step is stored (here a folder stands under its
    // name) is told too.
    ASSERT_TRUE(QFile::remove(SpoolFile()));
    ASSERT_TRUE(QDir().mkpath(SpoolFile() + "/inside"));
    const QString error = TRecordSpool(SpoolFile()).Save({});
    EXPECT_TRUE(error.contains(SpoolFile())) << error.toStdString();
}

TEST_F(RecordSpoolTest, LoadTellsATornEndFromDamagedLines) {
    const QList<QByteArray> l = Lines({Finish(1), Finish(2), Finish(3)});
    ASSERT_EQ(l.size(), 3);
    const QByteArray garbage = "{\"op\":\"finish\",\"Cal\x01\x02 \n";
    struct Case {
        const char* what;
        QByteArray content;
        std::vector<int> callers;  // the steps loaded, by call
        int corrupt;
        bool torn;
    };
    const Case cases[] = {
        {"whole", l[0] + l[1] + l[2], {1, 2, 3}, 0, false},
        {"last line cut by a crash", l[0] + l[1] + Torn(l[2]), {1, 2}, 0, true},
        {"last line whole without its newline", l[0] + l[1] + l[2].chopped(1), {1, 2, 3}, 0, false},
        {"zeros after the last line", l[0] + l[1] + QByteArray(300, '\0'), {1, 2}, 0, true},
        {"a damaged line in the middle", l[0] + garbage + l[2], {1, 3}, 1, false},
        {"a damaged last line with its newline", l[0] + l[1] + garbage, {1, 2}, 1, false},
        {"a line of JSON that is no step", l[0] + "{\"op\":\"stop\"}\n" + l[2], {1, 3}, 1, false},
        {"a torn line that a later step was written behind",
         Torn(l[0]) + l[1] + l[2],
         {3},
         1,
         false},
        {"damaged lines and a torn end", garbage + l[1] + garbage + Torn(l[2]), {2}, 2, true},
        {"blank lines", "\n" + l[0] + "\n\n" + l[1], {1, 2}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteSpool(c.content);
        TSpoolDamage damage;
        QString error;
        const std::vector<TRecordOp> ops = TRecordSpool(SpoolFile()).Load(&damage, &error);
        EXPECT_TRUE(error.isEmpty());
        std::vector<int> callers;
        for (const TRecordOp& op : ops) callers.push_back(op.rec.Caller.toInt() - 8000);
        EXPECT_EQ(callers, c.callers);
        EXPECT_EQ(damage.corruptLines, c.corrupt);
        EXPECT_EQ(damage.tornEnd, c.torn);
    }
}

// A damaged line in the middle of the spool: the steps around it are stored, the operator reads
// in the error log how many lines of which file were lost, and the next start says it no more.
TEST_F(RecordSpoolTest, DamagedLinesAreToldOnceInTheErrorLogAndTheOtherStepsStored) {
    const QList<QByteArray> l = Lines({Finish(1), Finish(2), Finish(3), Finish(4)});
    WriteSpool(l[0] + "not a step\n" + l[1] + "{\"op\":\"finish\"\n" + l[2] + l[3]);
    RecordingLogSink errorLog;
    for (int start = 0; start < 2; ++start) {
        auto store = MakeStore();
        store->SetErrorLog(&errorLog);
        store->Start();
        store->Stop();
    }
    const auto rows = Rows("Caller");
    ASSERT_EQ(rows.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rows[i][0], QString::number(8001 + i));
    const QStringList lines = errorLog.Lines();
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0],
              QStringLiteral("通话记录暂存文件 %1 中有 2 行已损坏无法读取,其中的通话记录已丢失")
                  .arg(SpoolFile()));
    EXPECT_FALSE(QFile::exists(SpoolFile()));
}

// The program dies while it adds a call's finish to the spool (the database was failing): the
// line is cut. At the next start the call's journal entry, kept by the line before it, gives the
// call its row; the operator is not alarmed, the diagnostics log notes it.
TEST_F(RecordSpoolTest, ACallWhoseFinishWasCutByACrashGetsItsRowFromTheJournal) {
    const QList<QByteArray> l = Lines({Start(7), Finish(7)});
    ASSERT_EQ(l.size(), 2);
    WriteSpool(l[0] + Torn(l[1]));
    // The call's voice file: a header and two seconds of audio.
    const QString voiceRoot = db_.Path() + "/voiceFile";
    ASSERT_TRUE(QDir().mkpath(voiceRoot + "/20240105"));
    QFile wav(voiceRoot + "/20240105/call7.wav");
    ASSERT_TRUE(wav.open(QIODevice::WriteOnly));
    const auto header = voicefile::MakeWavHeader(16000);
    wav.write(reinterpret_cast<const char*>(header.data()), voicefile::kWavHeaderBytes);
    wav.write(QByteArray(16000, '\x55'));
    wav.close();
    RecordingLogSink errorLog;
    auto store = MakeStore();
    store->SetErrorLog(&errorLog);
    TReconcileReport report;
    store->Start([&](IRecordStoreDb& db) {
        report = TCallReconciler(voiceRoot, QDate(2024, 1, 5), 7, log_).Run(db);
    });
    store->Stop();
    EXPECT_EQ(report.recovered, 1);
    const auto rows = Rows("Caller, Called, startTime, voiceFileName, shortDir, DurationTime");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0],
              QStringList({"8007", "6120", "2024-01-05 09:30:15", "call7.wav", "20240105", "2"}));
    EXPECT_TRUE(Rows("ID", "Call_Journal").empty());
    EXPECT_TRUE(errorLog.Lines().isEmpty()) << errorLog.Lines().join('\n').toStdString();
    EXPECT_EQ(log_.Lines().filter("last line cut short").size(), 1);
    EXPECT_FALSE(QFile::exists(SpoolFile()));
}

// A spool of nothing but a line cut by a crash, the database taking rows: the start removes the
// file, so that the next start finds nothing to note again.
TEST_F(RecordSpoolTest, ASpoolOfATornLineAloneIsRemovedAtTheStart) {
    WriteSpool(Torn(Lines({Finish(1)})[0]));
    for (int run = 0; run < 2; ++run) {
        auto store = MakeStore();
        store->Start();
        store->Stop();
        EXPECT_FALSE(QFile::exists(SpoolFile())) << run;
    }
    EXPECT_EQ(log_.Lines().filter("last line cut short").size(), 1);
}

// The spool ends in a torn line and the database still fails at the next start: the steps that
// wait meanwhile are written to a spool without the torn line, never behind it, and are stored
// once the database takes rows.
TEST_F(RecordSpoolTest, StepsSpooledAfterATornEndAreNotLostBehindIt) {
    const QList<QByteArray> l = Lines({Finish(1), Finish(2)});
    const struct {
        const char* what;
        QByteArray spool;
        std::vector<QStringList> callers;  // the rows in the end
    } cases[] = {
        {"steps, then a torn line", l[0] + Torn(l[1]), {{"8001"}, {"8003"}, {"8004"}}},
        {"a torn line alone", Torn(l[1]), {{"8003"}, {"8004"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExecOnFile(mainDb_, {QStringLiteral("delete from Record_Table")});
        WriteSpool(c.spool);
        faults_.full = true;
        {
            auto store = MakeStore(60000);
            store->Start();
            (void)store->CallFinished({}, Call(3));
            (void)store->CallFinished({}, Call(4));
            store->Stop();
            EXPECT_EQ(store->Stats().spooled, int(c.callers.size()));
        }
        TSpoolDamage damage;
        EXPECT_EQ(TRecordSpool(SpoolFile()).Load(&damage).size(), c.callers.size());
        EXPECT_FALSE(damage.Any());

        faults_.full = false;
        auto store = MakeStore();
        store->Start();
        store->Stop();
        EXPECT_EQ(Rows("Caller"), c.callers);
    }
}

}  // namespace
