// Tests of the backup of one call: the row and the voice file move together or not at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>

#include "core/SysDM.h"
#include "support/DbFixtures.h"
#include "support/EngineSeam.h"

using namespace core;
using namespace platform;

namespace {

const QByteArray kVoice("RIFF....WAVEfmt voice bytes");

class BackupRecordTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(db_.Open()); }

    TBackupRecord Record(qint32 id, const QString& shortDir = QStringLiteral("20240105"),
                         const QString& name = QStringLiteral("03_A_8001_6120.wav")) {
        TBackupRecord r;
        r.Caller = QStringLiteral("6120");
        r.Called = QStringLiteral("8001");
        r.StartTime = QDateTime(QDate(2024, 1, 5), QTime(9, 30, 15));
        r.ConnectTime = r.StartTime.addSecs(75);
        r.IOFlag = 1;
        r.VoiceFileName = name;
        r.DivertSource = QStringLiteral("8002");
        r.DurationTime = 75;
        r.RecordID = id;
        r.ShortDir = shortDir;
        return r;
    }
    // Writes the voice file of `r` into the main voice tree.
    QString PutSourceFile(const TBackupRecord& r) {
        const QString folder = db_.Dm().DBDir() + QStringLiteral("voiceFile/") + r.ShortDir;
        EXPECT_TRUE(QDir().mkpath(folder));
        const QString path = folder + QLatin1Char('/') + r.VoiceFileName;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kVoice);
        return path;
    }
    QString BackupFile(const QString& shortDir, const QString& name) const {
        return db_.Dm().BackupDir() + QStringLiteral("voiceFile/") + shortDir + QLatin1Char('/') +
               name;
    }
    std::vector<QStringList> BackupRows(const char* columns = "RecordID") {
        return QueryRows(
            db_.Dm().BackupConnection().Db(),
            QStringLiteral("select %1 from Record_Table order by ID").arg(QLatin1String(columns)));
    }
    static QByteArray Read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    RecordingLogSink log_;
    testsupport::TestDatabase db_{log_};
};

TEST_F(BackupRecordTest, InsertsTheRowAndCopiesTheVoiceFile) {
    TBackupRecord r = Record(17);
    r.Caller = QStringLiteral("61'20\"%");
    r.DivertTarget = QStringLiteral("转接");
    const QString source = PutSourceFile(r);
    const TBackupResult res = db_.Dm().BackupRecord(r);
    ASSERT_EQ(res.Outcome, TBackupOutcome::Inserted) << res.Error.toStdString();
    EXPECT_TRUE(res.VoiceFileCopied);
    EXPECT_EQ(Read(BackupFile(r.ShortDir, r.VoiceFileName)), kVoice);
    EXPECT_EQ(Read(source), kVoice);
    const auto rows = BackupRows(
        "Caller, Called, voiceFileName, IOFlag, Deleted, ThirdUser, startTime, connectTime, "
        "DivertSource, DivertTarget, DurationTime, RecordID, shortDir");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (QStringList{r.Caller, "8001", r.VoiceFileName, "1", "0", "",
                                    "2024-01-05 09:30:15", "2024-01-05 09:31:30", "8002",
                                    QStringLiteral("转接"), "75", "17", "20240105"}));
    EXPECT_TRUE(db_.Dm().BackupRecordExists(r).Value);
    TBackupRecord other = r;
    other.RecordID = 18;
    EXPECT_FALSE(db_.Dm().BackupRecordExists(other).Value);
}

// A second backup of the same call inserts nothing; a copy missing from the backup folder is made
// again, so that the caller may delete the source.
TEST_F(BackupRecordTest, SecondBackupOfTheSameCallIsAlreadyThere) {
    const TBackupRecord r = Record(5);
    PutSourceFile(r);
    ASSERT_EQ(db_.Dm().BackupRecord(r).Outcome, TBackupOutcome::Inserted);
    const TBackupResult again = db_.Dm().BackupRecord(r);
    EXPECT_EQ(again.Outcome, TBackupOutcome::AlreadyThere);
    EXPECT_TRUE(again.VoiceFileCopied);
    ASSERT_TRUE(QFile::remove(BackupFile(r.ShortDir, r.VoiceFileName)));
    const TBackupResult restored = db_.Dm().BackupRecord(r);
    EXPECT_EQ(restored.Outcome, TBackupOutcome::AlreadyThere);
    EXPECT_TRUE(restored.VoiceFileCopied);
    EXPECT_EQ(BackupRows().size(), 1u);
    EXPECT_EQ(Read(BackupFile(r.ShortDir, r.VoiceFileName)), kVoice);
}

