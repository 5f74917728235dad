// Tests of the call-record store's thread: rows in order and none lost at the stop, the journal of
// calls in progress, and the spool that keeps what the database refuses until it takes it.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <cstdio>

#include "platform/ThreadGuard.h"
#include "recording/CallReconciler.h"
#include "recording/RecordStoreFixture.h"
#include "support/EngineSeam.h"
#include "support/WaitUntil.h"

using namespace recording;

namespace {

using RecordStoreTest = RecordStoreFixture;
using namespace testsupport;
using namespace std::chrono_literals;

// The steps a spool file holds, in order: "start 8001, finish 8001, ...".
std::string StepsIn(const QString& spool) {
    QStringList out;
    for (const TRecordOp& op : TRecordSpool(spool).Load())
        out << (op.kind == TRecordOp::Kind::Start ? "start " : "finish ") + op.rec.Caller;
    return out.join(", ").toStdString();
}

// A folder that cannot be written in: a file stands under its name. Returns the name.
QString BlockedFolder(const QString& path) {
    QFile blocker(path);
    EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
    return path;
}

// While it stands, this thread and the threads it starts are held to the files' permissions, as a
// program not run as root is (capabilities belong to each thread, and a new one takes its
// creator's): a file of mode 0200 can be written but not read.
class FilePermissionsHold {
  public:
    FilePermissionsHold() {
        (void)syscall(SYS_capget, &header_, old_);
        __user_cap_data_struct held[2] = {old_[0], old_[1]};
        held[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        (void)syscall(SYS_capset, &header_, held);
    }
    ~FilePermissionsHold() { (void)syscall(SYS_capset, &header_, old_); }
    FilePermissionsHold(const FilePermissionsHold&) = delete;
    FilePermissionsHold& operator=(const FilePermissionsHold&) = delete;

  private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct old_[2]{};
};

TEST_F(RecordStoreTest, StoresABurstOfCallsInOrderAndLeavesNoJournalEntry) {
    auto store = MakeStore();
    store->Start();
    constexpr int kCalls = 512;
    for (int i = 0; i < kCalls; ++i) store->CallStarted(Key(i), Call(i));
    for (int i = 0; i < kCalls; ++i) {
        const TAddRecordResult r = store->CallFinished(Key(i), Call(i));
        EXPECT_EQ(r.Status, TAddRecordStatus::Queued);
    }
    store->Stop();  // nothing queued may be lost at the stop

    const auto rows = Rows("Caller, voiceFileName");
    ASSERT_EQ(rows.size(), size_t(kCalls));
    for (int i = 0; i < kCalls; ++i) {
        EXPECT_EQ(rows[i][0], QString::number(8000 + i));
        EXPECT_EQ(rows[i][1], QStringLiteral("call%1.wav").arg(i));
    }
    EXPECT_TRUE(Rows("ID", "Call_Journal").empty());
    const TRecordStoreStats s = store->Stats();
    EXPECT_EQ(s.stored, 2 * kCalls);
    EXPECT_EQ(s.pending, 0);
    EXPECT_TRUE(s.error.isEmpty());
    EXPECT_FALSE(QFile::exists(SpoolFile()));
}

TEST_F(RecordStoreTest, ACallInProgressIsInTheJournalUntilItsRowIsStored) {
    auto store = MakeStore();
    store->Start();
    store->CallStarted(Key(1), Call(1));
    ASSERT_TRUE(store->WaitIdle(60000));
    const auto journal = Rows("Caller, Called, startTime, voiceFileName, shortDir", "Call_Journal");
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0],
              QStringList({"8001", "6120", "2024-01-05 09:30:15", "call1.wav", "20240105"}));
    EXPECT_TRUE(Rows("ID").empty());

    // The name was taken when the file was made: the entry learns the file's name. The same
    // start once more (a replayed step) leaves it knowing it, and still one entry.
    TRecordRecord finished = Call(1);
    finished.VoiceFileName = QStringLiteral("call1_1.wav");
    store->CallStarted(Key(1), finished);
    store->CallStarted(Key(1), Call(1));
    ASSERT_TRUE(store->WaitIdle(60000));
    EXPECT_EQ(Rows("Caller, voiceFileName, writtenFileName", "Call_Journal"),
              std::vector<QStringList>({{"8001", "call1.wav", "call1_1.wav"}}));

    // The row names the real file, and the entry goes.
    (void)store->CallFinished(Key(1), finished);
    store->Stop();
    EXPECT_TRUE(Rows("ID", "Call_Journal").empty());
    const auto rows = Rows("voiceFileName");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], QStringLiteral("call1_1.wav"));
}

// A database that refuses rows (full disk, read-only file): the rows wait in the spool, the fault
// is reported once, and they are stored in order when the database takes rows again.
TEST_F(RecordStoreTest, RowsTheDatabaseRefusesAreSpooledAndStoredWhenItRecovers) {
    for (bool full : {true, false}) {
        SCOPED_TRACE(full ? "disk full" : "read-only database");
        QFile::remove(SpoolFile());
        ExecOnFile(mainDb_, {QStringLiteral("delete from Record_Table")});
        std::vector<TRecordStoreStats> reports;
        std::mutex mu;
        auto store = MakeStore();
        store->SetHealthHandler([&](const TRecordStoreStats& s) {
            std::lock_guard lk(mu);
            reports.push_back(s);
        });
        store->Start();
        (full ? faults_.full : faults_.readOnly) = true;
        for (int i = 0; i < 5; ++i) (void)store->CallFinished({}, Call(i));
        ASSERT_TRUE(PollUntil([&] { return store->Stats().spooled == 5; }, 60s));
        EXPECT_TRUE(Rows("ID").empty());
        EXPECT_EQ(TRecordSpool(SpoolFile()).Load().size(), 5u);
        const TRecordStoreStats failing = store->Stats();
        EXPECT_TRUE(failing.error.contains(full ? "disk is full" : "readonly"))
            << failing.error.toStdString();

        faults_.full = faults_.readOnly = false;
        (void)store->CallFinished({}, Call(5));  // the next call retries the spooled ones first
        ASSERT_TRUE(PollUntil([&] { return store->Stats().pending == 0; }, 60s));
        store->Stop();
        const auto rows = Rows("Caller");
        ASSERT_EQ(rows.size(), 6u);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(rows[i][0], QString::number(8000 + i));
        EXPECT_FALSE(QFile::exists(SpoolFile()));
        std::lock_guard lk(mu);
        ASSERT_EQ(reports.size(), 2u);  // failed once, recovered once
        EXPECT_FALSE(reports[0].error.isEmpty());
        EXPECT_TRUE(reports[1].error.isEmpty());
    }
}

