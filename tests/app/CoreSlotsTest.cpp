// The core's start-up slots over a temporary program folder: what the windows show, how they are
// linked, and a database file applied in the settings window acting only from the next start.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <functional>

#include "AppTestApp.h"
#include "CoreStart.h"
#include "app/AppContext.h"
#include "app/CoreModules.h"
#include "app/StartupSequence.h"
#include "core/DiagnosticsLog.h"
#include "core/HostParamFiles.h"
#include "core/SysDM.h"
#include "core/ui/MainForm.h"
#include "core/ui/StatusLine.h"
#include "core/ui/SysSetForm.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/ScriptedPrompter.h"
#include "platform/SecretStore.h"
#include "records/AutoBackup.h"
#include "records/ui/FormAccount.h"
#include "records/ui/FormRecordLogin.h"
#include "support/FreePort.h"
#include "support/WaitUntil.h"

using namespace core;
using namespace records;

namespace {

template <class W>
W* Find(QWidget* parent, const char* name) {
    W* w = parent->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// The settings of a program folder whose backup database is `backupDb`, with the query service
// on a free port.
void WriteBackupDbSetting(const QString& home, const QString& backupDb) {
    QDir().mkpath(home + QStringLiteral("/ini"));
    const uint16_t port = testsupport::FreePort(SOCK_STREAM);
    ASSERT_NE(port, 0);
    QFile f(home + QStringLiteral("/ini/sys.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[system]\r\nRemotePort=" + QByteArray::number(port) +
            "\r\n[Backup]\r\nBackupDBFile=" + backupDb.toUtf8() + "\r\n");
}

QString ErrorLogText(const QString& home) {
    QFile f(home + QStringLiteral("/error.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Waits until the error log of the program folder `home` holds what `done` looks for (its lines
// are written by a thread of their own).
bool WaitForErrorLog(const QString& home, const std::function<bool(const QString&)>& done) {
    return testsupport::WaitUntil([&] { return done(ErrorLogText(home)); });
}
}  // namespace

TEST(CoreSlotsTest, CreatesTheCoreInOrderAndLinksTheWindows) {
    QTemporaryDir home;
    CoreStart start(home.path());
    EXPECT_TRUE(start.errors.isEmpty()) << start.errors.join('\n').toStdString();
    EXPECT_EQ(start.seq.Created(),
              (QStringList{"TMain_Form", "Tsysset_Form", "TSys_DM", "TLogin_Form", "TTasks_Form",
                           "TUDPMainForm", "TAudioPlay_Form", "TForm_RecordLogin", "TForm_Account",
                           "TDataModule_Server", "TForm_Log"}));
    TMain_Form* main = start.ctx.Modules.Core.Main_Form.get();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->windowTitle(), QStringLiteral("PBX录音系统 Ver:3.1.0 单机版"));
    EXPECT_TRUE(start.ctx.StartRecordService);
    EXPECT_TRUE(start.ctx.ExceptionLogger);
    // The record query page sits on the search tab and drives the record grid.
    Find<QPushButton>(main->SearchPage(), "Button_Search");
    EXPECT_NE(main->RecordGrid()->model(), nullptr);
    // The backup page shows the backup settings; the automatic backup waits for its time.
    Find<QWidget>(main->BackupPage(), "RadioGroup_BakeupFlag");
    ASSERT_NE(start.ctx.Modules.Core.AutoBackup, nullptr);
    EXPECT_FALSE(start.ctx.Modules.Core.AutoBackup->Running());
    // Nobody is logged in: the account button shows the login window first. Cancelled, or a wrong
    // password and then cancelled: nothing opens.
    TForm_RecordLogin* login = start.ctx.Modules.Core.Form_RecordLogin.get();
    QToolButton* accounts = main->findChild<QToolButton*>(QStringLiteral("TeSpeedButton8"));
    auto loginWith = [&](const QString& user, const QString& password, bool thenCancel) {
        QTimer::singleShot(0, login, [=] {
            ASSERT_TRUE(login->isVisible());
            login->ComboBox_UserName()->setEditText(user);
            login->MaskEdit_Password()->setText(password);
            login->Button_Login()->click();
            if (thenCancel) login->Button2()->click();
        });
        accounts->click();
    };
    const size_t boxes = start.prompter.Boxes().size();
    loginWith(QString(), QString(), true);
    EXPECT_EQ(start.prompter.Texts().back(), QStringLiteral("用户不存在或密码错误!"));
    EXPECT_EQ(start.prompter.Boxes().size(), boxes + 1);  // no refusal after a cancelled login
    EXPECT_FALSE(start.ctx.Modules.Core.Form_Account->isVisible());
    // The built-in administrator: the account window opens, and opens again without a login.
    loginWith(QStringLiteral("admin"), QStringLiteral("qelup"), false);
    EXPECT_EQ(login->LoginOK(), 1);
    EXPECT_EQ(login->UserID(), 1);
    EXPECT_TRUE(start.ctx.Modules.Core.Form_Account->isVisible());
    start.ctx.Modules.Core.Form_Account->hide();
    accounts->click();
    EXPECT_TRUE(start.ctx.Modules.Core.Form_Account->isVisible());
    start.ctx.Modules.Core.Form_Account->hide();

    // "设置" shows the settings window with the database file in effect.
    const QString dbFile = home.filePath(QStringLiteral("Database/Notes_DB.db"));
    main->findChild<QAction*>(QStringLiteral("N6"))->trigger();
    Tsysset_Form* settings = start.ctx.Modules.Core.sysset_Form.get();
    EXPECT_TRUE(settings->isVisible());
    EXPECT_EQ(Find<QLineEdit>(settings, "DBFile_TeEdit")->text(), dbFile);
    EXPECT_EQ(start.param.DBDir, home.filePath(QStringLiteral("Database/")));
}

TEST(CoreSlotsTest, DatabaseAppliedInSettingsActsFromTheNextStart) {
    QTemporaryDir home;
    const QString newFolder = home.filePath(QStringLiteral("elsewhere/"));
    ASSERT_TRUE(QDir().mkpath(newFolder));
    {
        CoreStart start(home.path());
        TMain_Form* main = start.ctx.Modules.Core.Main_Form.get();
        main->SetFolderChooser([&] { return newFolder; });
        Tsysset_Form* settings = start.ctx.Modules.Core.sysset_Form.get();
        Find<QPushButton>(settings, "Button1")->click();          // a new database folder
        Find<QPushButton>(settings, "TeEffectButton3")->click();  // apply

        EXPECT_EQ(start.param.DBFile, newFolder + QStringLiteral("Notes_DB.db"));
        // This run keeps its database and folder.
        EXPECT_EQ(start.param.DBDir, home.filePath(QStringLiteral("Database/")));
        EXPECT_EQ(start.ctx.Modules.Core.Sys_DM->DBDir(),
                  home.filePath(QStringLiteral("Database/")));

        main->close();  // headless default: yes; the settings are saved
        EXPECT_FALSE(main->isVisible());
    }
    CoreStart next(home.path());
    EXPECT_EQ(next.ctx.Modules.Core.Sys_DM->MainDbFile(),
              newFolder + QStringLiteral("Notes_DB.db"));
    EXPECT_EQ(next.param.DBDir, newFolder);
}

// A backup database set in the settings whose disk is not mounted: the program starts, keeps the
// setting, makes no backup database of its own, and says so in error.log and the status bar.
TEST(CoreSlotsTest, MissingBackupDatabaseIsReportedAtStartAndNotReplaced) {
    QTemporaryDir home;
    const QString missing = home.path() + QStringLiteral("/mnt/backupdisk/RecordBak_DB.db");
    ASSERT_NO_FATAL_FAILURE(WriteBackupDbSetting(home.path(), missing));
    CoreStart start(home.path());
    EXPECT_EQ(start.ctx.UiSettings.Edit_BackupDB, missing);
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_FALSE(QFileInfo::exists(home.path() + QStringLiteral("/BackupDB")));
    EXPECT_TRUE(WaitForErrorLog(home.path(), [&](const QString& text) {
        return text.contains(missing);
    })) << ErrorLogText(home.path()).toStdString();
    TMain_Form* main = start.ctx.Modules.Core.Main_Form.get();
    ASSERT_NE(main, nullptr);
    auto* state = Find<core::TStatusLine>(main, "Label_BackupState");
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->FullText().contains(missing)) << state->FullText().toStdString();
}

// The program's orderly stop ends the services; the core's windows stay until the modules go and
// may still act meanwhile (a queued click, a timer). The error log they write is still there: a
// failed record search and a backup pass that finds its database missing are still told in
// error.log.
TEST(CoreSlotsTest, CoreWritesTheErrorLogAfterTheServicesStopped) {
    QTemporaryDir home;
    const QString missing = home.path() + QStringLiteral("/mnt/backupdisk/RecordBak_DB.db");
    ASSERT_NO_FATAL_FAILURE(WriteBackupDbSetting(home.path(), missing));
    CoreStart start(home.path());
    ASSERT_TRUE(start.errors.isEmpty()) << start.errors.join('\n').toStdString();
    TCoreModules& core = start.ctx.Modules.Core;
    ASSERT_NE(core.RecordQuery, nullptr);
    ASSERT_NE(core.AutoBackup, nullptr);
    ASSERT_NE(start.ctx.Modules.ErrorLog, nullptr);  // the recording engine started

    start.ctx.Modules.Stop();  // as the end of the start-up order runs it

    // The record list's table is gone: the search (on the main connection) fails.
    QSqlQuery drop(core.Sys_DM->MainConnection().Db());
    ASSERT_TRUE(drop.exec(QStringLiteral("drop table Record_Table")))
        << drop.lastError().text().toStdString();
    TMain_Form* main = core.Main_Form.get();
    for (const char* box :
         {"CheckBox_StartTime", "CheckBox_StopTime", "CheckBox_Caller", "CheckBox_Called"})
        Find<QCheckBox>(main->SearchPage(), box)->setChecked(false);
    Find<QPushButton>(main->SearchPage(), "Button_Search")->click();
    // The day's backup pass finds its database missing, as it did at the start.
    QDateTime now = start.clock.Now();
    if (now.date().day() == start.param.LastBackupDay) now = now.addDays(1);
    EXPECT_TRUE(core.AutoBackup->StartPass(now));

    // At the start and now.
    EXPECT_TRUE(WaitForErrorLog(home.path(), [&](const QString& text) {
        return text.contains(QStringLiteral("录音记录查询失败")) && text.count(missing) == 2;
    })) << ErrorLogText(home.path()).toStdString();
}
