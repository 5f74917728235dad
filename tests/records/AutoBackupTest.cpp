// The automatic backup on temporary main and backup databases and voice-file trees, driven by a
// fake clock: trigger, the three modes, rows already backed up, and failures that keep the source.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTimer>
#include <QVariant>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>

#include "core/HostParam.h"
#include "core/SysDM.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/LogSink.h"
#include "platform/RecordingLogSink.h"
#include "platform/ScriptedPrompter.h"
#include "records/AutoBackup.h"
#include "support/DbFixtures.h"
#include "support/EngineSeam.h"
#include "support/WaitUntil.h"

using namespace core;
using namespace platform;
using namespace records;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

const QDateTime kNow(QDate(2026, 3, 15), QTime(0, 0, 20));

class AutoBackupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(OpenDm());
        clock_.Set(kNow);
    }

    // Opens the database module; `backupDbFile` empty = the default backup folder.
    void OpenDm(const QString& backupDbFile = {}) {
        backup_.reset();
        db_.Open([&](TSysDMOptions& o) {
            o.AppDir = db_.Path() + '/';
            o.MainDbFile.clear();
            o.BackupDbFile = backupDbFile;
            o.DefaultAdminPassword = QStringLiteral("pw");
        });
    }

    // The automatic backup; by default one row per batch, each next batch left to ExecuteTick().
    static TAutoBackupOptions Stepped() {
        TAutoBackupOptions o;
        o.RowsPerTick = 1;
        o.Continuous = false;
        return o;
    }
    TAutoBackup& Backup(TAutoBackupOptions o = Stepped()) {
        backup_ = std::make_unique<TAutoBackup>(
            db_.Dm(), param_, ui_, clock_, log_, errorLog_, notifier_,
            [this](const QString& text, bool failing) {
                state_ = text;
                stateFailing_ = failing;
            },
            o);
        return *backup_;
    }

    // Lets the batch in work on the backup worker come back.
    void Settle() {
        EXPECT_TRUE(WaitUntil([&] { return !backup_->BatchInWork(); }, 30s));
    }

    static QByteArray Read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QString MainVoice(const QString& day, const QString& name) const {
        return db_.Dm().DBDir() + "voiceFile/" + day + '/' + name;
    }
    QString BackupVoice(const QString& day, const QString& name) const {
        return db_.Dm().BackupDir() + "voiceFile/" + day + '/' + name;
    }

    // A call that ended `ageDays` days before kNow, with its voice file when `day` is set.
    qint64 Seed(double ageDays, const QString& day = "20260101", const QString& name = {}) {
        const QDateTime end = kNow.addSecs(qint64(-ageDays * 86400));
        const QString file = name.isEmpty() ? QStringLiteral("call%1.wav").arg(++seeded_) : name;
        TSeedRow row{QStringLiteral("13900001111"),
                     QStringLiteral("8001"),
                     ToDbText(end.addSecs(-60)),
                     ToDbText(end),
                     60,
                     day,
                     file};
        row.ioFlag = 1;
        const qint64 id = SeedRecordRow(db_.Dm().MainConnection().Db(), row);
        if (!day.isEmpty()) {
            QDir().mkpath(db_.Dm().DBDir() + "voiceFile/" + day);
            QFile f(MainVoice(day, file));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("RIFF-" + file.toUtf8());
        }
        return id;
    }

    bool InMain(qint64 id) { return Count(db_.Dm().MainConnection().Db(), "ID", id) == 1; }
    int InBackup(qint64 id) { return Count(db_.Dm().BackupConnection().Db(), "RecordID", id); }
    static int Count(QSqlDatabase& db, const char* column, qint64 id) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("select count(*) from Record_Table where %1=?").arg(column));
        q.addBindValue(id);
        return q.exec() && q.next() ? q.value(0).toInt() : -1;
    }

    // Runs a whole pass at `now`; returns the number of executor ticks it took.
    int RunPass(const QDateTime& now) {
        EXPECT_TRUE(backup_->StartPass(now));
        int ticks = 0;
        for (Settle(); backup_->Running() && ticks < 1000; Settle()) {
            backup_->ExecuteTick();
            ++ticks;
        }
        EXPECT_FALSE(backup_->Running());
        EXPECT_FALSE(backup_->ExecutorEnabled());
        return ticks;
    }

    RecordingLogSink log_;
    RecordingLogSink errorLog_;
    RecordingNotifier notifier_;
    QString state_;
    bool stateFailing_ = false;
    FakeClock clock_;
    THostParam param_;
    TUiSettings ui_;
    testsupport::TestDatabase db_{log_};
    std::unique_ptr<TAutoBackup> backup_;
    int seeded_ = 0;
};

TEST_F(AutoBackupTest, TriggerStartsOnlyInTheSetMinuteOncePerDay) {
    struct Case {
        const char* what;
        int flag;
        bool running;
        int lastDay;
        QTime clock;
        bool starts;
    };
    const QTime at(0, 0, 5);  // the default time: the whole minute 00:00 counts
    const std::vector<Case> cases = {
        {"on, set minute", 0, false, 14, QTime(0, 0, 0), true},
        {"on, end of the set minute", 0, false, -1, QTime(0, 0, 59), true},
        {"on, next minute", 0, false, 14, QTime(0, 1, 0), false},
        {"on, same minute an hour later", 0, false, 14, QTime(1, 0, 0), false},
        {"off", 1, false, 14, QTime(0, 0, 0), false},
        {"a pass runs", 0, true, 14, QTime(0, 0, 0), false},
        {"already today", 0, false, 15, QTime(0, 0, 0), false},
    };
    for (const Case& c : cases) {
        param_ = THostParam{};
        param_.BackupRunning = c.running;
        param_.LastBackupDay = c.lastDay;
        ui_.RadioGroup_BakeupFlag = c.flag;
        ui_.DateTimePicker_BakeupTime = at;
        TAutoBackup& b = Backup();
        EXPECT_EQ(b.MonitorTick(QDateTime(kNow.date(), c.clock)), c.starts) << c.what;
        if (c.starts) {
            EXPECT_EQ(param_.LastBackupDay, 15) << c.what;
        }
    }
}