// The program ends while the database refuses rows: the next run stores them at its start.
TEST_F(RecordStoreTest, SpooledRowsOutliveTheProgramAndAreStoredAtTheNextStart) {
    {
        auto store = MakeStore(60000);
        store->Start();
        faults_.full = true;
        store->CallStarted(Key(7), Call(7));
        (void)store->CallFinished(Key(7), Call(7));
        (void)store->AddRecord(Call(8));
        store->Stop();
        EXPECT_EQ(store->Stats().spooled, 3);
    }
    EXPECT_TRUE(Rows("ID").empty());
    faults_.full = false;
    auto store = MakeStore();
    store->Start();
    EXPECT_EQ(store->Stats().pending, 0);
    store->Stop();
    const auto rows = Rows("Caller");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], QStringLiteral("8007"));
    EXPECT_EQ(rows[1][0], QStringLiteral("8008"));
    EXPECT_TRUE(Rows("ID", "Call_Journal").empty());
    EXPECT_FALSE(QFile::exists(SpoolFile()));
}

// The database file is deleted while the program runs: no row goes into the unlinked file; the
// rows wait until a database stands under the name again.
TEST_F(RecordStoreTest, ADeletedDatabaseFileIsReportedAndItsRowsWait) {
    auto store = MakeStore();
    store->Start();
    const QString saved = mainDb_ + ".saved";
    ASSERT_TRUE(QFile::copy(mainDb_, saved));
    ASSERT_TRUE(QFile::remove(mainDb_));
    (void)store->CallFinished({}, Call(1));
    ASSERT_TRUE(PollUntil([&] { return store->Stats().spooled == 1; }, 60s));
    EXPECT_TRUE(store->Stats().error.contains("deleted")) << store->Stats().error.toStdString();

    ASSERT_TRUE(QFile::rename(saved, mainDb_));  // the operator puts the file back
    ASSERT_TRUE(PollUntil([&] { return store->Stats().pending == 0; }, 60s));
    store->Stop();
    ASSERT_EQ(Rows("Caller").size(), 1u);
}

// While the file stays deleted, every attempt of the store says so, the reopen included: the
// operator never sees the deletion turn into another fault or clear while the file is still gone.
TEST_F(RecordStoreTest, ADeletedDatabaseFileStaysReportedAsDeletedAtEveryAttempt) {
    auto store = MakeStore();
    std::mutex mu;
    QStringList errors;  // the error of each health report
    store->SetHealthHandler([&](const TRecordStoreStats& s) {
        std::lock_guard lk(mu);
        errors << s.error;
    });
    store->Start();
    const QString saved = mainDb_ + ".saved";
    ASSERT_TRUE(QFile::copy(mainDb_, saved));
    ASSERT_TRUE(QFile::remove(mainDb_));
    const int before = store->Stats().attempts;
    (void)store->CallFinished({}, Call(1));
    // The attempt that sees the deletion, then reopens of a file that is not there.
    ASSERT_TRUE(PollUntil([&] { return store->Stats().attempts >= before + 3; }, 60s));
    {
        std::lock_guard lk(mu);
        ASSERT_FALSE(errors.isEmpty());
        for (const QString& e : errors) EXPECT_TRUE(IsDatabaseFileGone(e)) << e.toStdString();
    }
    ASSERT_TRUE(QFile::rename(saved, mainDb_));
    ASSERT_TRUE(PollUntil([&] { return store->Stats().pending == 0; }, 60s));
    store->Stop();
    std::lock_guard lk(mu);
    EXPECT_EQ(errors.last(), QString());
    EXPECT_EQ(Rows("Caller").size(), 1u);
}

// A database that is read-only from the start is reported at the start, before any call.
TEST_F(RecordStoreTest, ADatabaseReadOnlyFromTheStartIsReportedAtOnce) {
    faults_.readOnly = true;
    auto store = MakeStore();
    int reports = 0;
    store->SetHealthHandler([&](const TRecordStoreStats&) { ++reports; });
    store->Start();
    EXPECT_TRUE(store->Stats().error.contains("readonly")) << store->Stats().error.toStdString();
    EXPECT_EQ(reports, 1);
    (void)store->AddRecord(Call(1));
    ASSERT_TRUE(PollUntil([&] { return store->Stats().spooled == 1; }, 60s));
    faults_.readOnly = false;
    ASSERT_TRUE(PollUntil([&] { return store->Stats().pending == 0; }, 60s));
    store->Stop();
    EXPECT_EQ(Rows("Caller").size(), 1u);
}

// A step the database refuses for good (here a trigger that aborts the insert) is set aside with
// its reason and reported; its journal entry stays (so the call is never gone from both), and the
// rows around it and after it are stored, not held behind it.
TEST_F(RecordStoreTest, AStepRefusedForGoodIsSetAsideAndTheOthersGoOn) {
    RefuseCaller(QStringLiteral("8002"));
    auto store = MakeStore();
    std::mutex mu;
    std::vector<TRecordStoreStats> reports;
    store->SetHealthHandler([&](const TRecordStoreStats& s) {
        std::lock_guard lk(mu);
        reports.push_back(s);
    });
    store->Start();
    for (int i = 1; i <= 3; ++i) store->CallStarted(Key(i), Call(i));
    for (int i = 1; i <= 3; ++i) (void)store->CallFinished(Key(i), Call(i));
    ASSERT_TRUE(store->WaitIdle(60000));
    (void)store->CallFinished({}, Call(4));  // a later call is stored too
    store->Stop();

    EXPECT_EQ(Rows("Caller"), (std::vector<QStringList>{{"8001"}, {"8003"}, {"8004"}}));
    // The refused call keeps its journal entry: the next start finds it again.
    EXPECT_EQ(Rows("Caller, voiceFileName", "Call_Journal"),
              (std::vector<QStringList>{{"8002", "call2.wav"}}));
    // ... and its step is in the rejected file with the database's reason.
    const std::vector<TRecordOp> rejected = TRecordSpool(RejectedFile()).Load();
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_EQ(rejected[0].rec.Caller, "8002");
    QFile f(RejectedFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("caller 8002 refused"));
    EXPECT_FALSE(QFile::exists(SpoolFile()));

    const TRecordStoreStats s = store->Stats();
    EXPECT_EQ(s.rejected, 1);
    EXPECT_EQ(s.stored, 6);  // three starts and three rows of four calls
    EXPECT_EQ(s.pending, 0);
    EXPECT_TRUE(s.error.isEmpty()) << s.error.toStdString();
    EXPECT_EQ(s.rejectedFile, RejectedFile());
    std::lock_guard lk(mu);
    ASSERT_EQ(reports.size(), 1u);  // the refusal was reported
    EXPECT_EQ(reports[0].rejected, 1);
    EXPECT_TRUE(reports[0].lastRejection.contains("caller 8002 refused"));
}

