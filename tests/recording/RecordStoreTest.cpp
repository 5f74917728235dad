// Tests of the call-record store's thread: rows in order and none lost at the stop, the journal of
// calls in progress, and the spool that keeps what the database refuses until it takes it.
#include "recording/RecordStoreFixture.h"
#include "support/WaitUntil.h"

using namespace recording;

namespace {

using RecordStoreTest = RecordStoreFixture;
using namespace testsupport;
using namespace std::chrono_literals;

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

    // The file was renamed at its creation: the row names the real file, the entry still goes.
    TRecordRecord finished = Call(1);
    finished.VoiceFileName = QStringLiteral("call1_1.wav");
    store->CallFinished(Key(1), finished);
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
        for (int i = 0; i < 5; ++i) store->CallFinished({}, Call(i));
        ASSERT_TRUE(PollUntil([&] { return store->Stats().spooled == 5; }, 60s));
        EXPECT_TRUE(Rows("ID").empty());
        EXPECT_EQ(TRecordSpool(SpoolFile()).Load().size(), 5u);
        const TRecordStoreStats failing = store->Stats();
        EXPECT_TRUE(failing.error.contains(full ? "disk is full" : "readonly"))
            << failing.error.toStdString();

        faults_.full = faults_.readOnly = false;
        store->CallFinished({}, Call(5));  // the next call retries the spooled ones first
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
        store->CallFinished(Key(7), Call(7));
        store->AddRecord(Call(8));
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
    store->CallFinished({}, Call(1));
    ASSERT_TRUE(PollUntil([&] { return store->Stats().spooled == 1; }, 60s));
    EXPECT_TRUE(store->Stats().error.contains("deleted")) << store->Stats().error.toStdString();

    ASSERT_TRUE(QFile::rename(saved, mainDb_));  // the operator puts the file back
    ASSERT_TRUE(PollUntil([&] { return store->Stats().pending == 0; }, 60s));
    store->Stop();
    ASSERT_EQ(Rows("Caller").size(), 1u);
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
    store->AddRecord(Call(1));
    ASSERT_TRUE(PollUntil([&] { return store->Stats().spooled == 1; }, 60s));
    faults_.readOnly = false;
    ASSERT_TRUE(PollUntil([&] { return store->Stats().pending == 0; }, 60s));
    store->Stop();
    EXPECT_EQ(Rows("Caller").size(), 1u);
}

}  // namespace