// A new main database counts its IDs from 1 again: a call with an ID the backup knows from
// another call is a new call and is backed up.
TEST_F(BackupRecordTest, SameIdOfAnotherCallIsBackedUp) {
    const TBackupRecord first = Record(1, QStringLiteral("20240105"), QStringLiteral("a.wav"));
    PutSourceFile(first);
    ASSERT_EQ(db_.Dm().BackupRecord(first).Outcome, TBackupOutcome::Inserted);
    TBackupRecord second = Record(1, QStringLiteral("20250301"), QStringLiteral("b.wav"));
    second.StartTime = QDateTime(QDate(2025, 3, 1), QTime(8, 0, 0));
    PutSourceFile(second);
    EXPECT_EQ(db_.Dm().BackupRecord(second).Outcome, TBackupOutcome::Inserted);
    EXPECT_EQ(BackupRows("RecordID, voiceFileName"),
              (std::vector<QStringList>{{"1", "a.wav"}, {"1", "b.wav"}}));
    EXPECT_EQ(Read(BackupFile(second.ShortDir, second.VoiceFileName)), kVoice);
}

// A copy that does not read back as the source is removed and nothing is inserted.
TEST_F(BackupRecordTest, CopyThatReadsBackDifferentFails) {
    const TBackupRecord r = Record(6);
    const QString source = PutSourceFile(r);
    TCopyFileSystem files;
    files.BeforeReadBack = [](const QString& written) {
        QFile f(written);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.write("X");
    };
    db_.Dm().SetCopyFileSystemForTest(files);
    const TBackupResult res = db_.Dm().BackupRecord(r);
    EXPECT_EQ(res.Outcome, TBackupOutcome::Failed);
    EXPECT_TRUE(res.Error.contains(QStringLiteral("read back different")))
        << res.Error.toStdString();
    EXPECT_TRUE(BackupRows().empty());
    EXPECT_FALSE(QFileInfo::exists(BackupFile(r.ShortDir, r.VoiceFileName)));
    EXPECT_EQ(Read(source), kVoice);
}