// A refused call whose row a later start stores from its journal entry: that start tells no
// interrupted run after an orderly stop, and the call leaves the rejected file, where a refused
// call that still has no row stays, its line as it was.
TEST_F(RecordStoreTest, ARefusedCallStoredAtALaterStartLeavesTheRejectedFile) {
    RefuseCaller(QStringLiteral("8002"));
    {
        auto store = MakeStore();
        store->Start();
        store->CallStarted(Key(2), Call(2));
        (void)store->CallFinished(Key(2), Call(2));  // refused: its entry stays
        TRecordRecord noKey = Call(2);
        noKey.VoiceFileName.clear();
        (void)store->CallFinished({}, noKey);  // refused, and no entry keeps it
        store->Stop();
    }
    QFile f(RejectedFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> before = f.readAll().split('\n');
    f.close();
    ASSERT_EQ(before.size(), 3);  // two lines and the end
    ExecOnFile(mainDb_, {QStringLiteral("drop trigger refuse_8002")});

    auto store = MakeStore();
    TReconcileReport report;
    store->Start([&](IRecordStoreDb& db) {
        report = TCallReconciler(db_.Path() + "/voiceFile", QDate(2024, 1, 5), 7, log_).Run(db);
    });
    store->Stop();
    EXPECT_EQ(report.recovered, 1);
    EXPECT_EQ(Rows("Caller"), std::vector<QStringList>{{"8002"}});
    EXPECT_FALSE(store->Stats().lastRunInterrupted);
    EXPECT_EQ(RecoveredCallsText(report.recovered, store->Stats().lastRunInterrupted),
              QStringLiteral("已为 1 个此前未能存入的通话补存录音记录"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before[1] + '\n');
}

// The start-up job (the reconciliation) runs only once the spool is stored: while the start's
// attempt fails, a call whose end waits in the spool is never rebuilt from its journal entry
// (which would give it the row of a call cut short instead of the row its end gave).
TEST_F(RecordStoreTest, TheStartUpJobRunsOnlyOnceTheSpoolIsStored) {
    TRecordRecord ended = Call(5);
    ended.DurationTime = 42;
    {
        auto store = MakeStore(60000, 60000);
        store->Start();
        store->CallStarted(Key(5), Call(5));
        ASSERT_TRUE(store->WaitIdle(60000));
        faults_.full = true;
        (void)store->CallFinished(Key(5), ended);
        store->Stop();
    }
    ASSERT_EQ(TRecordSpool(SpoolFile()).Load().size(), 1u);
    faults_.full = false;
    faults_.failCommits = 1;  // the start's attempt fails
    auto store = MakeStore();
    bool ran = false;
    store->Start([&](IRecordStoreDb& db) {
        ran = true;
        (void)TCallReconciler(db_.Path() + "/voiceFile", QDate(2024, 1, 5), 7, log_).Run(db);
    });
    EXPECT_FALSE(ran);
    ASSERT_TRUE(PollUntil([&] { return store->Stats().pending == 0; }, 60s));
    store->Stop();
    EXPECT_EQ(Rows("Caller, DurationTime"), (std::vector<QStringList>{{"8005", "42"}}));
    EXPECT_TRUE(Rows("ID", "Call_Journal").empty());
}

// Only a run that ended without its orderly stop is told as cut short at the next start: not the
// first, not one after an orderly stop, whether or not the database took every row.
TEST_F(RecordStoreTest, TheStartTellsAnInterruptedRunOnlyAfterOne) {
    const QString runFile = db_.Path() + "/ini/record_store.run";
    const QString killed = db_.Path() + "/killed.run";
    const struct {
        const char* what;
        bool killLast;     // the run before ends as a kill leaves it
        bool failingLast;  // the database refused every write in the run before
        bool interrupted;
    } cases[] = {
        {"first start", false, false, false},
        {"after an orderly stop", false, false, false},
        {"after an orderly stop with rows spooled", false, true, false},
        {"after a kill", true, false, true},
        {"after a kill with rows spooled", true, true, true},
        {"after an orderly stop that followed a kill", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto store = MakeStore();
        store->Start();
        EXPECT_EQ(store->Stats().lastRunInterrupted, c.interrupted);
        ASSERT_TRUE(QFile::exists(runFile));
        faults_.full = c.failingLast;
        (void)store->CallFinished({}, Call(1));
        QFile::remove(killed);
        ASSERT_TRUE(QFile::copy(runFile, killed));
        store->Stop();
        EXPECT_FALSE(QFile::exists(runFile));
        faults_.full = false;
        // The next case starts after this run's end.
        const size_t next = size_t(&c - cases) + 1;
        if (next < std::size(cases) && cases[next].interrupted) {
            ASSERT_TRUE(QFile::copy(killed, runFile));
        }
    }
}

// A row that waited in the spool across a restart is stored exactly as the same row stored
// directly: every column the call gives, direction and divert numbers included.
TEST_F(RecordStoreTest, ARowStoredFromTheSpoolEqualsTheSameRowStoredDirectly) {
    TRecordRecord r = Call(9);
    r.IOFlag = 0;
    r.DivertSource = QStringLiteral("7001");
    r.DivertTarget = QStringLiteral("7002");
    r.DurationTime = 75;
    r.Called = QString::fromUtf8("6120 总机");
    const char* kColumns =
        "Caller, Called, startTime, connectTime, voiceFileName, IOFlag, DivertSource, "
        "DivertTarget, DurationTime, shortDir, Users_ID, Users_Name, Users_WorkNo, "
        "Customer_Class_Str";
    {
        auto store = MakeStore();
        store->Start();
        store->CallStarted(Key(9), r);
        (void)store->CallFinished(Key(9), r);
        store->Stop();
    }
    {
        auto store = MakeStore(60000);
        store->Start();
        faults_.full = true;
        store->CallStarted(Key(10), r);
        (void)store->CallFinished(Key(10), r);
        store->Stop();
        ASSERT_EQ(store->Stats().spooled, 2);
    }
    faults_.full = false;
    auto store = MakeStore();
    store->Start();
    store->Stop();
    const auto rows = Rows(kColumns);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1], rows[0]);
    EXPECT_EQ(rows[0][5], "0");  // IOFlag is stored
    EXPECT_EQ(rows[0][7], "7002");
}

// The program dies after a batch was committed but before the spool was removed: the next start
// replays the spool, and no call gets a second row or a second journal entry.
TEST_F(RecordStoreTest, ReplayingTheSpoolAfterItsCommitStoresNothingTwice) {
    const QString copy = SpoolFile() + ".before-commit";
    {
        auto store = MakeStore(60000);
        store->Start();
        faults_.full = true;
        store->CallStarted(Key(1), Call(1));
        (void)store->CallFinished(Key(1), Call(1));
        store->CallStarted(Key(2), Call(2));  // still in progress
        (void)store->AddRecord(Call(3));      // a call never recorded: no journal key
        store->Stop();
        ASSERT_EQ(store->Stats().spooled, 4);
    }
    ASSERT_TRUE(QFile::copy(SpoolFile(), copy));
    faults_.full = false;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        auto store = MakeStore();
        store->Start();
        store->Stop();
        EXPECT_FALSE(QFile::exists(SpoolFile()));
        // The spool as it was before the commit, as a crash before its removal leaves it.
        ASSERT_TRUE(QFile::copy(copy, SpoolFile()));
    }
    EXPECT_EQ(Rows("Caller"), (std::vector<QStringList>{{"8001"}, {"8003"}}));
    EXPECT_EQ(Rows("Caller", "Call_Journal"), std::vector<QStringList>{{"8002"}});
}