TEST_F(AutoBackupTest, EmptyPassCountsForTheDayAndTheNextDayRunsAgain) {
    ui_.DateTimePicker_BakeupTime = QTime(23, 59, 30);
    TAutoBackup& b = Backup();
    const QDateTime lateEvening(QDate(2026, 3, 14), QTime(23, 59, 10));
    EXPECT_TRUE(b.MonitorTick(lateEvening));
    Settle();
    EXPECT_FALSE(b.Running());  // nothing old: over at once
    EXPECT_FALSE(b.ExecutorEnabled());
    EXPECT_FALSE(b.MonitorTick(lateEvening.addSecs(10)));  // the same day: no second pass
    EXPECT_FALSE(b.StartPass(lateEvening.addSecs(20)));    // nor one from the menu
    EXPECT_FALSE(b.MonitorTick(lateEvening.addSecs(60)));  // past midnight, but not the set time
    EXPECT_TRUE(b.MonitorTick(lateEvening.addDays(1)));    // the next day at the set time
}

TEST_F(AutoBackupTest, PassStillRunningAfterMidnightBlocksTheNextDay) {
    Seed(40);
    Seed(40);
    ui_.DateTimePicker_BakeupTime = QTime(23, 59);
    TAutoBackup& b = Backup();
    EXPECT_TRUE(b.MonitorTick(QDateTime(QDate(2026, 3, 14), QTime(23, 59, 0))));
    EXPECT_TRUE(b.Running());
    EXPECT_TRUE(b.ExecutorEnabled());
    EXPECT_FALSE(b.StartPass(QDateTime(QDate(2026, 3, 15), QTime(23, 59, 0))));
}

TEST_F(AutoBackupTest, BackupThenDeleteMovesOldRowsAndFilesNewestFirst) {
    const qint64 old1 = Seed(40, "20260101");
    const qint64 old2 = Seed(31, "20260202");
    const qint64 fresh = Seed(29, "20260214");
    ui_.RadioGroup_BakeupMode = int(TBackupMode::BackupThenDelete);
    TAutoBackup& b = Backup();
    ASSERT_TRUE(b.StartPass(kNow));
    EXPECT_EQ(b.Limit(), kNow.addDays(-30));
    // One row per batch, highest ID first.
    Settle();
    EXPECT_FALSE(InMain(old2));
    EXPECT_TRUE(InMain(old1));
    EXPECT_TRUE(b.Running());
    EXPECT_TRUE(b.ExecuteTick());
    Settle();
    EXPECT_FALSE(b.Running());  // the last row ends the pass with its batch

    for (auto [id, day, name] :
         {std::tuple{old1, "20260101", "call1.wav"}, std::tuple{old2, "20260202", "call2.wav"}}) {
        EXPECT_FALSE(InMain(id));
        EXPECT_EQ(InBackup(id), 1);
        EXPECT_FALSE(QFileInfo::exists(MainVoice(day, name)));
        QFile copy(BackupVoice(day, name));
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << name;
        EXPECT_EQ(copy.readAll(), QByteArray("RIFF-") + name);
    }
    EXPECT_TRUE(InMain(fresh));
    EXPECT_TRUE(QFileInfo::exists(MainVoice("20260214", "call3.wav")));
    EXPECT_EQ(InBackup(fresh), 0);
    EXPECT_EQ(b.Stats().BackedUp, 2);
    EXPECT_EQ(b.Stats().Failed, 0);
}

TEST_F(AutoBackupTest, CopyKeepsOriginalsAndLaterPassesSkipRowsAlreadyBackedUp) {
    const qint64 a = Seed(40);
    const qint64 c = Seed(35);
    ui_.RadioGroup_BakeupMode = int(TBackupMode::BackupOnly);
    Backup();
    RunPass(kNow);
    EXPECT_TRUE(InMain(a) && InMain(c));
    EXPECT_TRUE(QFileInfo::exists(MainVoice("20260101", "call1.wav")));
    EXPECT_EQ(InBackup(a), 1);
    EXPECT_EQ(InBackup(c), 1);
    EXPECT_EQ(backup_->Stats().BackedUp, 2);

    // The next day the same rows are walked again: nothing is inserted twice.
    RunPass(kNow.addDays(1));
    EXPECT_EQ(InBackup(a), 1);
    EXPECT_EQ(InBackup(c), 1);
    EXPECT_EQ(backup_->Stats().AlreadyThere, 2);

    // Backup-then-delete on rows already in the backup inserts no second row; a copy that went
    // missing from the backup folder is made again before the original goes.
    QFile::remove(BackupVoice("20260101", "call1.wav"));
    ui_.RadioGroup_BakeupMode = int(TBackupMode::BackupThenDelete);
    RunPass(kNow.addDays(2));
    EXPECT_FALSE(InMain(a) || InMain(c));
    EXPECT_FALSE(QFileInfo::exists(MainVoice("20260101", "call1.wav")));
    EXPECT_EQ(Read(BackupVoice("20260101", "call1.wav")), QByteArray("RIFF-call1.wav"));
    EXPECT_EQ(InBackup(a), 1);
    EXPECT_EQ(backup_->Stats().AlreadyThere, 2);
}

// The main database replaced by a new one: its IDs start at 1 again and collide with calls the
// backup already holds. Every new call is still copied before it is deleted.
TEST_F(AutoBackupTest, ReplacedMainDatabaseWithCollidingIdsIsBackedUpCompletely) {
    const qint64 old1 = Seed(40, "20260101", "old1.wav");
    const qint64 old2 = Seed(40, "20260101", "old2.wav");
    ui_.RadioGroup_BakeupMode = int(TBackupMode::BackupOnly);
    Backup();
    RunPass(kNow);
    ASSERT_EQ(InBackup(old1) + InBackup(old2), 2);

    QSqlQuery wipe(db_.Dm().MainConnection().Db());
    ASSERT_TRUE(wipe.exec("delete from Record_Table"));
    ASSERT_TRUE(wipe.exec("delete from sqlite_sequence where name='Record_Table'"));
    const qint64 new1 = Seed(35, "20260205", "new1.wav");
    const qint64 new2 = Seed(35, "20260205", "new2.wav");
    ASSERT_EQ(new1, old1);
    ASSERT_EQ(new2, old2);

    ui_.RadioGroup_BakeupMode = int(TBackupMode::BackupThenDelete);
    RunPass(kNow.addDays(1));
    EXPECT_EQ(backup_->Stats().BackedUp, 2);
    EXPECT_EQ(backup_->Stats().AlreadyThere, 0);
    for (const char* name : {"new1.wav", "new2.wav"}) {
        EXPECT_FALSE(QFileInfo::exists(MainVoice("20260205", name)));
        EXPECT_EQ(Read(BackupVoice("20260205", name)), QByteArray("RIFF-") + name);
    }
    EXPECT_EQ(InBackup(new1), 2);  // the old call and the new one of that ID
    EXPECT_EQ(InBackup(new2), 2);
}