// A disk that fails under the copy (a full disk on a write, an I/O error on a flush of the new day
// folder into its parent, of the copy or of its folder, a rename refused): the call is not backed
// up, nothing of the copy stays (nor the new day folder whose flush failed, so the next try flushes
// it anew), the source is whole, and the error names the step (its cause without the file, so that
// many calls failing alike count under one cause). The step must really be taken: a copy that
// skipped a flush would come out Inserted here. Each case puts its call in a day folder of its own.
TEST_F(BackupRecordTest, DiskFaultsUnderTheCopyFailTheBackup) {
    enum Step { kWrite, kNewFolder, kCopyFlush, kRename, kFolderFlush };
    struct Case {
        const char* what;
        Step fault;
        const char* step;  // how the error begins
        int err;
    };
    const Case cases[] = {{"write", kWrite, "write", ENOSPC},
                          {"flush of the new day folder", kNewFolder, "flush folder of", EIO},
                          {"flush of the copy", kCopyFlush, "flush", EIO},
                          {"rename", kRename, "rename to", EROFS},
                          {"flush of the copy's folder", kFolderFlush, "flush folder of", EIO}};
    const QString backupVoice = db_.Dm().BackupDir() + QStringLiteral("voiceFile");
    ASSERT_TRUE(QDir().mkpath(backupVoice));
    struct stat voiceFolder {};
    ASSERT_EQ(::stat(QFile::encodeName(backupVoice).constData(), &voiceFolder), 0);
    qint32 id = 20;
    qint32 unflushedId = 0;  // the call whose new day folder could not be flushed
    int newFolderFlushes = 0;
    TCopyFileSystem files;
    const Case* now = nullptr;
    int hits = 0;
    const auto fault = [&](Step step) {
        if (!now || step != now->fault) return false;
        ++hits;
        errno = now->err;
        return true;
    };
    files.Write = [&](int fd, const char* data, size_t n) -> long {
        return fault(kWrite) ? -1 : ::write(fd, data, n);
    };
    files.Sync = [&](int fd) {
        // What is flushed: the copy (a file), the backup's voiceFile folder (the parent of a new
        // day folder) or the day folder (the copy's folder).
        struct stat st {};
        if (::fstat(fd, &st) != 0) return -1;
        Step step = kCopyFlush;
        if (S_ISDIR(st.st_mode)) step = st.st_ino == voiceFolder.st_ino ? kNewFolder : kFolderFlush;
        if (step == kNewFolder) ++newFolderFlushes;
        return fault(step) ? -1 : ::fsync(fd);
    };
    files.Rename = [&](const char* from, const char* to) {
        return fault(kRename) ? -1 : ::rename(from, to);
    };
    db_.Dm().SetCopyFileSystemForTest(files);
    const auto record = [&] {
        return Record(id, QStringLiteral("202401%1").arg(id), QStringLiteral("call%1.wav").arg(id));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++id;
        now = &c;
        hits = 0;
        newFolderFlushes = 0;
        const TBackupRecord r = record();
        const QString source = PutSourceFile(r);
        const TBackupResult res = db_.Dm().BackupRecord(r);
        EXPECT_EQ(hits, 1);
        EXPECT_EQ(newFolderFlushes, 1);
        EXPECT_EQ(res.Outcome, TBackupOutcome::Failed);
        const QString reason = QString::fromLocal8Bit(std::strerror(c.err));
        EXPECT_TRUE(res.Error.startsWith(QLatin1String(c.step))) << res.Error.toStdString();
        EXPECT_EQ(res.Cause, QStringLiteral("%1: %2").arg(QLatin1String(c.step), reason));
        EXPECT_TRUE(BackupRows().empty());
        const QString copy = BackupFile(r.ShortDir, r.VoiceFileName);
        EXPECT_FALSE(QFileInfo::exists(copy));
        EXPECT_FALSE(QFileInfo::exists(copy + QStringLiteral(".part")));
        EXPECT_EQ(QFileInfo::exists(backupVoice + '/' + r.ShortDir), c.fault != kNewFolder);
        if (c.fault == kNewFolder) unflushedId = id;
        EXPECT_EQ(Read(source), kVoice);
    }
    // The disk works again: the call whose new day folder could not be flushed goes through, its
    // folder made and flushed anew; a second call into that folder flushes it no more.
    now = nullptr;
    newFolderFlushes = 0;
    id = unflushedId;
    const TBackupRecord again = record();
    EXPECT_EQ(db_.Dm().BackupRecord(again).Outcome, TBackupOutcome::Inserted);
    EXPECT_EQ(newFolderFlushes, 1);
    const TBackupRecord sameDay = Record(40, again.ShortDir, QStringLiteral("call40.wav"));
    PutSourceFile(sameDay);
    EXPECT_EQ(db_.Dm().BackupRecord(sameDay).Outcome, TBackupOutcome::Inserted);
    EXPECT_EQ(newFolderFlushes, 1);
    EXPECT_EQ(BackupRows().size(), 2u);
}

// The copy made for a row whose insert then failed does not stay behind.
TEST_F(BackupRecordTest, FailedInsertRemovesItsCopy) {
    ASSERT_TRUE(RunSql(db_.Dm().BackupConnection().Db(),
                       QStringLiteral("create trigger full before insert on Record_Table begin "
                                      "select raise(fail, 'disk full'); end"))
                    .Ok());
    const TBackupRecord r = Record(7);
    const QString source = PutSourceFile(r);
    const TBackupResult res = db_.Dm().BackupRecord(r);
    EXPECT_EQ(res.Outcome, TBackupOutcome::Failed);
    EXPECT_FALSE(QFileInfo::exists(BackupFile(r.ShortDir, r.VoiceFileName)));
    EXPECT_EQ(Read(source), kVoice);
}

// A file in the backup folder that another backup row names is never replaced.
TEST_F(BackupRecordTest, BackedUpRecordingOfTheSameNameIsNeverReplaced) {
    const TBackupRecord first = Record(1);
    PutSourceFile(first);
    ASSERT_EQ(db_.Dm().BackupRecord(first).Outcome, TBackupOutcome::Inserted);
    TBackupRecord second = Record(2);  // same day folder and name, another call
    second.StartTime = second.StartTime.addSecs(3600);
    QFile f(PutSourceFile(second));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("another call");
    f.close();
    EXPECT_EQ(db_.Dm().BackupRecord(second).Outcome, TBackupOutcome::Failed);
    EXPECT_EQ(Read(BackupFile(first.ShortDir, first.VoiceFileName)), kVoice);
    EXPECT_EQ(BackupRows().size(), 1u);
}