// While the database refuses rows, a call's journal entry reaches the spool file as soon as it is
// queued, without waiting for the database's next attempt (here a minute away): a crash in between
// loses nothing.
TEST_F(RecordStoreTest, WhileTheDatabaseFailsEachNewStepIsSpooledAtOnce) {
    auto store = MakeStore(60000, 60000);
    store->Start();
    faults_.full = true;
    store->CallStarted(Key(1), Call(1));
    ASSERT_TRUE(PollUntil([&] { return store->Stats().spooled == 1; }, 60s));
    const int attempts = store->Stats().attempts;
    store->CallStarted(Key(2), Call(2));
    ASSERT_TRUE(PollUntil([&] { return store->Stats().spooled == 2; }, 60s));
    EXPECT_EQ(TRecordSpool(SpoolFile()).Load().size(), 2u);
    EXPECT_EQ(store->Stats().attempts, attempts);  // the database was not asked meanwhile
    faults_.full = false;
    store->Stop();  // the stop tries the database once more
    EXPECT_EQ(Rows("Caller", "Call_Journal").size(), 2u);
}

// Another program holds the database's write lock: each new step reaches the spool file while the
// store still waits for the lock, and once the lock is released they are all stored without a
// failure reported.
TEST_F(RecordStoreTest, UnderAHeldWriteLockEachStepIsSpooledWhileTheStoreWaits) {
    std::mutex mu;
    QStringList errors;
    auto store = MakeStore(600000, 600000, 600000);
    store->SetHealthHandler([&](const TRecordStoreStats& s) {
        std::lock_guard lk(mu);
        errors << s.error;
    });
    store->Start();
    const int attempts = store->Stats().attempts;
    TDbConnection other(QStringLiteral("other"));
    ASSERT_TRUE(other.Open(mainDb_, TDbConnection::Mode::ReadWriteCreate).Ok());
    ASSERT_TRUE(RunSql(other.Db(), QStringLiteral("begin immediate")).Ok());

    const auto spooled = [&](size_t n) {
        return PollUntil([&] { return TRecordSpool(SpoolFile()).Load().size() == n; }, 60s);
    };
    store->CallStarted(Key(1), Call(1));
    ASSERT_TRUE(spooled(1));
    (void)store->CallFinished(Key(1), Call(1));  // a step that comes while the store waits
    ASSERT_TRUE(spooled(2));
    store->CallStarted(Key(2), Call(2));
    ASSERT_TRUE(spooled(3));
    EXPECT_EQ(store->Stats().attempts, attempts);  // all while the first attempt still waits
    EXPECT_TRUE(Rows("ID", "Call_Journal").empty());

    ASSERT_TRUE(RunSql(other.Db(), QStringLiteral("commit")).Ok());
    ASSERT_TRUE(PollUntil([&] { return store->Stats().pending == 0; }, 60s));
    EXPECT_EQ(Rows("Caller"), std::vector<QStringList>{{"8001"}});
    EXPECT_EQ(Rows("Caller", "Call_Journal"), std::vector<QStringList>{{"8002"}});
    EXPECT_FALSE(QFile::exists(SpoolFile()));
    store->Stop();
    EXPECT_TRUE(store->Stats().error.isEmpty());
    std::lock_guard lk(mu);
    EXPECT_TRUE(errors.filter(QRegularExpression(".")).isEmpty()) << errors.join('|').toStdString();
}