// The worst case: the backup database chosen in the main database's own folder. Every
// copy would land on its original; the pass copies and deletes nothing and says so.
TEST_F(AutoBackupTest, BackupIntoTheMainFolderIsRefusedWithEveryFileKept) {
    {  // the file must exist to be used, as an operator's earlier "..." would have left it
        QFile made(db_.Path() + "/Database/RecordBak_DB.db");
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    }
    OpenDm(db_.Path() + "/Database/RecordBak_DB.db");
    ASSERT_EQ(db_.Dm().BackupDir(), db_.Dm().DBDir());
    const qint64 a = Seed(40, "20260101");
    const qint64 b = Seed(40, "20260102");
    ui_.RadioGroup_BakeupMode = int(TBackupMode::BackupThenDelete);
    Backup();
    RunPass(kNow);
    EXPECT_TRUE(InMain(a) && InMain(b));
    EXPECT_EQ(Read(MainVoice("20260101", "call1.wav")), QByteArray("RIFF-call1.wav"));
    EXPECT_EQ(Read(MainVoice("20260102", "call2.wav")), QByteArray("RIFF-call2.wav"));
    EXPECT_EQ(InBackup(a), 0);
    EXPECT_EQ(backup_->Stats().Failed, 2);
    ASSERT_EQ(notifier_.Balloons().size(), 1u);
    EXPECT_EQ(notifier_.Balloons()[0].icon, BoxIcon::Warning);
    EXPECT_TRUE(log_.Contains("backup folder not used"));

    // Each pass warns again, and names the rows it kept again: the folder is at fault, not they.
    RunPass(kNow.addDays(1));
    EXPECT_EQ(notifier_.Balloons().size(), 2u);
    EXPECT_TRUE(InMain(a) && InMain(b));
    EXPECT_EQ(log_.Lines().filter(QStringLiteral("记录 %1 未处理").arg(a)).size(), 2);
}

// A copy that does not read back equal to the original is never followed by the delete.
TEST_F(AutoBackupTest, CopyThatReadsBackDifferentIsNeverFollowedByADelete) {
    const qint64 a = Seed(40);
    TAutoBackupOptions o = Stepped();
    o.Worker.Files.BeforeReadBack = [](const QString& written) {
        QFile f(written);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("?");
    };
    ui_.RadioGroup_BakeupMode = int(TBackupMode::BackupThenDelete);
    Backup(o);
    RunPass(kNow);
    EXPECT_TRUE(InMain(a));
    EXPECT_EQ(Read(MainVoice("20260101", "call1.wav")), QByteArray("RIFF-call1.wav"));
    EXPECT_EQ(InBackup(a), 0);
    EXPECT_EQ(backup_->Stats().Failed, 1);
}

// A row that keeps a full path outside the voice-file folder stays, and is reported once a run.
TEST_F(AutoBackupTest, RowOutsideTheVoiceTreeIsReportedOnce) {
    const QString outside = db_.FilePath("elsewhere.wav");
    QFile f(outside);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const qint64 a = Seed(40, "", outside);
    ui_.RadioGroup_BakeupMode = int(TBackupMode::BackupThenDelete);
    Backup();
    RunPass(kNow);
    RunPass(kNow.addDays(1));
    EXPECT_TRUE(InMain(a));
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_EQ(log_.Lines().filter("cannot be backed up").size(), 1);
}

TEST_F(AutoBackupTest, DeleteOnlyRemovesWithoutBackup) {
    const qint64 a = Seed(40);
    const qint64 legacy = Seed(40, "", "/somewhere/else.wav");  // no day folder: row only
    ui_.RadioGroup_BakeupMode = int(TBackupMode::DeleteOnly);
    Backup();
    RunPass(kNow);
    EXPECT_FALSE(InMain(a));
    EXPECT_FALSE(InMain(legacy));
    EXPECT_FALSE(QFileInfo::exists(MainVoice("20260101", "call1.wav")));
    EXPECT_EQ(InBackup(a), 0);
    EXPECT_FALSE(QFileInfo::exists(db_.Dm().BackupDir() + "voiceFile/20260101"));
    EXPECT_EQ(backup_->Stats().Deleted, 2);
}

TEST_F(AutoBackupTest, AgeLimitAndModeAreReadAtTheRightMoments) {
    const qint64 older = Seed(2);
    const qint64 justEnded = Seed(1.0 / 86400);  // one second before the pass starts
    const qint64 atStart = Seed(0);              // ended the moment the pass starts: not before
    ui_.SpinEdit_BakeupDays = 0;                 // every call that ended before the start
    ui_.RadioGroup_BakeupMode = int(TBackupMode::BackupOnly);
    TAutoBackup& b = Backup();
    ASSERT_TRUE(b.StartPass(kNow));
    Settle();  // newest first, backed up only
    EXPECT_EQ(InBackup(justEnded), 1);
    EXPECT_TRUE(InMain(justEnded));
    ui_.RadioGroup_BakeupMode = int(TBackupMode::DeleteOnly);  // applies to the next batch
    b.ExecuteTick();
    Settle();
    EXPECT_FALSE(InMain(older));
    EXPECT_EQ(InBackup(older), 0);
    EXPECT_FALSE(b.Running());
    EXPECT_TRUE(InMain(atStart));
    EXPECT_EQ(InBackup(atStart), 0);
}

