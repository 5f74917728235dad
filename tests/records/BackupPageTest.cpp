// The backup page offscreen: its controls show the settings' window values and write changes back.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QWidget>

#include "core/HostParam.h"
#include "core/ui/RadioGroup.h"
#include "platform/LogSink.h"
#include "platform/ScriptedPrompter.h"
#include "records/AutoBackup.h"
#include "records/ui/BackupPage.h"
#include "support/DbFixtures.h"

using namespace core;
using namespace platform;
using namespace records;

namespace {

TEST(BackupPageTest, ControlsFollowTheSettingsBothWays) {
    TUiSettings ui;
    ui.RadioGroup_BakeupFlag = 1;
    ui.DateTimePicker_BakeupTime = QTime(2, 30, 0);
    ui.SpinEdit_BakeupDays = 90;
    ui.RadioGroup_BakeupMode = 2;
    ui.Edit_BackupDB = QStringLiteral("/data/bak/RecordBak_DB.db");
    QTemporaryDir dir;
    QString chosen;
    NullLogSink log;
    QWidget page;
    ScriptedPrompter prompter;
    const QString mainDb = dir.path() + "/Database/Notes_DB.db";
    TBackupPage p(
        &page, ui, [&] { return chosen; }, mainDb, prompter, log);

    EXPECT_EQ(p.RadioGroup_BakeupFlag()->ItemIndex(), 1);
    EXPECT_EQ(p.DateTimePicker_BakeupTime()->time(), QTime(2, 30, 0));
    EXPECT_EQ(p.SpinEdit_BakeupDays()->value(), 90);
    EXPECT_EQ(p.RadioGroup_BakeupMode()->ItemIndex(), 2);
    EXPECT_EQ(p.Edit_BackupDB()->text(), "/data/bak/RecordBak_DB.db");

    p.RadioGroup_BakeupFlag()->SetItemIndex(0);
    p.RadioGroup_BakeupMode()->SetItemIndex(1);
    p.DateTimePicker_BakeupTime()->setTime(QTime(0, 0, 5));
    p.SpinEdit_BakeupDays()->setValue(-3);  // no limits, as the setting has none
    EXPECT_EQ(ui.RadioGroup_BakeupFlag, 0);
    EXPECT_EQ(ui.RadioGroup_BakeupMode, 1);
    EXPECT_EQ(ui.DateTimePicker_BakeupTime, QTime(0, 0, 5));
    EXPECT_EQ(ui.SpinEdit_BakeupDays, -3);

    // "..." cancelled: nothing changes; a folder: prepared and put into the edit.
    p.Button1()->click();
    EXPECT_EQ(ui.Edit_BackupDB, "/data/bak/RecordBak_DB.db");
    chosen = dir.path() + "/";
    p.Button1()->click();
    EXPECT_EQ(ui.Edit_BackupDB, dir.path() + "/RecordBak_DB.db");
    EXPECT_TRUE(QFileInfo(dir.path() + "/voiceFile").isDir());
    EXPECT_TRUE(prompter.Boxes().empty());

    // The main database's folder: refused with a warning, the edit keeps the last folder.
    chosen = dir.path() + "/Database/";
    p.Button1()->click();
    EXPECT_EQ(ui.Edit_BackupDB, dir.path() + "/RecordBak_DB.db");
    ASSERT_EQ(prompter.Boxes().size(), 1u);
    EXPECT_EQ(prompter.Boxes()[0].icon, BoxIcon::Warning);
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/Database/RecordBak_DB.db"));
}

// A backup database typed into the edit is checked when the editing ends, as the one named at
// start is: a path that is no usable backup database is refused with a warning naming why, and the
// edit shows the database in use again; a usable one is taken at once (the next pass uses it).
TEST(BackupPageTest, TypedBackupDatabaseIsCheckedAtOnce) {
    QTemporaryDir dir;
    const QString mainDb = dir.path() + "/Database/Notes_DB.db";
    NullLogSink log;
    const QString inUse = PrepareBackupFolder(dir.path() + "/bak1", mainDb, log).DbFile;
    const QString other = PrepareBackupFolder(dir.path() + "/bak2", mainDb, log).DbFile;
    ASSERT_FALSE(inUse.isEmpty());
    ASSERT_FALSE(other.isEmpty());
    QDir().mkpath(dir.path() + "/Database");
    QFile notADb(dir.path() + "/notadb.db");
    ASSERT_TRUE(notADb.open(QIODevice::WriteOnly));
    notADb.write("some other file, not a database");
    notADb.close();
    QFile inMain(dir.path() + "/Database/RecordBak_DB.db");
    ASSERT_TRUE(inMain.open(QIODevice::WriteOnly));
    inMain.close();

    TUiSettings ui;
    ui.Edit_BackupDB = inUse;
    QWidget page;
    ScriptedPrompter prompter;
    TBackupPage p(
        &page, ui, [] { return QString(); }, mainDb, prompter, log);
    struct Case {
        QString typed;
        const char* says;  // the warning's text begins so; empty: taken
    };
    const Case cases[] = {
        {dir.path() + "/unmounted/RecordBak_DB.db", kBackupDbMissingText},
        {"bak2/RecordBak_DB.db", kBackupDbMissingText},  // relative: of no known folder
        {"", kBackupDbMissingText},
        {dir.path() + "/Database/RecordBak_DB.db", kBackupFolderRefusedText},
        {dir.path() + "/notadb.db", kBackupDbUnusableText},
        {other, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        const QString before = ui.Edit_BackupDB;
        const size_t boxes = prompter.Boxes().size();
        p.Edit_BackupDB()->setText(c.typed);
        emit p.Edit_BackupDB()->editingFinished();
        if (*c.says) {
            ASSERT_EQ(prompter.Boxes().size(), boxes + 1);
            const QString text = prompter.Boxes().back().text;
            EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.says))) << text.toStdString();
            EXPECT_EQ(ui.Edit_BackupDB, before);
            EXPECT_EQ(p.Edit_BackupDB()->text(), before);
        } else {
            EXPECT_EQ(prompter.Boxes().size(), boxes);
            EXPECT_EQ(ui.Edit_BackupDB, c.typed);
        }
    }
    // A missing one is named in its warning.
    EXPECT_TRUE(prompter.Boxes()[0].text.endsWith(dir.path() + "/unmounted/RecordBak_DB.db"));

    // A backup database of an older layout is taken and brought up to date, as at start.
    const QString older = dir.path() + "/older/RecordBak_DB.db";
    QDir().mkpath(dir.path() + "/older");
    ExecOnFile(older, {"create table Record_Table (ID integer primary key, RecordID integer)"});
    p.Edit_BackupDB()->setText(older);
    emit p.Edit_BackupDB()->editingFinished();
    EXPECT_EQ(ui.Edit_BackupDB, older);
    TDbConnection db(QStringLiteral("older"));
    ASSERT_TRUE(db.Open(older, TDbConnection::Mode::ReadOnly).Ok());
    EXPECT_TRUE(RunSql(db.Db(), QStringLiteral("select shortDir from Record_Table")).Ok());
}

}  // namespace