// A commit that takes long (a slow disk's sync, a long transaction): the steps of its batch and
// those queued meanwhile reach the spool file while it lasts, each once and in order. What the
// spool held then (all that a kill would leave) stores each call once at the next start, whether
// the commit was done or not; and once the commit is done, the spool keeps the queued steps until
// their own commit, then goes.
TEST_F(RecordStoreTest, DuringASlowCommitTheStepsReachTheSpoolAndAreStoredOnce) {
    const std::string all = "start 8001, finish 8001, start 8002";
    for (const bool commitDone : {true, false}) {
        SCOPED_TRACE(commitDone ? "the commit ends" : "the commit never ends (a kill)");
        ExecOnFile(mainDb_, {QStringLiteral("delete from Record_Table"),
                             QStringLiteral("delete from Call_Journal")});
        testsupport::TTestGate& gate = faults_.commits;
        const QString held = SpoolFile() + ".held";
        QFile::remove(held);
        {
            auto store = MakeStore(60000, 60000);  // no retry but the stop's
            store->Start();
            const auto open = qScopeGuard([&] { gate.Open(); });  // before the store's stop
            const int arrived = gate.Arrived();
            gate.Close();
            store->CallStarted(Key(1), Call(1));
            ASSERT_TRUE(PollUntil([&] { return gate.Arrived() == arrived + 1; }, 60s));
            (void)store->CallFinished(Key(1), Call(1));  // queued behind the held commit
            store->CallStarted(Key(2), Call(2));
            ASSERT_TRUE(PollUntil([&] { return StepsIn(SpoolFile()) == all; }, 60s));
            ASSERT_TRUE(QFile::copy(SpoolFile(), held));
            EXPECT_TRUE(Rows("ID", "Call_Journal").empty());
            if (commitDone) {
                gate.LetOneThrough();
                ASSERT_TRUE(PollUntil([&] { return gate.Arrived() == arrived + 2; }, 60s));
                EXPECT_EQ(StepsIn(SpoolFile()), "finish 8001, start 8002");
                EXPECT_EQ(Rows("Caller", "Call_Journal"), std::vector<QStringList>{{"8001"}});
                gate.Open();
                store->Stop();
                EXPECT_FALSE(QFile::exists(SpoolFile()));
            } else {
                faults_.full = true;  // the held commit fails, and nothing is stored after it
                gate.Open();
                store->Stop();
                EXPECT_EQ(StepsIn(SpoolFile()), all);  // not written a second time
                EXPECT_TRUE(Rows("ID", "Call_Journal").empty());
                faults_.full = false;
            }
            EXPECT_EQ(store->Stats().pending, commitDone ? 0 : 3);
        }
        QFile::remove(SpoolFile());
        ASSERT_TRUE(QFile::rename(held, SpoolFile()));
        auto next = MakeStore();
        next->Start();
        next->Stop();
        EXPECT_EQ(Rows("Caller"), std::vector<QStringList>{{"8001"}});
        EXPECT_EQ(Rows("Caller", "Call_Journal"), std::vector<QStringList>{{"8002"}});
        EXPECT_FALSE(QFile::exists(SpoolFile()));
    }
}

// A slow commit while the spool file cannot be written (its folder is a file): the fault is
// logged, and the steps are stored once the commit is done.
TEST_F(RecordStoreTest, DuringASlowCommitASpoolThatCannotBeWrittenLosesNoStep) {
    QFile blocker(db_.Path() + "/ini/blocked");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TRecordStoreConfig c = Config();
    c.spoolFile = blocker.fileName() + "/record_spool.jsonl";
    auto store = MakeStore(c);
    store->Start();
    testsupport::TTestGate& gate = faults_.commits;
    const auto open = qScopeGuard([&] { gate.Open(); });
    gate.Close();
    store->CallStarted(Key(1), Call(1));
    (void)store->CallFinished(Key(1), Call(1));
    ASSERT_TRUE(PollUntil([&] { return log_.Contains("Record spool: "); }, 60s));
    gate.Open();
    store->Stop();
    EXPECT_EQ(Rows("Caller"), std::vector<QStringList>{{"8001"}});
    EXPECT_TRUE(Rows("ID", "Call_Journal").empty());
    const TRecordStoreStats s = store->Stats();
    EXPECT_EQ(s.pending, 0);
    EXPECT_TRUE(s.error.isEmpty()) << s.error.toStdString();
    EXPECT_TRUE(s.spoolError.isEmpty()) << s.spoolError.toStdString();
}

// The commit of a batch fails (an I/O error at the end of the transaction): none of its steps
// counts as stored; they wait in the spool and are stored once, at the next attempt.
TEST_F(RecordStoreTest, ABatchWhoseCommitFailsWaitsInTheSpoolAndIsStoredOnce) {
    auto store = MakeStore(60000, 60000);  // the next attempt: the stop's
    store->Start();
    faults_.failCommits = 1;
    store->CallStarted(Key(1), Call(1));
    (void)store->CallFinished(Key(1), Call(1));
    ASSERT_TRUE(PollUntil([&] { return store->Stats().spooled == 2; }, 60s));
    EXPECT_EQ(TRecordSpool(SpoolFile()).Load().size(), 2u);
    EXPECT_TRUE(store->Stats().error.contains("commit")) << store->Stats().error.toStdString();
    EXPECT_TRUE(Rows("ID").empty());
    EXPECT_TRUE(Rows("ID", "Call_Journal").empty());
    store->Stop();
    EXPECT_EQ(Rows("Caller"), std::vector<QStringList>{{"8001"}});
    EXPECT_TRUE(Rows("ID", "Call_Journal").empty());
    EXPECT_FALSE(QFile::exists(SpoolFile()));
    EXPECT_EQ(store->Stats().pending, 0);
}

