// Voice-file paths and deletion of records with their files: only inside the voice-file folder.
#include <QFileInfo>

#include "RecordsFixture.h"
#include "platform/LogSink.h"
#include "platform/RecordingLogSink.h"
#include "records/CallRecordDeleter.h"
#include "records/StoredVoicePath.h"

using namespace platform;
using namespace records;

namespace {

using Kind = TStoredVoicePath::Kind;

// Adds only a log sink that discards lines; the database and the voice-file folder come from
// RecordsFixture.
class VoiceFileTest : public RecordsFixture {
  protected:
    NullLogSink log_;
};

// A day folder must be exactly eight digits, and the name must be a plain file name: no separator
// of either kind, and not ".", ".." or empty. An empty day folder means the row has no file,
// whatever the name.
TEST_F(VoiceFileTest, DeletionPathAcceptsOnlyDayFolderAndPlainName) {
    const QString root = VoiceRoot();
    QDir().mkpath(dir_.filePath("outside"));
    // A day folder that is a link out of the voice-file folder.
    QFile::link(dir_.filePath("outside"), root + "/20260102");
    struct Case {
        const char* shortDir;
        const char* name;
        Kind kind;
    };
    const std::vector<Case> cases = {
        {"20260101", "8001_13900001111.wav", Kind::Path},
        {"", "whatever.wav", Kind::NoFile},
        {"2026010", "a.wav", Kind::Refused},
        {"202601011", "a.wav", Kind::Refused},
        {"2026010a", "a.wav", Kind::Refused},
        {"..", "a.wav", Kind::Refused},
        {"20260101", "../../x.wav", Kind::Refused},
        {"20260101", "..", Kind::Refused},
        {"20260101", ".", Kind::Refused},
        {"20260101", "", Kind::Refused},
        {"20260101", "a\\..\\b.wav", Kind::Refused},
        {"20260101", "/etc/passwd", Kind::Refused},
        {"20260102", "a.wav", Kind::Refused},
    };
    for (const Case& c : cases) {
        const TStoredVoicePath p = DayFolderVoicePath(root, c.shortDir, c.name);
        EXPECT_EQ(p.kind, c.kind) << c.shortDir << " / " << c.name;
        if (c.kind == Kind::Path) {
            // An accepted path is the cleaned join of the root, the day folder and the name.
            EXPECT_EQ(p.path, QDir::cleanPath(root + "/20260101/" + c.name));
        }
    }
}

// With no day folder, the stored text is taken as a full path and accepted only when it lies
// inside the voice folder: the database file beside it, a ".." escape and a relative name are all
// refused, and an empty text means no file.
TEST_F(VoiceFileTest, PlaybackTakesAFullPathOnlyInsideTheVoiceFolder) {
    const QString inside = WriteVoiceFile("20260101", "old.wav", "x");
    EXPECT_EQ(RecordVoicePath(VoiceRoot(), "", inside).kind, Kind::Path);
    EXPECT_EQ(RecordVoicePath(VoiceRoot(), "", "").kind, Kind::NoFile);
    EXPECT_EQ(RecordVoicePath(VoiceRoot(), "", dir_.filePath("Notes_DB.db")).kind, Kind::Refused);
    EXPECT_EQ(RecordVoicePath(VoiceRoot(), "", VoiceRoot() + "/../Notes_DB.db").kind,
              Kind::Refused);
    EXPECT_EQ(RecordVoicePath(VoiceRoot(), "", "relative.wav").kind, Kind::Refused);
    // With a day folder, the same file is reached through the day-folder rules and gives the same
    // path.
    EXPECT_EQ(RecordVoicePath(VoiceRoot(), "20260101", "old.wav").path, inside);
    // A sibling folder whose name begins with the voice folder's name is outside it, whether
    // the file is there or not.
    QDir().mkpath(VoiceRoot() + "_old");
    QFile sibling(VoiceRoot() + "_old/x.wav");
    ASSERT_TRUE(sibling.open(QIODevice::WriteOnly));
    sibling.close();
    // One of these sibling paths exists on disk and one does not; both must be refused.
    for (const QString& path : {VoiceRoot() + "_old/x.wav", VoiceRoot() + "2/y.wav"})
        EXPECT_EQ(RecordVoicePath(VoiceRoot(), "", path).kind, Kind::Refused) << path.toStdString();
}

// Two rows share a day folder; deleting one must leave the other row and its file in place.
TEST_F(VoiceFileTest, DeleteRemovesTheRowAndItsFileAndNothingElse) {
    const QString file = WriteVoiceFile("20260101", "a.wav", "aaaa");
    const QString sibling = WriteVoiceFile("20260101", "b.wav", "bbbb");
    const qint64 id =
        Seed({"1", "2", "2026-01-01 00:00:00", "2026-01-01 00:00:10", 10, "20260101", "a.wav"});
    const qint64 other =
        Seed({"1", "2", "2026-01-01 00:00:00", "2026-01-01 00:00:10", 10, "20260101", "b.wav"});
    TCallRecordDeleter d(db_, VoiceRoot(), log_);
    const TDeleteResult r = d.DeleteCallRecord(id, "20260101", "a.wav");
    EXPECT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_FALSE(RowExists(id));
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_TRUE(RowExists(other));
    EXPECT_TRUE(QFileInfo::exists(sibling));
}

// A row whose file is already gone, or that names no file, still deletes with ok true.
TEST_F(VoiceFileTest, MissingFileOrNoFileNameDeletesTheRowOnly) {
    TCallRecordDeleter d(db_, VoiceRoot(), log_);
    const qint64 gone = Seed({"1", "2", QVariant(), QVariant(), 0, "20260101", "gone.wav"});
    EXPECT_TRUE(d.DeleteCallRecord(gone, "20260101", "gone.wav").ok);
    EXPECT_FALSE(RowExists(gone));
    const qint64 none = Seed({"1", "2", QVariant(), QVariant(), 0, "", ""});
    EXPECT_TRUE(d.DeleteCallRecord(none, "", "").ok);
    EXPECT_FALSE(RowExists(none));
}

// A row stored before day folders (a full path, no day folder) loses the file its playback plays
// when that lies inside the voice-file folder, and never one elsewhere: the operator's deletion
// and the backup's are one.
TEST_F(VoiceFileTest, OldStyleRowsLoseTheFileTheyPlayOnlyInsideTheVoiceFolder) {
    QFile outside(dir_.filePath("elsewhere.wav"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.close();
    TCallRecordDeleter d(db_, VoiceRoot(), log_);
    // "old1" is not a day-folder name, yet as a full path inside the voice folder its file is
    // still removed.
    const QString legacy = WriteVoiceFile("old1", "same.wav", "l");
    const QString inDayFolder = WriteVoiceFile("20260101", "legacy.wav", "l");
    const qint64 oldInDay = Seed({"1", "2", QVariant(), QVariant(), 0, "", inDayFolder});
    ASSERT_EQ(RecordVoicePath(VoiceRoot(), "", inDayFolder).path, inDayFolder);  // it plays
    EXPECT_TRUE(d.DeleteCallRecord(oldInDay, "", inDayFolder).ok);
    EXPECT_FALSE(RowExists(oldInDay));
    EXPECT_FALSE(QFileInfo::exists(inDayFolder));
    const qint64 old = Seed({"1", "2", QVariant(), QVariant(), 0, "", legacy});
    const qint64 far = Seed({"1", "2", QVariant(), QVariant(), 0, "", outside.fileName()});
    EXPECT_TRUE(d.DeleteCallRecord(old, "", legacy).ok);
    // The row goes and ok is true even though the file outside the voice folder is kept.
    EXPECT_TRUE(d.DeleteCallRecord(far, "", outside.fileName()).ok);
    EXPECT_FALSE(RowExists(old) || RowExists(far));
    EXPECT_FALSE(QFileInfo::exists(legacy));
    EXPECT_TRUE(QFileInfo::exists(outside.fileName()));
}

// A name that climbs out of the day folder still deletes the row, keeps the file it points at and
// logs one line containing "refused".
TEST_F(VoiceFileTest, CraftedNameOutsideTheFolderIsNeverTouched) {
    QFile victim(dir_.filePath("Notes_DB.keep"));
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.close();
    RecordingLogSink capture;
    TCallRecordDeleter d(db_, VoiceRoot(), capture);
    const qint64 id =
        Seed({"1", "2", QVariant(), QVariant(), 0, "20260101", "../../Notes_DB.keep"});
    EXPECT_TRUE(d.DeleteCallRecord(id, "20260101", "../../Notes_DB.keep").ok);
    EXPECT_TRUE(QFileInfo::exists(victim.fileName()));
    EXPECT_FALSE(RowExists(id));
    ASSERT_EQ(capture.Lines().size(), 1);
    EXPECT_TRUE(capture.Lines()[0].contains("refused"));
}

// When its file cannot be removed, the row stays and the error starts with "remove ".
TEST_F(VoiceFileTest, FileThatCannotBeRemovedKeepsItsRowAndIsReported) {
    // A directory where the file should be cannot be removed as a file.
    const QString blocked = VoiceRoot() + "/20260101/blocked.wav";
    ASSERT_TRUE(QDir().mkpath(blocked + "/inner"));
    const qint64 id = Seed({"1", "2", QVariant(), QVariant(), 0, "20260101", "blocked.wav"});
    TCallRecordDeleter d(db_, VoiceRoot(), log_);
    const TDeleteResult r = d.DeleteCallRecord(id, "20260101", "blocked.wav");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.startsWith("remove ")) << r.error.toStdString();
    EXPECT_TRUE(RowExists(id));
    EXPECT_TRUE(QFileInfo::exists(blocked));
}

// When the row cannot be deleted, here because the table is gone, the file stays; ID 1 is
// arbitrary since no table is left.
TEST_F(VoiceFileTest, DatabaseFailureKeepsTheFile) {
    const QString file = WriteVoiceFile("20260101", "a.wav", "aaaa");
    QSqlQuery(db_).exec("drop table Record_Table");
    TCallRecordDeleter d(db_, VoiceRoot(), log_);
    EXPECT_FALSE(d.DeleteCallRecord(1, "20260101", "a.wav").ok);
    EXPECT_TRUE(QFileInfo::exists(file));
}

}  // namespace
