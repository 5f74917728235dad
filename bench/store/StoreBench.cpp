// store_bench [steps=300] [folder]: one call step at a time (a start's journal entry, then the
// row of its end), each queued 5 ms after the previous one was safe, and the time until it is
// safe: committed in the database, or (while the database refuses every write as a full disk
// does, while another connection holds its write lock, and while each commit takes 500 ms as on a
// slow disk) written to the spool file. Prints the median, the 99th percentile and the longest
// wait, and how many times the spool file was synced meanwhile.
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "BenchCommandLine.h"
#include "core/DbConnection.h"
#include "core/SysDM.h"
#include "platform/LogSink.h"
#include "recording/RecordStore.h"
#include "recording/RecordStoreDb.h"
#include "support/DbFixtures.h"

using namespace recording;
using Clock = std::chrono::steady_clock;

namespace {

// The real database layer; while `full` is set every write fails as SQLite's does on a full disk,
// and each commit takes `commitMs` longer (a slow disk's sync).
class FullDiskDb final : public IRecordStoreDb {
  public:
    FullDiskDb(const QString& file, platform::ILogSink& log, const std::atomic<bool>& full,
               const std::atomic<int>& commitMs)
        : real_(file, QString(), log), full_(full), commitMs_(commitMs) {}
    void SetLockWait(LockWait keepWaiting) override { real_.SetLockWait(std::move(keepWaiting)); }
    core::DbStatus Open() override { return real_.Open(); }
    core::DbStatus CheckFile() override { return real_.CheckFile(); }
    core::DbStatus Begin() override { return real_.Begin(); }
    core::DbStatus Commit() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(commitMs_.load()));
        return Fail() ? Full() : real_.Commit();
    }
    void Rollback() override { real_.Rollback(); }
    core::DbStatus Apply(const TRecordOp& op) override { return Fail() ? Full() : real_.Apply(op); }
    core::DbResult<std::vector<TJournalCall>> JournalCalls() override {
        return real_.JournalCalls();
    }
    core::DbResult<QSet<QString>> VoiceNamesIn(const QString& d) override {
        return real_.VoiceNamesIn(d);
    }
    core::DbResult<QSet<QString>> StoredKeys(const QStringList& k) override {
        return real_.StoredKeys(k);
    }

  private:
    bool Fail() const { return full_.load(); }
    static core::DbStatus Full() {
        return core::DbStatus::Failure(
            QStringLiteral("insert into Record_Table: database or disk is full"));
    }
    TSqliteRecordStoreDb real_;
    const std::atomic<bool>& full_;
    const std::atomic<int>& commitMs_;
};

struct Figures {
    double medianMs = 0, p99Ms = 0, maxMs = 0;
    int spoolSyncs = 0;  // syncs of spool writes during the measure
};

// Spool syncs so far (the store's spool file-system calls count them).
std::atomic<int> spoolSyncs{0};

void Print(const char* what, const Figures& f) {
    std::printf("%-34s %10.2f %10.2f %10.2f %12d\n", what, f.medianMs, f.p99Ms, f.maxMs,
                f.spoolSyncs);
}

Figures Summarise(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * ms.size()))]; };
    return {at(0.5), at(0.99), ms.back(), 0};
}