// A step whose savepoint statement fails never stays half in its batch: one applied whose release
// fails is undone (else it would be committed with the batch although it failed); one refused for
// good whose undo fails is a passing failure, so that the caller rolls the whole batch back instead
// of leaving the step out and committing what it changed.
TEST_F(RecordStoreTest, AStepWhoseSavepointFailsNeverStaysHalfInItsBatch) {
    RefuseCaller(QStringLiteral("8009"));
    const auto step = [](int i) {
        return TRecordOp{TRecordOp::Kind::Finish, {}, Call(i), QStringLiteral("row%1").arg(i)};
    };
    const struct {
        const char* what;
        const char* refused;  // the savepoint statement refused once
        int call;             // the step's call
    } cases[] = {
        {"applied, its release refused", "RELEASE", 2},
        {"refused for good, its undo refused", "ROLLBACK", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExecOnFile(mainDb_, {QStringLiteral("delete from Record_Table")});
        SavepointRefusal refusal(c.refused, "step");
        TSqliteRecordStoreDb db(mainDb_, QString(), log_);
        ASSERT_TRUE(db.Open().Ok());
        ASSERT_TRUE(db.Begin().Ok());
        ASSERT_TRUE(db.Apply(step(1)).Ok());
        refusal.Refuse(1);
        const DbStatus st = db.Apply(step(c.call));
        EXPECT_EQ(refusal.Left(), 0);
        EXPECT_FALSE(st.Ok());
        EXPECT_FALSE(st.Permanent()) << st.Error.toStdString();
        EXPECT_TRUE(st.Error.contains("not authorized")) << st.Error.toStdString();
        ASSERT_TRUE(db.Apply(step(3)).Ok());
        ASSERT_TRUE(db.Commit().Ok());
        EXPECT_EQ(Rows("Caller"), (std::vector<QStringList>{{"8001"}, {"8003"}}));
    }
}

// The release of a step's savepoint fails in the middle of a batch: no step of the batch is stored
// or counted stored; they wait in the spool with the failure reported, and the next attempt stores
// each call once.
TEST_F(RecordStoreTest, ABatchWhoseStepCannotBeReleasedWaitsInTheSpoolAndIsStoredOnce) {
    SavepointRefusal refusal("RELEASE", "step");
    auto store = MakeStore(60000, 60000);  // the next attempt: the stop's
    store->Start();
    store->CallStarted(Key(1), Call(1));
    ASSERT_TRUE(store->WaitIdle(60000));
    ASSERT_EQ(store->Stats().stored, 1);
    refusal.Refuse(1);
    (void)store->CallFinished(Key(1), Call(1));
    (void)store->AddRecord(Call(2));
    ASSERT_TRUE(store->WaitIdle(60000));
    EXPECT_EQ(refusal.Left(), 0);
    TRecordStoreStats s = store->Stats();
    EXPECT_EQ(s.stored, 1);
    EXPECT_EQ(s.spooled, 2);
    EXPECT_TRUE(s.error.contains("not authorized")) << s.error.toStdString();
    EXPECT_TRUE(Rows("ID").empty());
    EXPECT_EQ(Rows("Caller", "Call_Journal"), std::vector<QStringList>{{"8001"}});
    EXPECT_EQ(TRecordSpool(SpoolFile()).Load().size(), 2u);

    store->Stop();
    EXPECT_EQ(Rows("Caller"), (std::vector<QStringList>{{"8001"}, {"8002"}}));
    EXPECT_TRUE(Rows("ID", "Call_Journal").empty());
    EXPECT_FALSE(QFile::exists(SpoolFile()));
    s = store->Stats();
    EXPECT_EQ(s.stored, 3);
    EXPECT_EQ(s.pending, 0);
    EXPECT_TRUE(s.error.isEmpty()) << s.error.toStdString();
}

// A step refused for good while the rejected file cannot be written (here its folder is a file):
// it stays in the spool, never dropped, the fault is reported, and the calls around it are stored;
// once the file can be written, the step is set aside there and leaves the spool.
TEST_F(RecordStoreTest, ARefusedStepStaysSpooledWhileTheRejectedFileCannotBeWritten) {
    const QString folder = BlockedFolder(db_.Path() + "/ini/rejected");
    TRecordStoreConfig c = Config();
    c.rejectedFile = folder + "/record_rejected.jsonl";
    c.retryMs = c.minRetryMs = 60000;  // the next attempt: the stop's
    RefuseCaller(QStringLiteral("8002"));
    auto store = MakeStore(c);
    store->Start();
    (void)store->CallFinished({}, Call(1));
    ASSERT_TRUE(store->WaitIdle(60000));
    (void)store->CallFinished({}, Call(2));
    ASSERT_TRUE(PollUntil([&] { return store->Stats().error.contains("record_rejected"); }, 60s));
    EXPECT_EQ(Rows("Caller"), std::vector<QStringList>{{"8001"}});
    const std::vector<TRecordOp> waiting = TRecordSpool(SpoolFile()).Load();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].rec.Caller, "8002");
    EXPECT_EQ(store->Stats().pending, 1);
    EXPECT_EQ(store->Stats().rejected, 0);
    // A failed attempt like any other: a call meanwhile waits behind it in the spool, without
    // asking the database before the retry.
    const int attempts = store->Stats().attempts;
    (void)store->CallFinished({}, Call(3));
    ASSERT_TRUE(PollUntil([&] { return store->Stats().spooled == 2; }, 60s));
    EXPECT_EQ(store->Stats().attempts, attempts);

    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().mkpath(folder));
    store->Stop();
    const std::vector<TRecordOp> rejected = TRecordSpool(c.rejectedFile).Load();
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_EQ(rejected[0].rec.Caller, "8002");
    EXPECT_FALSE(QFile::exists(SpoolFile()));
    const TRecordStoreStats s = store->Stats();
    EXPECT_EQ(s.rejected, 1);
    EXPECT_TRUE(s.error.isEmpty()) << s.error.toStdString();
    EXPECT_EQ(s.pending, 0);
    EXPECT_EQ(Rows("Caller"), (std::vector<QStringList>{{"8001"}, {"8003"}}));
}

// A batch that waited in the spool is stored but for one step, refused for good while the rejected
// file cannot be written: the spool then holds that step alone, never the stored ones in its place
// (a crash would lose it).
TEST_F(RecordStoreTest, TheStepLeftOfASpooledBatchIsWhatTheSpoolHolds) {
    const QString folder = BlockedFolder(db_.Path() + "/ini/rejected");
    TRecordStoreConfig c = Config();
    c.rejectedFile = folder + "/record_rejected.jsonl";
    c.retryMs = 60000;
    c.minRetryMs = 0;  // each call asks the database
    RefuseCaller(QStringLiteral("8002"));
    auto store = MakeStore(c);
    store->Start();
    const auto spooled = [&] {
        QStringList callers;
        for (const TRecordOp& op : TRecordSpool(SpoolFile()).Load()) callers << op.rec.Caller;
        return callers;
    };
    faults_.full = true;
    (void)store->CallFinished({}, Call(1));
    ASSERT_TRUE(store->WaitIdle(60000));
    ASSERT_EQ(spooled(), QStringList({"8001"}));
    faults_.full = false;
    (void)store->CallFinished({}, Call(2));
    ASSERT_TRUE(store->WaitIdle(60000));
    EXPECT_EQ(Rows("Caller"), std::vector<QStringList>{{"8001"}});
    EXPECT_EQ(spooled(), QStringList({"8002"}));
    EXPECT_EQ(store->Stats().pending, 1);
    EXPECT_EQ(store->Stats().spooled, 1);
}

// The database cannot be written at the start and can again before the first call: with no step
// waiting, that call is stored at once, not held in the spool until the next retry.
TEST_F(RecordStoreTest, TheFirstCallAfterAFailedStartIsStoredAtOnce) {
    faults_.readOnly = true;
    auto store = MakeStore(600000, 600000);
    store->Start();
    ASSERT_FALSE(store->Stats().error.isEmpty());
    faults_.readOnly = false;
    (void)store->AddRecord(Call(1));
    ASSERT_TRUE(store->WaitIdle(60000));
    EXPECT_EQ(Rows("Caller"), std::vector<QStringList>{{"8001"}});
    EXPECT_TRUE(store->Stats().error.isEmpty()) << store->Stats().error.toStdString();
    EXPECT_EQ(store->Stats().pending, 0);
    store->Stop();
}

