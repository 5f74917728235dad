// The backup page offscreen: its controls show the settings' window values and write changes back.
#include <gtest/gtest.h>

#include <QDir>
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
#include "records/ui/BackupPage.h"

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

}  // namespace