// A call that was never recorded, or whose file is gone, still has its row backed up.
TEST_F(BackupRecordTest, RowWithoutVoiceFileIsInserted) {
    for (const auto& [id, name] :
         {std::pair{1, QString()}, std::pair{2, QStringLiteral("gone.wav")}}) {
        const TBackupResult res =
            db_.Dm().BackupRecord(Record(id, QStringLiteral("20240105"), name));
        EXPECT_EQ(res.Outcome, TBackupOutcome::Inserted) << id;
        EXPECT_FALSE(res.VoiceFileCopied) << id;
    }
    EXPECT_EQ(BackupRows().size(), 2u);
}

// Stored names never lead the copy out of the voice folders: such a row fails and is not inserted.
TEST_F(BackupRecordTest, UnsafeNamesFailWithoutInserting) {
    struct Case {
        const char* shortDir;
        const char* name;
    };
    qint32 id = 100;
    for (const Case c :
         {Case{"../../x", "a.wav"}, Case{"2024010", "a.wav"},
          Case{"20240105", "../../../Database/Notes_DB.db"}, Case{"20240105", "sub/a.wav"},
          Case{"20240105", ".."}, Case{"20240105", "a\\..\\b.wav"}}) {
        const TBackupResult res = db_.Dm().BackupRecord(
            Record(++id, QString::fromLatin1(c.shortDir), QString::fromLatin1(c.name)));
        EXPECT_EQ(res.Outcome, TBackupOutcome::Refused) << c.shortDir << " " << c.name;
        EXPECT_FALSE(res.Error.isEmpty());
    }
    EXPECT_TRUE(BackupRows().empty());
}