// Another file is put under the database's name while the program runs (a restore, a copy): the
// replacement is reported, no row goes into the file that lost its name, and the next rows are
// stored in the file now under the name.
TEST_F(RecordStoreTest, ADatabaseFileReplacedWhileRunningIsReportedAndTheNewFileTakesTheRows) {
    const QString other = db_.Path() + "/other.db";
    ASSERT_TRUE(QFile::copy(mainDb_, other));  // the schema, no rows
    std::mutex mu;
    QStringList errors;
    auto store = MakeStore();
    store->SetHealthHandler([&](const TRecordStoreStats& s) {
        std::lock_guard lk(mu);
        errors << s.error;
    });
    store->Start();
    (void)store->CallFinished({}, Call(1));
    ASSERT_TRUE(store->WaitIdle(60000));
    ASSERT_EQ(Rows("Caller"), std::vector<QStringList>{{"8001"}});

    ASSERT_EQ(
        ::rename(QFile::encodeName(other).constData(), QFile::encodeName(mainDb_).constData()), 0);
    QFile::remove(mainDb_ + "-wal");  // the old file's journal goes with it
    QFile::remove(mainDb_ + "-shm");
    (void)store->CallFinished({}, Call(2));
    ASSERT_TRUE(PollUntil([&] { return store->Stats().pending == 0; }, 60s));
    store->Stop();
    EXPECT_EQ(Rows("Caller"), std::vector<QStringList>{{"8002"}});
    std::lock_guard lk(mu);
    EXPECT_EQ(errors.filter("was replaced while open").size(), 1) << errors.join('|').toStdString();
}

// A write of the spool that fails is reported once in the diagnostics log and leaves the file as
// it was, and the steps it held wait for the next write: an append whose sync fails, then the write
// anew of the whole spool, whose rename fails (the file keeps its old content, whole). The next
// step's write holds every step, in order.
TEST_F(RecordStoreTest, StepsWhoseSpoolWriteFailedAreWrittenWithTheNext) {
    const auto spooledCallers = [&] {
        QStringList callers;
        for (const TRecordOp& op : TRecordSpool(SpoolFile()).Load()) callers << op.rec.Caller;
        return callers;
    };
    std::mutex mu;
    QStringList told;  // the spool faults the health reports tell
    auto store = MakeStore(60000, 60000);
    store->SetHealthHandler([&](const TRecordStoreStats& s) {
        std::lock_guard lk(mu);
        if (told.isEmpty() || told.last() != s.spoolError) told << s.spoolError;
    });
    store->Start();
    faults_.full = true;
    store->CallStarted(Key(1), Call(1));
    ASSERT_TRUE(store->WaitIdle(60000));
    ASSERT_EQ(store->Stats().spooled, 1);

    faults_.failSyncs = 1;  // the append of the next step
    store->CallStarted(Key(2), Call(2));
    ASSERT_TRUE(store->WaitIdle(60000));
    EXPECT_TRUE(store->Stats().spoolError.contains("record_spool.jsonl"))
        << store->Stats().spoolError.toStdString();
    EXPECT_EQ(spooledCallers(), QStringList({"8001"}));
    EXPECT_EQ(store->Stats().spooled, 1);

    faults_.failRenames = 1;  // the next write, anew, cannot be put in place
    store->CallStarted(Key(3), Call(3));
    ASSERT_TRUE(store->WaitIdle(60000));
    EXPECT_EQ(faults_.failRenames, 0);
    EXPECT_TRUE(store->Stats().spoolError.contains("rename to"))
        << store->Stats().spoolError.toStdString();
    EXPECT_EQ(spooledCallers(), QStringList({"8001"}));
    EXPECT_FALSE(QFile::exists(SpoolFile() + ".part"));
    EXPECT_EQ(store->Stats().spooled, 1);
    EXPECT_EQ(store->Stats().pending, 3);

    store->CallStarted(Key(4), Call(4));
    ASSERT_TRUE(store->WaitIdle(60000));
    EXPECT_TRUE(store->Stats().spoolError.isEmpty()) << store->Stats().spoolError.toStdString();
    EXPECT_EQ(store->Stats().spooled, 4);
    EXPECT_EQ(spooledCallers(), QStringList({"8001", "8002", "8003", "8004"}));
    const QStringList logged = log_.Lines().filter("Record spool: ");
    ASSERT_EQ(logged.size(), 2) << logged.join('\n').toStdString();
    EXPECT_TRUE(logged[1].contains("rename to"));
    {
        // The operator was told each spool fault as it came, and its end.
        std::lock_guard lk(mu);
        ASSERT_EQ(told.size(), 4) << told.join('|').toStdString();
        EXPECT_TRUE(told[1].contains("record_spool.jsonl")) << told[1].toStdString();
        EXPECT_TRUE(told[2].contains("rename to")) << told[2].toStdString();
        EXPECT_EQ(told[3], QString());
    }

    // Once the database takes the steps, a spool whose last write failed is removed all the same.
    faults_.failSyncs = 1;
    store->CallStarted(Key(5), Call(5));
    ASSERT_TRUE(store->WaitIdle(60000));
    EXPECT_EQ(spooledCallers().size(), 4);
    faults_.full = false;
    store->Stop();
    EXPECT_EQ(Rows("Caller", "Call_Journal").size(), 5u);
    EXPECT_FALSE(QFile::exists(SpoolFile()));
}

// A write lock held longer than the store waits for it (here from before the start): the start
// tells it at once, before any call, and the steps wait in the spool until the lock is free.
TEST_F(RecordStoreTest, AWriteLockHeldLongerThanTheWaitIsReportedAndTheStepsWait) {
    TDbConnection other(QStringLiteral("other"));
    ASSERT_TRUE(other.Open(mainDb_, TDbConnection::Mode::ReadWriteCreate).Ok());
    ASSERT_TRUE(RunSql(other.Db(), QStringLiteral("begin immediate")).Ok());
    auto store = MakeStore(50, 10, 1);
    store->Start();
    EXPECT_TRUE(store->Stats().error.contains("locked")) << store->Stats().error.toStdString();
    store->CallStarted(Key(1), Call(1));
    ASSERT_TRUE(PollUntil([&] { return store->Stats().spooled == 1; }, 60s));
    EXPECT_TRUE(Rows("ID", "Call_Journal").empty());
    ASSERT_TRUE(RunSql(other.Db(), QStringLiteral("commit")).Ok());
    ASSERT_TRUE(PollUntil([&] { return store->Stats().pending == 0; }, 60s));
    store->Stop();
    EXPECT_EQ(Rows("Caller", "Call_Journal"), std::vector<QStringList>{{"8001"}});
    EXPECT_TRUE(store->Stats().error.isEmpty());
}