// Queues `steps` steps one after the other; a step is safe once `safe(stats)` counts it.
Figures Run(TRecordStore& store, int steps, int first,
            const std::function<int(const TRecordStoreStats&)>& safe) {
    std::vector<double> waits;
    const int base = safe(store.Stats());
    const int syncsBefore = spoolSyncs.load();
    for (int i = 0; i < steps; ++i) {
        const int n = first + i / 2;
        TRecordRecord r;
        r.Caller = QString::number(8000 + n % 512);
        r.Called = QStringLiteral("6120");
        r.StartTime = QDateTime::currentDateTime();
        r.IOFlag = 1;
        r.ShortDir = QStringLiteral("20240105");
        r.VoiceFileName = QStringLiteral("call%1.wav").arg(n);
        const TCallKey key{r.ShortDir, r.VoiceFileName};
        const auto t0 = Clock::now();
        if (i % 2 == 0)
            store.CallStarted(key, r);
        else
            (void)store.CallFinished(key, r);
        while (safe(store.Stats()) < base + i + 1)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Figures f = Summarise(std::move(waits));
    f.spoolSyncs = spoolSyncs.load() - syncsBefore;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Benchmark of the call-record store: the time until each call step is safe, in the "
        "database or (while it refuses every write as a full disk does) in the spool file."));
    parser.addPositionalArgument(QStringLiteral("steps"),
                                 QStringLiteral("Call steps per measure, from 2 (default 300)."),
                                 QStringLiteral("[steps]"));
    parser.addPositionalArgument(
        QStringLiteral("folder"),
        QStringLiteral("Where the databases go (default: a fresh folder, removed at the end)."),
        QStringLiteral("[folder]"));
    benchcli::ParseOrExit(parser, 2);
    const QStringList args = parser.positionalArguments();
    const int steps =
        args.isEmpty()
            ? 300
            : int(benchcli::NumberOrExit(parser, QStringLiteral("steps"), args[0], 2, 1000000));
    QTemporaryDir tmp;
    const QString dir = args.size() > 1 ? args[1] : tmp.path();
    QDir().mkpath(dir + "/ini");
    platform::NullLogSink log;
    QString mainDb;
    {
        core::TSys_DM dm(TestOptions(dir), log);
        if (!dm.Open().Ok()) {
            std::fprintf(stderr, "the database cannot be made in %s\n", qPrintable(dir));
            return 1;
        }
        mainDb = dm.MainDbFile();
    }
    std::atomic<bool> full{false};
    std::atomic<int> commitMs{0};
    TRecordStoreConfig c;
    c.spoolFile = dir + QStringLiteral("/ini/record_spool.jsonl");
    c.files.Sync = [](int fd) {
        ++spoolSyncs;
        return ::fsync(fd);
    };
    TRecordStore store([&] { return std::make_unique<FullDiskDb>(mainDb, log, full, commitMs); }, c,
                       log);
    store.Start();

    std::printf("%d steps each, one at a time, 5 ms apart (%s)\n", steps, qPrintable(dir));
    std::printf("%-34s %10s %10s %10s %12s\n", "", "median ms", "p99 ms", "max ms", "spool syncs");
    const Figures stored =
        Run(store, steps, 0, [](const TRecordStoreStats& s) { return s.stored; });
    Print("database takes rows: committed", stored);
    full = true;
    const Figures spooled =
        Run(store, steps, steps, [](const TRecordStoreStats& s) { return s.spooled; });
    Print("disk full: in the spool file", spooled);
    const TRecordStoreStats s = store.Stats();
    std::printf(
        "database attempts while full: %d of %d steps (the rest went to the spool at once)\n",
        s.attempts - (steps + 1), steps);
    full = false;
    // Waits until every step is stored.
    const auto drained = [&] {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (store.Stats().pending > 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (store.Stats().pending == 0) return true;
        std::fprintf(stderr, "the store did not store the spooled steps\n");
        return false;
    };
    // Another program holds the write lock: the steps must reach the spool meanwhile.
    if (!drained()) return 1;
    core::TDbConnection other(QStringLiteral("other"));
    if (!other.Open(mainDb, core::TDbConnection::Mode::ReadWrite).Ok() ||
        !core::RunSql(other.Db(), QStringLiteral("begin immediate")).Ok()) {
        std::fprintf(stderr, "the write lock cannot be taken\n");
        return 1;
    }
    const Figures locked =
        Run(store, steps, 2 * steps, [](const TRecordStoreStats& s) { return s.safe; });
    Print("write lock held: in the spool file", locked);
    (void)core::RunSql(other.Db(), QStringLiteral("commit"));
    other.Close();
    if (!drained()) return 1;
    // Each commit takes 500 ms: a step is safe once stored or in the spool file.
    commitMs = 500;
    const Figures slow =
        Run(store, steps, 3 * steps, [](const TRecordStoreStats& s) { return s.safe; });
    Print("commits take 500 ms: in the spool", slow);
    commitMs = 0;
    store.Stop();
    return 0;
}
