// A call-record store on a temporary database, with a database layer that a test can make fail as
// a full disk or a read-only file does.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "platform/RecordingLogSink.h"
#include "recording/RecordStore.h"
#include "recording/RecordStoreDb.h"
#include "support/DbFixtures.h"
#include "support/TestGate.h"

using namespace core;
using namespace platform;
using namespace recording;

// Faults the tests switch on and off while the store's thread runs.
struct StoreFaults {
    std::atomic<bool> full{false};      // every write fails: "database or disk is full"
    std::atomic<bool> readOnly{false};  // every write fails: "attempt to write a readonly database"
    std::atomic<int> throwOnApply{0};   // so many steps throw an exception instead of failing
    std::atomic<int> failCommits{0};    // so many commits fail (the transaction stays open)
    std::atomic<int> failSyncs{0};      // so many syncs of a spool write fail (EIO)
    std::atomic<int> failRenames{0};    // so many renames of a spool written anew fail (EIO)
    // Every commit waits at it (a slow disk's sync, a long transaction) while it is closed.
    testsupport::TTestGate commits{false};
    QString Error() const {
        if (full) return QStringLiteral("insert into Record_Table: database or disk is full");
        if (readOnly)
            return QStringLiteral("insert into Record_Table: attempt to write a readonly database");
        return {};
    }
};

// The real database layer, failing on demand.
class FaultyRecordStoreDb final : public IRecordStoreDb {
  public:
    FaultyRecordStoreDb(const QString& mainDb, ILogSink& log, StoreFaults& faults)
        : real_(mainDb, QString(), log), faults_(faults) {}
    void SetLockWait(LockWait keepWaiting) override { real_.SetLockWait(std::move(keepWaiting)); }
    DbStatus Open() override { return real_.Open(); }
    DbStatus CheckFile() override { return real_.CheckFile(); }
    DbStatus Begin() override {
        // A read-only file refuses the write lock itself.
        if (faults_.readOnly)
            return DbStatus::Failure(
                QStringLiteral("begin immediate: attempt to write a readonly database"));
        return real_.Begin();
    }
    DbStatus Commit() override {
        faults_.commits.Wait();
        if (!faults_.Error().isEmpty()) return DbStatus::Failure(faults_.Error());
        if (faults_.failCommits > 0) {
            --faults_.failCommits;
            return DbStatus::Failure(QStringLiteral("commit: disk I/O error"));
        }
        return real_.Commit();
    }
    void Rollback() override { real_.Rollback(); }
    DbStatus Apply(const TRecordOp& op) override {
        if (faults_.throwOnApply > 0) {
            --faults_.throwOnApply;
            throw std::runtime_error("broken step");
        }
        if (!faults_.Error().isEmpty()) return DbStatus::Failure(faults_.Error());
        return real_.Apply(op);
    }
    DbResult<std::vector<TJournalCall>> JournalCalls() override { return real_.JournalCalls(); }
    DbResult<QSet<QString>> VoiceNamesIn(const QString& d) override {
        return real_.VoiceNamesIn(d);
    }
    DbResult<QSet<QString>> StoredKeys(const QStringList& k) override {
        return real_.StoredKeys(k);
    }

  private:
    TSqliteRecordStoreDb real_;
    StoreFaults& faults_;
};

class RecordStoreFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // The store's thread opens connections of its own: the module only makes the files.
        ASSERT_NO_FATAL_FAILURE(db_.Open());
        mainDb_ = db_.Dm().MainDbFile();
        db_.Close();
        QDir().mkpath(db_.Path() + "/ini");
    }

    std::unique_ptr<TRecordStore> MakeStore(int retryMs = 50, int minRetryMs = 10,
                                            int lockWaitMs = 5000) {
        TRecordStoreConfig c = Config();
        c.retryMs = retryMs;
        c.minRetryMs = minRetryMs;
        c.lockWaitMs = lockWaitMs;
        return MakeStore(c);
    }
    // The tests' configuration: the files in the test's folder, short retries, syncs and renames
    // that fail while `faults_` says so.
    TRecordStoreConfig Config() {
        TRecordStoreConfig c;
        c.spoolFile = SpoolFile();
        c.retryMs = 50;
        c.minRetryMs = 10;
        c.files.Sync = [this](int fd) {
            if (faults_.failSyncs > 0) {
                --faults_.failSyncs;
                errno = EIO;
                return -1;
            }
            return ::fsync(fd);
        };
        c.files.Rename = [this](const char* from, const char* to) {
            if (faults_.failRenames > 0) {
                --faults_.failRenames;
                errno = EIO;
                return -1;
            }
            return ::rename(from, to);
        };
        return c;
    }
    std::unique_ptr<TRecordStore> MakeStore(const TRecordStoreConfig& c) {
        return std::make_unique<TRecordStore>(
            [this] { return std::make_unique<FaultyRecordStoreDb>(mainDb_, log_, faults_); }, c,
            log_);
    }
    QString SpoolFile() const { return db_.Path() + "/ini/record_spool.jsonl"; }
    QString RejectedFile() const { return db_.Path() + "/ini/record_rejected.jsonl"; }
    // Makes the database refuse for good every row whose Caller is `caller`, as a trigger of
    // another program (or a constraint) would.
    void RefuseCaller(const QString& caller) {
        ExecOnFile(mainDb_,
                   {QStringLiteral("create trigger refuse_%1 before insert on Record_Table "
                                   "when new.Caller = '%1' begin "
                                   "select raise(abort, 'caller %1 refused'); end")
                        .arg(caller)});
    }

    // Column values of every row, in ID order.
    std::vector<QStringList> Rows(const char* columns, const char* table = "Record_Table") {
        TDbConnection c(QStringLiteral("check"));
        EXPECT_TRUE(c.Open(mainDb_, TDbConnection::Mode::ReadWriteCreate).Ok());
        return QueryRows(c.Db(), QStringLiteral("select %1 from %2 order by ID")
                                     .arg(QLatin1String(columns), QLatin1String(table)));
    }

    static TRecordRecord Call(int i, const QString& dir = QStringLiteral("20240105")) {
        TRecordRecord r;
        r.Caller = QString::number(8000 + i);
        r.Called = QStringLiteral("6120");
        r.StartTime = QDateTime(QDate(2024, 1, 5), QTime(9, 30, 15));
        r.IOFlag = 1;
        r.DurationTime = i % 60;
        r.ShortDir = dir;
        r.VoiceFileName = QStringLiteral("call%1.wav").arg(i);
        return r;
    }
    static TCallKey Key(int i) {
        return {QStringLiteral("20240105"), QStringLiteral("call%1.wav").arg(i)};
    }

    RecordingLogSink log_;
    testsupport::TestDatabase db_{log_};
    StoreFaults faults_;
    QString mainDb_;
};