// The spool file itself cannot be written (here its folder is a file): the fault is reported,
// the steps stay in memory and are stored once the database takes them.
TEST_F(RecordStoreTest, ASpoolThatCannotBeWrittenIsReported) {
    QFile blocker(db_.Path() + "/ini/blocked");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TRecordStoreConfig c;
    c.spoolFile = blocker.fileName() + "/record_spool.jsonl";
    c.retryMs = 50;
    c.minRetryMs = 10;
    TRecordStore store(
        [this] { return std::make_unique<FaultyRecordStoreDb>(mainDb_, log_, faults_); }, c, log_);
    std::mutex mu;
    std::vector<TRecordStoreStats> reports;
    store.SetHealthHandler([&](const TRecordStoreStats& s) {
        std::lock_guard lk(mu);
        reports.push_back(s);
    });
    store.Start();
    faults_.full = true;
    (void)store.CallFinished({}, Call(1));
    ASSERT_TRUE(PollUntil([&] { return !store.Stats().spoolError.isEmpty(); }, 60s));
    const TRecordStoreStats failing = store.Stats();
    EXPECT_EQ(failing.spooled, 0);
    EXPECT_EQ(failing.pending, 1);
    EXPECT_TRUE(failing.spoolError.contains("record_spool.jsonl"))
        << failing.spoolError.toStdString();
    {
        std::lock_guard lk(mu);
        ASSERT_FALSE(reports.empty());
        EXPECT_FALSE(reports.back().spoolError.isEmpty());
    }
    // Each retry meets the fault again; the diagnostics log tells it once.
    ASSERT_TRUE(PollUntil([&] { return store.Stats().attempts >= failing.attempts + 2; }, 60s));
    EXPECT_EQ(log_.Lines().filter("Record spool: ").size(), 1)
        << log_.Lines().join('\n').toStdString();
    faults_.full = false;
    ASSERT_TRUE(PollUntil([&] { return store.Stats().pending == 0; }, 60s));
    store.Stop();
    EXPECT_EQ(Rows("Caller").size(), 1u);
    EXPECT_TRUE(store.Stats().spoolError.isEmpty());
}

// A spool file that is there but cannot be read at the start (here a link to a folder; a file of
// another owner or a failing disk alike) may hold steps: it is told at once, and the store never
// writes it anew or removes it, so that they wait for the next start.
TEST_F(RecordStoreTest, ASpoolThatCannotBeReadAtTheStartIsToldAndNeverReplaced) {
    const QString elsewhere = db_.Path() + "/ini/elsewhere";
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, SpoolFile()));
    auto store = MakeStore();
    store->Start();
    ASSERT_TRUE(
        PollUntil([&] { return store->Stats().spoolError.contains("record_spool.jsonl"); }, 60s));

    faults_.full = true;  // a call that must wait in the spool meanwhile
    (void)store->CallFinished({}, Call(1));
    ASSERT_TRUE(PollUntil([&] { return !store->Stats().error.isEmpty(); }, 60s));
    faults_.full = false;
    ASSERT_TRUE(PollUntil([&] { return store->Stats().pending == 0; }, 60s));
    store->Stop();
    EXPECT_EQ(Rows("Caller").size(), 1u);
    EXPECT_TRUE(QFileInfo(SpoolFile()).isSymLink());
    EXPECT_FALSE(store->Stats().spoolError.isEmpty());  // still told: its steps still wait
}

// A spool file that the store may write but not read at the start (another owner's; here its mode):
// it may hold steps, so it is told for as long as the store runs, and the steps that wait meanwhile
// are added to its end, never written over what it held.
TEST_F(RecordStoreTest, ASpoolThatCannotBeReadGetsNewStepsAtItsEndAndStaysTold) {
    ASSERT_TRUE(TRecordSpool(SpoolFile())
                    .Append({{TRecordOp::Kind::Finish, {}, Call(7), QStringLiteral("row7")}}, {})
                    .isEmpty());
    ASSERT_TRUE(QFile::setPermissions(SpoolFile(), QFileDevice::WriteOwner));
    auto store = MakeStore(60000, 60000);
    {
        FilePermissionsHold held;
        store->Start();
    }
    EXPECT_TRUE(store->Stats().spoolError.contains("record_spool.jsonl"))
        << store->Stats().spoolError.toStdString();
    faults_.full = true;  // a call that must wait in the spool meanwhile
    (void)store->CallFinished({}, Call(1));
    ASSERT_TRUE(store->WaitIdle(60000));
    EXPECT_TRUE(store->Stats().spoolError.contains("record_spool.jsonl"))
        << store->Stats().spoolError.toStdString();
    faults_.full = false;
    store->Stop();
    EXPECT_EQ(Rows("Caller"), std::vector<QStringList>{{"8001"}});
    EXPECT_FALSE(store->Stats().spoolError.isEmpty());
    ASSERT_TRUE(
        QFile::setPermissions(SpoolFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QStringList callers;
    for (const TRecordOp& op : TRecordSpool(SpoolFile()).Load()) callers << op.rec.Caller;
    EXPECT_EQ(callers, QStringList({"8007", "8001"}));
}

// An exception inside the store's work (a bug, a driver fault) is reported and the thread goes
// on: the steps it held are stored afterwards, and so are later ones.
TEST_F(RecordStoreTest, AnExceptionInTheStoreThreadIsReportedAndTheThreadGoesOn) {
    std::mutex mu;
    QStringList faults;
    platform::SetThreadFaultHandler([&](const QString& thread, const QString& what) {
        std::lock_guard lk(mu);
        faults << thread + ": " + what;
    });
    auto store = MakeStore();
    store->Start();
    faults_.throwOnApply = 1;
    (void)store->CallFinished({}, Call(1));
    ASSERT_TRUE(PollUntil([&] { return store->Stats().pending == 0; }, 60s));
    (void)store->CallFinished({}, Call(2));
    store->Stop();
    platform::SetThreadFaultHandler({});
    EXPECT_EQ(Rows("Caller").size(), 2u);
    std::lock_guard lk(mu);
    ASSERT_EQ(faults.size(), 1);
    EXPECT_EQ(faults[0], "RecordStore: broken step");
}

}  // namespace