TEST_F(AutoBackupTest, FailedBackupKeepsRowAndFileAndThePassGoesOn) {
    const qint64 good = Seed(40, "20260101");
    const qint64 blocked = Seed(40, "20260202");
    const qint64 unsafe = Seed(40, "../x", "a.wav");
    // The backup's day folder for `blocked` cannot be made: a file is in its place.
    ASSERT_TRUE(QDir().mkpath(db_.Dm().BackupDir() + "voiceFile"));
    QFile block(db_.Dm().BackupDir() + "voiceFile/20260202");
    ASSERT_TRUE(block.open(QIODevice::WriteOnly));
    block.close();
    ui_.RadioGroup_BakeupMode = int(TBackupMode::BackupThenDelete);
    Backup();
    RunPass(kNow);

    EXPECT_TRUE(InMain(blocked));
    EXPECT_TRUE(QFileInfo::exists(MainVoice("20260202", "call2.wav")));
    EXPECT_EQ(InBackup(blocked), 0);
    EXPECT_TRUE(InMain(unsafe));
    EXPECT_EQ(InBackup(unsafe), 0);
    EXPECT_FALSE(InMain(good));  // the rows after a failure are still handled
    EXPECT_EQ(InBackup(good), 1);
    EXPECT_EQ(backup_->Stats().Failed, 2);
    EXPECT_EQ(backup_->Stats().BackedUp, 1);

    // Where the operator looks: each kept row and the pass's counts in the error log, the counts
    // in the status bar, marked as a fault.
    for (qint64 id : {blocked, unsafe})
        EXPECT_EQ(errorLog_.Lines()
                      .filter(QStringLiteral("1 条记录未处理(保留)"))
                      .filter(QStringLiteral("记录 %1;").arg(id))
                      .size(),
                  1)
            << id;
    EXPECT_TRUE(errorLog_.Contains(QStringLiteral("失败 2 条")));
    EXPECT_TRUE(state_.contains(QStringLiteral("备份 1 条")));
    EXPECT_TRUE(state_.contains(QStringLiteral("失败 2 条")));
    EXPECT_TRUE(stateFailing_);

    // A pass without failures says so, and writes nothing more to the error log.
    const int errorLines = errorLog_.Lines().size();
    QFile::remove(db_.Dm().BackupDir() + "voiceFile/20260202");
    ASSERT_TRUE(QSqlQuery(db_.Dm().MainConnection().Db())
                    .exec(QStringLiteral("delete from Record_Table where ID=%1").arg(unsafe)));
    RunPass(kNow.addDays(1));
    EXPECT_EQ(backup_->Stats().Failed, 0);
    EXPECT_FALSE(stateFailing_);
    EXPECT_TRUE(state_.contains(QStringLiteral("失败 0 条")));
    EXPECT_EQ(errorLog_.Lines().size(), errorLines);
}