// When the copy cannot be made, the row stays out of the backup, so the next pass tries again and
// the source is never deleted on the strength of a failed copy.
TEST_F(BackupRecordTest, FailedCopyLeavesNoRow) {
    const TBackupRecord r = Record(9);
    const QString source = PutSourceFile(r);
    // A plain file where the backup's voice folder belongs makes the folder impossible to create.
    QFile blocker(db_.Dm().BackupDir() + QStringLiteral("voiceFile"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const TBackupResult res = db_.Dm().BackupRecord(r);
    EXPECT_EQ(res.Outcome, TBackupOutcome::Failed);
    EXPECT_TRUE(res.Error.startsWith(QStringLiteral("cannot create folder")))
        << res.Error.toStdString();
    EXPECT_TRUE(BackupRows().empty());
    EXPECT_EQ(Read(source), kVoice);
    EXPECT_TRUE(log_.Contains(QStringLiteral("Backup of record 9 failed")));

    ASSERT_TRUE(QFile::remove(blocker.fileName()));
    EXPECT_EQ(db_.Dm().BackupRecord(r).Outcome, TBackupOutcome::Inserted);
    EXPECT_EQ(Read(BackupFile(r.ShortDir, r.VoiceFileName)), kVoice);
}

// An older copy in the backup folder is replaced by the current file.
TEST_F(BackupRecordTest, CopyReplacesAnOlderBackupFile) {
    const TBackupRecord r = Record(3);
    PutSourceFile(r);
    QDir().mkpath(db_.Dm().BackupDir() + QStringLiteral("voiceFile/") + r.ShortDir);
    QFile old(BackupFile(r.ShortDir, r.VoiceFileName));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("stale");
    old.close();
    ASSERT_EQ(db_.Dm().BackupRecord(r).Outcome, TBackupOutcome::Inserted);
    EXPECT_EQ(Read(BackupFile(r.ShortDir, r.VoiceFileName)), kVoice);
    EXPECT_FALSE(
        QFileInfo::exists(BackupFile(r.ShortDir, r.VoiceFileName) + QStringLiteral(".part")));
}

// Rows from before the day folders hold a full path: a file inside the main voice tree is copied
// to its place relative to the voice folder, and the backup row names that copy; two files of one
// name in different folders keep a copy each; a path elsewhere is refused.
TEST_F(BackupRecordTest, RowsWithAFullPath) {
    const QString oldRoot = db_.Dm().DBDir() + QStringLiteral("voiceFile/");
    const QString backupRoot = db_.Dm().BackupDir() + QStringLiteral("voiceFile/");
    for (const char* folder : {"old1", "old2"}) {
        const QString path = oldRoot + folder + QStringLiteral("/same.wav");
        ASSERT_TRUE(QDir().mkpath(oldRoot + folder));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kVoice + folder);
    }
    for (int id : {1, 2}) {
        const QString source = oldRoot + QStringLiteral("old%1/same.wav").arg(id);
        const TBackupResult res = db_.Dm().BackupRecord(Record(id, QString(), source));
        ASSERT_EQ(res.Outcome, TBackupOutcome::Inserted) << res.Error.toStdString();
        EXPECT_TRUE(res.VoiceFileCopied);
        // Backed up again: the same row is found, no second one.
        EXPECT_EQ(db_.Dm().BackupRecord(Record(id, QString(), source)).Outcome,
                  TBackupOutcome::AlreadyThere);
    }
    EXPECT_EQ(Read(backupRoot + QStringLiteral("old1/same.wav")), kVoice + "old1");
    EXPECT_EQ(Read(backupRoot + QStringLiteral("old2/same.wav")), kVoice + "old2");
    EXPECT_FALSE(QFileInfo::exists(backupRoot + QStringLiteral("same.wav")));
    EXPECT_EQ(BackupRows("RecordID, voiceFileName, shortDir"),
              (std::vector<QStringList>{
                  {"1", QDir::cleanPath(backupRoot + QStringLiteral("old1/same.wav")), ""},
                  {"2", QDir::cleanPath(backupRoot + QStringLiteral("old2/same.wav")), ""}}));

    const QString outside = db_.FilePath(QStringLiteral("secret.txt"));
    QFile f(outside);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_EQ(db_.Dm().BackupRecord(Record(3, QString(), outside)).Outcome,
              TBackupOutcome::Refused);
    EXPECT_EQ(BackupRows().size(), 2u);
}

TEST_F(BackupRecordTest, UnreachableBackupDatabaseFails) {
    ASSERT_TRUE(
        RunSql(db_.Dm().BackupConnection().Db(), QStringLiteral("drop table Record_Table")).Ok());
    const TBackupRecord r = Record(4);
    PutSourceFile(r);
    const TBackupResult res = db_.Dm().BackupRecord(r);
    EXPECT_EQ(res.Outcome, TBackupOutcome::Failed);
    EXPECT_FALSE(res.Error.isEmpty());
}

// The test whether the backup holds the call already cannot be made (the engine fails it): the
// call is not copied or inserted, as it might be there already.
TEST_F(BackupRecordTest, FailedExistenceTestInsertsNothing) {
    const TBackupRecord r = Record(11);
    const QString source = PutSourceFile(r);
    EngineSeam seam;
    seam.Watch(db_.Dm().BackupConnection().Db());
    seam.FailAt(1);
    const TBackupResult res = db_.Dm().BackupRecord(r);
    EXPECT_TRUE(seam.Failed());
    EXPECT_EQ(res.Outcome, TBackupOutcome::Failed);
    EXPECT_TRUE(BackupRows().empty());
    EXPECT_FALSE(QFileInfo::exists(BackupFile(r.ShortDir, r.VoiceFileName)));
    EXPECT_EQ(Read(source), kVoice);
}

// A backup folder on the main database's own folders (directly or through a link) copies nothing:
// each copy would land on its original.
TEST(BackupFolderConflictTest, BackupInsideTheMainFoldersIsRefused) {
    QTemporaryDir dir;
    const QString root = dir.path();
    const QString main = root + QStringLiteral("/Database/Notes_DB.db");
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Database/voiceFile/20240105")));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/BackupDB")));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/Database"), root + QStringLiteral("/alias")));
    struct Case {
        const char* backup;
        bool refused;
    };
    for (const Case c :
         {Case{"/Database/RecordBak_DB.db", true}, Case{"/Database/Notes_DB.db", true},
          Case{"/alias/RecordBak_DB.db", true}, Case{"/Database/voiceFile/RecordBak_DB.db", true},
          Case{"/Database/voiceFile/20240105/bak/RecordBak_DB.db", true},
          Case{"/BackupDB/RecordBak_DB.db", false}, Case{"/RecordBak_DB.db", false}}) {
        const QString reason = BackupFolderConflict(main, root + QString::fromLatin1(c.backup));
        EXPECT_EQ(!reason.isEmpty(), c.refused) << c.backup << " " << reason.toStdString();
    }
}

}  // namespace