// The backup disk fills up during a pass (a full disk under the copies, injected): the counts say
// what really happened (the rows moved before it filled were backed up and deleted), the failed
// rows stay, and the error log gets one line for the cause with its count and the first rows
// named, not a line per row.
TEST_F(AutoBackupTest, DiskThatFillsIsCountedAndReportedOnce) {
    std::vector<qint64> ids;
    for (int i = 0; i < 3 + TAutoBackup::kRowsNamed; ++i) ids.push_back(Seed(40));
    TAutoBackupOptions o = Stepped();
    o.RowsPerTick = 3;
    std::atomic<int> copies{0};
    o.Worker.Files.Write = [&](int fd, const char* data, size_t n) -> long {
        if (copies.fetch_add(1) >= 2) {  // each voice file goes in one write
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, data, n);
    };
    ui_.RadioGroup_BakeupMode = int(TBackupMode::BackupThenDelete);
    Backup(o);
    RunPass(kNow);

    const int failed = int(ids.size()) - 2;
    const TBackupPassStats& st = backup_->Stats();
    EXPECT_EQ(st.Rows, int(ids.size()));
    EXPECT_EQ(st.BackedUp, 2);
    EXPECT_EQ(st.Deleted, 2);
    EXPECT_EQ(st.Failed, failed);
    // Newest first: the two highest IDs moved, the rest stayed with their files.
    for (size_t i = 0; i < ids.size(); ++i) {
        const bool moved = i >= ids.size() - 2;
        EXPECT_EQ(InMain(ids[i]), !moved) << ids[i];
        EXPECT_EQ(InBackup(ids[i]), moved ? 1 : 0) << ids[i];
        EXPECT_EQ(QFileInfo::exists(MainVoice("20260101", QStringLiteral("call%1.wav").arg(i + 1))),
                  !moved)
            << ids[i];
    }
    for (const QString& text : {state_, errorLog_.Lines().last()}) {
        EXPECT_TRUE(text.contains(QStringLiteral("备份 2 条"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("删除 2 条"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("失败 %1 条").arg(failed))) << text.toStdString();
    }
    EXPECT_TRUE(stateFailing_);
    // The cause once, with its count and the first rows (highest ID first), then the summary.
    ASSERT_EQ(errorLog_.Lines().size(), 2) << errorLog_.Lines().join('\n').toStdString();
    const QString cause = errorLog_.Lines().first();
    EXPECT_TRUE(cause.contains(QStringLiteral("%1 条记录未处理(保留)").arg(failed)));
    EXPECT_TRUE(
        cause.contains(QStringLiteral("write: ") + QString::fromLocal8Bit(std::strerror(ENOSPC))));
    QStringList named;
    for (int k = 0; k < TAutoBackup::kRowsNamed; ++k)
        named << QString::number(ids[ids.size() - 3 - k]);
    EXPECT_TRUE(cause.contains(QStringLiteral("记录 ") + named.join(", ") + QStringLiteral(" 等")))
        << cause.toStdString();
}

// The program ends in the middle of a batch (the worker holds a copy when the stop comes): the row
// in hand is finished and the rest stay, and the pass reports as far as it got, the rows of the
// batch that never came back included: the cause of its failed row and its counts in the error
// log, saying that it was interrupted.
TEST_F(AutoBackupTest, PassCutShortByTheProgramsEndReportsAsFarAsItGot) {
    std::vector<qint64> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(Seed(40));
    std::promise<void> reached, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> writes{0};
    TAutoBackupOptions o = Stepped();
    o.RowsPerTick = 10;
    o.Worker.Files.Write = [&](int fd, const char* data, size_t n) -> long {
        const int k = writes.fetch_add(1);  // each voice file goes in one write
        if (k == 0) {                       // the newest row: the disk is full
            errno = ENOSPC;
            return -1;
        }
        if (k == 1) {  // the next one: the program ends meanwhile
            reached.set_value();
            released.wait();
        }
        return ::write(fd, data, n);
    };
    ui_.RadioGroup_BakeupMode = int(TBackupMode::BackupThenDelete);
    TAutoBackup& b = Backup(o);
    ASSERT_TRUE(b.StartPass(kNow));
    ASSERT_EQ(reached.get_future().wait_for(60s), std::future_status::ready);
    b.RequestStop();
    release.set_value();
    backup_.reset();

    EXPECT_TRUE(InMain(ids[3]));   // failed, kept
    EXPECT_FALSE(InMain(ids[2]));  // the row in hand, moved whole
    EXPECT_EQ(InBackup(ids[2]), 1);
    EXPECT_TRUE(InMain(ids[1]) && InMain(ids[0]));  // the next pass's
    EXPECT_EQ(InBackup(ids[1]) + InBackup(ids[0]), 0);
    ASSERT_EQ(errorLog_.Lines().size(), 2) << errorLog_.Lines().join('\n').toStdString();
    const QString cause = errorLog_.Lines().first();
    EXPECT_TRUE(cause.contains(QStringLiteral("1 条记录未处理(保留)"))) << cause.toStdString();
    EXPECT_TRUE(cause.contains(QStringLiteral("记录 %1;").arg(ids[3]))) << cause.toStdString();
    const QString summary = errorLog_.Lines().last();
    for (const QString& part : {QStringLiteral("中断(程序退出)"), QStringLiteral("备份 1 条"),
                                QStringLiteral("删除 1 条"), QStringLiteral("失败 1 条"),
                                QStringLiteral("其余记录留待下次备份")})
        EXPECT_TRUE(summary.contains(part)) << summary.toStdString();
    EXPECT_TRUE(log_.Contains(QStringLiteral("中断(程序退出)")));
}

// The last batch of a pass is done when the program ends, but its report never ran on the main
// thread (no event was processed since): the pass still ends with its counts and the cause of its
// failed row in the error log, as a whole pass.
TEST_F(AutoBackupTest, PassWhoseLastReportNeverRanStillReports) {
    const qint64 older = Seed(40);
    const qint64 newer = Seed(40);
    std::atomic<int> writes{0};
    TAutoBackupOptions o = Stepped();
    o.RowsPerTick = 10;
    o.Worker.Files.Write = [&](int fd, const char* data, size_t n) -> long {
        if (writes.fetch_add(1) == 0) {  // the newer row: the disk is full
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, data, n);
    };
    ui_.RadioGroup_BakeupMode = int(TBackupMode::BackupThenDelete);
    ASSERT_TRUE(Backup(o).StartPass(kNow));
    // The older row goes last; no event runs while waiting for it.
    ASSERT_TRUE(PollUntil([&] { return !InMain(older); }, 60s));
    backup_.reset();

    EXPECT_TRUE(InMain(newer));
    ASSERT_EQ(errorLog_.Lines().size(), 2) << errorLog_.Lines().join('\n').toStdString();
    EXPECT_TRUE(errorLog_.Lines().first().contains(QStringLiteral("记录 %1;").arg(newer)));
    const QString summary = errorLog_.Lines().last();
    for (const QString& part : {QStringLiteral("结束"), QStringLiteral("备份 1 条"),
                                QStringLiteral("删除 1 条"), QStringLiteral("失败 1 条")})
        EXPECT_TRUE(summary.contains(part)) << summary.toStdString();
    EXPECT_FALSE(summary.contains(QStringLiteral("中断")));
}

// The main database cannot be read further in the middle of a pass (its disk gone): the pass ends
// there, and its counts say that it was interrupted, after the cause of the row that failed before.
TEST_F(AutoBackupTest, WalkLostInThePassReportsAnInterruptedPass) {
    const qint64 older = Seed(40);
    const qint64 newer = Seed(40);
    TAutoBackupOptions o = Stepped();
    o.Worker.Files.Write = [](int, const char*, size_t) -> long {
        errno = ENOSPC;
        return -1;
    };
    ui_.RadioGroup_BakeupMode = int(TBackupMode::BackupThenDelete);
    TAutoBackup& b = Backup(o);
    ASSERT_TRUE(b.StartPass(kNow));
    Settle();
    ASSERT_EQ(b.Stats().Failed, 1);
    ASSERT_TRUE(QSqlQuery(db_.Dm().MainConnection().Db())
                    .exec("alter table Record_Table rename to Record_Table_away"));
    EXPECT_TRUE(b.ExecuteTick());
    Settle();
    EXPECT_FALSE(b.Running());
    ASSERT_EQ(errorLog_.Lines().size(), 3) << errorLog_.Lines().join('\n').toStdString();
    EXPECT_TRUE(errorLog_.Lines()[0].contains(QStringLiteral("读取通话记录失败")));
    EXPECT_TRUE(errorLog_.Lines()[1].contains(QStringLiteral("记录 %1;").arg(newer)));
    for (const QString& text : {errorLog_.Lines()[2], state_}) {
        EXPECT_TRUE(text.contains(QStringLiteral("中断(读取通话记录失败)"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("失败 1 条"))) << text.toStdString();
    }
    EXPECT_TRUE(stateFailing_);
    ASSERT_TRUE(QSqlQuery(db_.Dm().MainConnection().Db())
                    .exec("alter table Record_Table_away rename to Record_Table"));
    EXPECT_TRUE(InMain(older) && InMain(newer));
}

// The recording store holds the main database's write lock when the backup deletes a row: the
// deletion waits, is tried again within the pass, and the row is counted once, as moved.
TEST_F(AutoBackupTest, DeleteThatMeetsTheStoreLockIsRetriedAndCounted) {
    const qint64 a = Seed(40);
    // Another connection on the main database, as the recording store has, holding its write lock.
    TDbConnection store(QStringLiteral("store"));
    ASSERT_TRUE(store.Open(db_.Dm().MainDbFile(), TDbConnection::Mode::ReadWrite).Ok());
    ASSERT_TRUE(RunSql(store.Db(), QStringLiteral("begin immediate")).Ok());
    std::promise<void> met, released;
    std::shared_future<void> release = released.get_future().share();
    std::atomic<int> retries{0};
    TAutoBackupOptions o = Stepped();
    o.Worker.LockWaitMs = 1;
    o.Worker.BeforeLockRetry = [&](qint64) {
        if (retries.fetch_add(1) > 0) return;
        met.set_value();
        release.wait();
    };
    ui_.RadioGroup_BakeupMode = int(TBackupMode::BackupThenDelete);
    TAutoBackup& b = Backup(o);
    ASSERT_TRUE(b.StartPass(kNow));
    // The worker met the lock: the store ends its transaction, and the worker goes on.
    ASSERT_EQ(met.get_future().wait_for(60s), std::future_status::ready);
    ASSERT_TRUE(RunSql(store.Db(), QStringLiteral("commit")).Ok());
    released.set_value();
    Settle();
    EXPECT_FALSE(b.Running());
    EXPECT_EQ(retries.load(), 1);
    EXPECT_FALSE(InMain(a));
    EXPECT_EQ(InBackup(a), 1);
    EXPECT_FALSE(QFileInfo::exists(MainVoice("20260101", "call1.wav")));
    EXPECT_EQ(b.Stats().BackedUp, 1);
    EXPECT_EQ(b.Stats().Deleted, 1);
    EXPECT_EQ(b.Stats().Failed, 0);
    EXPECT_TRUE(errorLog_.Lines().isEmpty()) << errorLog_.Lines().join('\n').toStdString();
}

// A lock that the other connection never lets go of within the pass: the row was copied, its
// deletion is given up after the last attempt, and the row stays, counted as copied and failed.
TEST_F(AutoBackupTest, DeleteThatNeverGetsTheLockKeepsTheRow) {
    const qint64 a = Seed(40);
    TDbConnection store(QStringLiteral("store"));
    ASSERT_TRUE(store.Open(db_.Dm().MainDbFile(), TDbConnection::Mode::ReadWrite).Ok());
    ASSERT_TRUE(RunSql(store.Db(), QStringLiteral("begin immediate")).Ok());
    std::atomic<int> retries{0};
    TAutoBackupOptions o = Stepped();
    o.Worker.LockWaitMs = 1;
    o.Worker.BeforeLockRetry = [&](qint64) { ++retries; };
    ui_.RadioGroup_BakeupMode = int(TBackupMode::BackupThenDelete);
    Backup(o);
    RunPass(kNow);
    ASSERT_TRUE(RunSql(store.Db(), QStringLiteral("rollback")).Ok());
    EXPECT_EQ(retries.load(), TBackupWorker::kLockAttempts - 1);
    EXPECT_TRUE(InMain(a));
    EXPECT_TRUE(QFileInfo::exists(MainVoice("20260101", "call1.wav")));
    EXPECT_EQ(InBackup(a), 1);
    const TBackupPassStats& st = backup_->Stats();
    EXPECT_EQ(st.BackedUp, 1);
    EXPECT_EQ(st.Deleted, 0);
    EXPECT_EQ(st.Failed, 1);
    EXPECT_TRUE(errorLog_.Contains(QStringLiteral("not deleted")));
}

// A backup database that is a file but no database (set by hand in the settings file): every row
// stays, and the cause is named.
TEST_F(AutoBackupTest, BackupDatabaseThatDoesNotOpenKeepsEveryRow) {
    const qint64 a = Seed(40);
    const qint64 b = Seed(40);
    QFile junk(db_.FilePath("junk/RecordBak_DB.db"));
    QDir().mkpath(db_.FilePath("junk"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    ui_.Edit_BackupDB = junk.fileName();
    ui_.RadioGroup_BakeupMode = int(TBackupMode::BackupThenDelete);
    Backup();
    RunPass(kNow);
    EXPECT_TRUE(InMain(a) && InMain(b));
    EXPECT_TRUE(QFileInfo::exists(MainVoice("20260101", "call1.wav")));
    EXPECT_EQ(backup_->Stats().Failed, 2);
    EXPECT_EQ(backup_->Stats().Deleted, 0);
    EXPECT_EQ(errorLog_.Lines().filter(QStringLiteral("2 条记录未处理")).size(), 1);
}

TEST_F(AutoBackupTest, UnreachableBackupDatabaseDeletesNothing) {
    const qint64 a = Seed(40);
    ASSERT_TRUE(QSqlQuery(db_.Dm().BackupConnection().Db()).exec("drop table Record_Table"));
    ui_.RadioGroup_BakeupMode = int(TBackupMode::BackupThenDelete);
    Backup();
    RunPass(kNow);
    EXPECT_TRUE(InMain(a));
    EXPECT_TRUE(QFileInfo::exists(MainVoice("20260101", "call1.wav")));
    EXPECT_EQ(backup_->Stats().Failed, 1);
}

TEST_F(AutoBackupTest, WalkThatCannotBeReadLeavesTheBackupFreeToRetry) {
    Seed(40);
    ASSERT_TRUE(QSqlQuery(db_.Dm().MainConnection().Db())
                    .exec("alter table Record_Table rename to Record_Table_away"));
    TAutoBackup& b = Backup();
    ui_.DateTimePicker_BakeupTime = kNow.time();
    EXPECT_TRUE(b.MonitorTick(kNow));
    Settle();
    EXPECT_FALSE(param_.BackupRunning);
    EXPECT_EQ(param_.LastBackupDay, -1);
    EXPECT_TRUE(errorLog_.Contains(QStringLiteral("读取通话记录失败")));
    EXPECT_TRUE(stateFailing_);
    ASSERT_TRUE(QSqlQuery(db_.Dm().MainConnection().Db())
                    .exec("alter table Record_Table_away rename to Record_Table"));
    EXPECT_TRUE(b.MonitorTick(kNow.addSecs(10)));
    EXPECT_TRUE(b.Running());
}

// The engine fails one statement of a pass, wherever it falls (the worker's open, the walk's rows,
// a row's existence test or its insert): the pass never ends looking whole with rows missing. It
// either handled every row or says that it failed.
TEST_F(AutoBackupTest, EngineFaultAnywhereInAPassIsNeverASilentlyShortPass) {
    for (int i = 0; i < 3; ++i) Seed(40);
    ui_.RadioGroup_BakeupMode = int(TBackupMode::BackupOnly);
    TAutoBackupOptions o = Stepped();
    o.RowsPerTick = 10;
    Backup(o);
    RunPass(kNow);  // the rows are in the backup from now on: every later pass is the same
    ASSERT_EQ(backup_->Stats().AlreadyThere + backup_->Stats().BackedUp, 3);
    EngineSeam seam;
    seam.WatchNew();  // the worker's connections, opened anew for each object
    param_ = THostParam{};
    Backup(o);
    RunPass(kNow);
    ASSERT_EQ(backup_->Stats().AlreadyThere, 3);
    const long steps = seam.Steps();
    ASSERT_GT(steps, 0);
    // Every step would take long under the sanitizers; a fixed stride still lands in each
    // statement of the pass.
    const long stride = std::max(1L, steps / 300);
    int failedPasses = 0;
    for (long n = 1; n <= steps; n += stride) {
        SCOPED_TRACE(n);
        param_ = THostParam{};
        stateFailing_ = false;
        Backup(o);
        seam.FailAt(n);
        RunPass(kNow);
        if (!seam.Failed()) continue;
        ++failedPasses;
        const TBackupPassStats& st = backup_->Stats();
        EXPECT_TRUE(st.Rows == 3 || stateFailing_) << "rows " << st.Rows;
        EXPECT_EQ(st.AlreadyThere + st.Failed, st.Rows);
    }
    EXPECT_GT(failedPasses, 0);
}

TEST_F(AutoBackupTest, BatchesAreBounded) {
    std::vector<qint64> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(Seed(40));
    ui_.RadioGroup_BakeupMode = int(TBackupMode::DeleteOnly);
    TAutoBackupOptions o = Stepped();
    o.RowsPerTick = 2;
    TAutoBackup& b = Backup(o);
    ASSERT_TRUE(b.StartPass(kNow));
    Settle();
    EXPECT_EQ(b.Stats().Deleted, 2);
    EXPECT_TRUE(InMain(ids[0]) && InMain(ids[1]) && InMain(ids[2]));
    EXPECT_FALSE(b.StartPass(kNow.addDays(1)));  // a pass runs
    EXPECT_TRUE(b.ExecuteTick());
    Settle();
    EXPECT_EQ(b.Stats().Deleted, 4);
    EXPECT_TRUE(b.Running());
    EXPECT_TRUE(b.ExecuteTick());
    Settle();
    EXPECT_EQ(b.Stats().Deleted, 5);
    EXPECT_FALSE(b.Running());
    for (qint64 id : ids) EXPECT_FALSE(InMain(id));
}

TEST_F(AutoBackupTest, TimersDriveAPassFromTheClock) {
    const qint64 a = Seed(40);
    ui_.DateTimePicker_BakeupTime = kNow.time();
    ui_.RadioGroup_BakeupMode = int(TBackupMode::BackupThenDelete);
    TAutoBackupOptions o = Stepped();
    o.MonitorPeriodMs = 5;
    o.ExecutePeriodMs = 5;
    Backup(o).Start();
    WaitUntil([&] { return !InMain(a) && !param_.BackupRunning; }, 30s);
    EXPECT_FALSE(InMain(a));
    EXPECT_EQ(InBackup(a), 1);
    EXPECT_EQ(param_.LastBackupDay, kNow.date().day());
    EXPECT_FALSE(param_.BackupRunning);
}

// With continuous batches the pass needs no executor tick: each batch is posted as the last comes
// back (the executor's period is an hour here).
TEST_F(AutoBackupTest, ContinuousBatchesRunThePassWithoutTicks) {
    std::vector<qint64> ids;
    for (int i = 0; i < 7; ++i) ids.push_back(Seed(40));
    ui_.RadioGroup_BakeupMode = int(TBackupMode::BackupThenDelete);
    TAutoBackupOptions o;
    o.RowsPerTick = 3;
    o.ExecutePeriodMs = 3600 * 1000;
    TAutoBackup& b = Backup(o);
    ASSERT_TRUE(b.StartPass(kNow));
    ASSERT_TRUE(WaitUntil([&] { return !b.Running(); }, 30s));
    EXPECT_EQ(b.Stats().BackedUp, 7);
    for (qint64 id : ids) EXPECT_TRUE(!InMain(id) && InBackup(id) == 1) << id;
}

// The copies run on the backup worker: while one is held there (a paused read-back), the main
// thread goes on with its events. The object can go while a batch is in work: the row in hand is
// finished, its report is dropped, and the row left is the next pass's.
TEST_F(AutoBackupTest, PassRunsOffTheMainThreadAndStopsCleanly) {
    const qint64 first = Seed(40, "20260101");
    const qint64 second = Seed(40, "20260102");
    std::promise<void> reached, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> once{false};
    TAutoBackupOptions o;
    o.RowsPerTick = 5;
    o.Worker.Files.BeforeReadBack = [&](const QString&) {
        if (once.exchange(true)) return;
        reached.set_value();
        released.wait();
    };
    ui_.RadioGroup_BakeupMode = int(TBackupMode::BackupThenDelete);
    TAutoBackup& b = Backup(o);
    ASSERT_TRUE(b.StartPass(kNow));
    reached.get_future().wait();  // the worker holds the first copy
    bool mainThreadRan = false;
    QTimer::singleShot(0, [&] { mainThreadRan = true; });
    EXPECT_TRUE(WaitUntil([&] { return mainThreadRan; }));
    EXPECT_TRUE(b.BatchInWork());
    EXPECT_TRUE(InMain(first) && InMain(second));

    b.RequestStop();  // before the release: the row in hand is the last the worker starts
    release.set_value();
    backup_.reset();               // joins the worker after the row in hand
    EXPECT_FALSE(InMain(second));  // the highest ID went first, whole
    EXPECT_EQ(InBackup(second), 1);
    EXPECT_TRUE(InMain(first));
    EXPECT_TRUE(QFileInfo::exists(MainVoice("20260101", "call1.wav")));
}

// Rows from before the day folders name a full path; two of them whose files share a name keep
// one copy each in the backup, in the place each had below the voice folder, and the backup rows
// name those copies. Modes 0 and 2 remove the originals, mode 1 keeps them.
TEST_F(AutoBackupTest, OldStyleRowsOfOneNameInEachMode) {
    struct Case {
        TBackupMode mode;
        bool copied;
        bool originalsKept;
    };
    const Case cases[] = {{TBackupMode::BackupThenDelete, true, false},
                          {TBackupMode::BackupOnly, true, true},
                          {TBackupMode::DeleteOnly, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        // A backup folder of its own per case, made as "..." leaves it.
        const QString backupDb =
            db_.FilePath(QStringLiteral("bak%1/RecordBak_DB.db").arg(int(c.mode)));
        QDir().mkpath(QFileInfo(backupDb).path());
        QFile(backupDb).open(QIODevice::WriteOnly);
        ASSERT_NO_FATAL_FAILURE(OpenDm(backupDb));
        QSqlQuery(db_.Dm().MainConnection().Db()).exec("delete from Record_Table");
        std::vector<std::pair<qint64, QString>> rows;
        for (const char* folder : {"old1", "old2"}) {
            const QString path = db_.Dm().DBDir() + "voiceFile/" + folder + "/same.wav";
            QDir().mkpath(db_.Dm().DBDir() + "voiceFile/" + folder);
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("RIFF-") + folder);
            f.close();
            rows.emplace_back(Seed(40, "", path), path);
        }
        ui_.RadioGroup_BakeupMode = int(c.mode);
        param_ = THostParam{};
        Backup();
        RunPass(kNow);
        EXPECT_EQ(backup_->Stats().Failed, 0);
        const QString backupVoice = db_.Dm().BackupDir() + "voiceFile/";
        std::vector<QStringList> expectedRows;
        for (const auto& [id, path] : rows) {
            const QString folder = path.section('/', -2, -2);
            EXPECT_EQ(InMain(id), c.originalsKept);
            EXPECT_EQ(QFileInfo::exists(path), c.originalsKept);
            EXPECT_EQ(Read(backupVoice + folder + "/same.wav"),
                      c.copied ? QByteArray("RIFF-") + folder.toUtf8() : QByteArray());
            if (c.copied)
                expectedRows.push_back(
                    {QString::number(id), QDir::cleanPath(backupVoice + folder + "/same.wav")});
        }
        EXPECT_FALSE(QFileInfo::exists(backupVoice + "same.wav"));
        EXPECT_EQ(QueryRows(db_.Dm().BackupConnection().Db(),
                            "select RecordID, voiceFileName from Record_Table order by RecordID"),
                  expectedRows);
    }
}

// A backup database that is set but missing (its disk not mounted) is not replaced by one in the
// program folder: no pass copies or deletes anything, in any mode, and the operator is told at
// start and at each pass, with the file named, in the error log, a balloon and the status bar.
TEST_F(AutoBackupTest, MissingConfiguredBackupDatabaseCopiesAndDeletesNothing) {
    const QString missing = db_.FilePath("mnt/backupdisk/RecordBak_DB.db");
    ASSERT_NO_FATAL_FAILURE(OpenDm(missing));
    const qint64 a = Seed(40);
    ui_.RadioGroup_BakeupMode = int(TBackupMode::BackupThenDelete);
    Backup().Start();
    ASSERT_EQ(notifier_.Balloons().size(), 1u);
    EXPECT_TRUE(notifier_.Balloons()[0].text.contains(missing));
    EXPECT_TRUE(errorLog_.Contains(missing));
    EXPECT_TRUE(state_.contains(missing));
    EXPECT_TRUE(stateFailing_);

    int day = 0;
    for (TBackupMode mode :
         {TBackupMode::BackupThenDelete, TBackupMode::BackupOnly, TBackupMode::DeleteOnly}) {
        ui_.RadioGroup_BakeupMode = int(mode);
        EXPECT_TRUE(backup_->StartPass(kNow.addDays(day++)));
        Settle();
        EXPECT_FALSE(backup_->Running());
        EXPECT_TRUE(InMain(a));
        EXPECT_TRUE(QFileInfo::exists(MainVoice("20260101", "call1.wav")));
    }
    EXPECT_EQ(notifier_.Balloons().size(), 4u);
    EXPECT_EQ(errorLog_.Lines().filter(missing).size(), 4);
    EXPECT_FALSE(QFileInfo::exists(missing));
}

// The backup database named on the page now is the one the next pass uses, without a restart; one
// that has gone missing since is refused at the pass, with the file named.
TEST_F(AutoBackupTest, PassUsesTheBackupDatabaseOnThePageNow) {
    const qint64 a = Seed(40, "20260101");
    const QString other =
        PrepareBackupFolder(db_.FilePath("otherdisk"), db_.Dm().MainDbFile(), log_).DbFile;
    ASSERT_FALSE(other.isEmpty());
    ui_.Edit_BackupDB = other;
    ui_.RadioGroup_BakeupMode = int(TBackupMode::BackupThenDelete);
    Backup();
    RunPass(kNow);
    EXPECT_FALSE(InMain(a));
    EXPECT_EQ(InBackup(a), 0);  // not in the database the program started with
    {
        TDbConnection otherDb(QStringLiteral("other"));
        ASSERT_TRUE(otherDb.Open(other, TDbConnection::Mode::ReadOnly).Ok());
        EXPECT_EQ(Count(otherDb.Db(), "RecordID", a), 1);
    }
    EXPECT_EQ(Read(db_.FilePath("otherdisk/voiceFile/20260101/call1.wav")),
              QByteArray("RIFF-call1.wav"));

    const qint64 b = Seed(40, "20260102");
    ui_.Edit_BackupDB = db_.FilePath("gone/RecordBak_DB.db");
    EXPECT_TRUE(backup_->StartPass(kNow.addDays(1)));
    Settle();
    EXPECT_FALSE(backup_->Running());
    EXPECT_TRUE(InMain(b));
    EXPECT_TRUE(state_.contains(ui_.Edit_BackupDB));
    EXPECT_TRUE(stateFailing_);
    ASSERT_EQ(notifier_.Balloons().size(), 1u);
    EXPECT_TRUE(notifier_.Balloons()[0].text.contains(ui_.Edit_BackupDB));
}

TEST_F(AutoBackupTest, PreparedBackupFolderNeverReplacesAnExistingDatabase) {
    const QString fresh = db_.FilePath("newbackup");
    const QString db = PrepareBackupFolder(fresh, db_.Dm().MainDbFile(), log_).DbFile;
    EXPECT_EQ(db, fresh + "/RecordBak_DB.db");
    EXPECT_TRUE(QFileInfo(db).isFile());
    EXPECT_TRUE(QFileInfo(fresh + "/voiceFile").isDir());

    const QString kept = db_.FilePath("kept/");
    QDir().mkpath(kept);
    QFile existing(kept + "RecordBak_DB.db");
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("not an sqlite file, but somebody's");
    existing.close();
    EXPECT_EQ(PrepareBackupFolder(kept, db_.Dm().MainDbFile(), log_).DbFile,
              kept + "RecordBak_DB.db");
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("not an sqlite file, but somebody's"));

    // A voiceFile that cannot be made: no path for the edit.
    QFile blocker(db_.FilePath("blocked/voiceFile"));
    QDir().mkpath(db_.FilePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_TRUE(
        PrepareBackupFolder(db_.FilePath("blocked"), db_.Dm().MainDbFile(), log_).DbFile.isEmpty());
}

// "..." on the main database's folder, its voice-file folder or a link to either: refused, and
// nothing is created there.
TEST_F(AutoBackupTest, PreparedBackupFolderRefusesTheMainFolders) {
    ASSERT_TRUE(QFile::link(db_.Dm().DBDir(), db_.FilePath("link")));
    for (const QString& folder :
         {db_.Dm().DBDir(), db_.Dm().DBDir() + "voiceFile/", db_.FilePath("link")}) {
        const TPreparedBackupFolder p = PrepareBackupFolder(folder, db_.Dm().MainDbFile(), log_);
        EXPECT_TRUE(p.DbFile.isEmpty()) << folder.toStdString();
        EXPECT_FALSE(p.Refusal.isEmpty()) << folder.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(db_.Dm().DBDir() + "RecordBak_DB.db"));
}

}  // namespace
