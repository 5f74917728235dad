// The settings window: apply against cancel, the port fallback, and a new database folder made
// with the database module's schema.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTemporaryDir>

#include "core/SettingsEditor.h"
#include "core/SysDM.h"
#include "core/ui/SysSetForm.h"
#include "platform/RecordingLogSink.h"
#include "platform/ScriptedPrompter.h"

using namespace core;
using namespace platform;

namespace {
// DBFile points into a Database folder that is never made. options sets the admin password and the
// lowest hash cost used when Button1 creates a new database.
struct SysSetFixture : ::testing::Test {
    SysSetFixture() {
        param.DBFile = dir.filePath(QStringLiteral("Database/Notes_DB.db"));
        param.RemotePort = 9001;
        param.HostIP = QStringLiteral("127.0.0.1");
        options.AppDir = dir.path() + QLatin1Char('/');
        options.DefaultAdminPassword = QStringLiteral("secret");
        options.PasswordCost = TPasswordHashCost::Minimum();
        // The form asks this callback for a folder. An empty chosenFolder is how the tests stand
        // for a cancelled dialog.
        form = std::make_unique<Tsysset_Form>(editor, [this] { return chosenFolder; });
        form->show();
    }
    // Looks a child up by objectName. A missing child records a failure, but null is still
    // returned to the caller.
    template <class W>
    W* Find(const char* name) {
        W* w = form->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Creates an empty file and returns its full path. The file is closed when the QFile leaves
    // scope.
    QString MakeFile(const QString& name) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return f.fileName();
    }

    QTemporaryDir dir;
    THostParam param;
    TUiSettings ui;
    ScriptedPrompter prompter;
    RecordingLogSink log;
    TSysDMOptions options;
    // The editor creates a new database through this callback, which Button1 uses for a folder
    // without one.
    TSettingsEditor editor{param, ui, prompter, log, [this](const QString& f) {
                               return CreateMainDatabase(f, options, log);
                           }};
    QString chosenFolder;
    std::unique_ptr<Tsysset_Form> form;
};
}  // namespace

TEST_F(SysSetFixture, OpensOnTheDatabasePageWithTheSettings) {
    auto* pages = Find<QTabWidget>("PageControl1");
    // The form opens on TabSheet2 with tabs 0 and 2 hidden.
    EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("TabSheet2"));
    EXPECT_FALSE(pages->isTabVisible(0));  // PBX page
    EXPECT_FALSE(pages->isTabVisible(2));  // ring page
    EXPECT_EQ(Find<QLineEdit>("DBFile_TeEdit")->text(), param.DBFile);
    EXPECT_EQ(Find<QLineEdit>("Edit_RecordRemotePort")->text(), QStringLiteral("9001"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("系统设置"));
}

TEST_F(SysSetFixture, ApplyWithAnExistingFileChangesTheStoredValuesOnly) {
    struct Case {
        const char* port;
        int expected;
    };
    // Surrounding spaces are accepted, so " 1 " gives 1, and 65535 is the top of the range.
    for (const Case c : {Case{"9100", 9100}, Case{" 1 ", 1}, Case{"65535", 65535}}) {
        const QString newDb = MakeFile(QStringLiteral("other.db"));
        // DBDir is set to a marker and a copy kept, to show that apply leaves the folder in use
        // alone.
        const QString dirBefore = param.DBDir = QStringLiteral("/started/with/");
        Find<QLineEdit>("DBFile_TeEdit")->setText(newDb);
        Find<QLineEdit>("Edit_RecordRemotePort")->setText(QString::fromLatin1(c.port));
        // Clearing the prompter makes only this apply's box count.
        prompter.Clear();

        Find<QPushButton>("TeEffectButton3")->click();

        EXPECT_EQ(param.DBFile, newDb);
        EXPECT_EQ(param.RemotePort, c.expected) << c.port;
        EXPECT_EQ(param.DBDir, dirBefore);  // the folder in use stays until the next start
        ASSERT_EQ(prompter.Texts().size(), 1u);
        EXPECT_EQ(prompter.Texts()[0], QStringLiteral("配置更改成功,下次重启程序生效!"));
        EXPECT_TRUE(form->isVisible());
    }
}

// A port the query service could never listen on is refused with a message, not replaced.
TEST_F(SysSetFixture, ApplyWithAPortThatIsNoPortChangesNothingAndSaysSo) {
    const QString newDb = MakeFile(QStringLiteral("other.db"));
    // Refused inputs are: out of range (0, 65536, 99999, -1), non-digits, empty, an inner space, a
    // leading plus and trailing letters. DBFile also stays unchanged although the file is valid,
    // so the apply changes nothing when the port is bad.
    for (const char* port : {"99999", "0", "65536", "-1", "abc", "", "90 01", "+80", "9001x"}) {
        const THostParam before = param;
        Find<QLineEdit>("DBFile_TeEdit")->setText(newDb);
        Find<QLineEdit>("Edit_RecordRemotePort")->setText(QString::fromLatin1(port));
        prompter.Clear();
        Find<QPushButton>("TeEffectButton3")->click();
        EXPECT_EQ(param.DBFile, before.DBFile) << port;
        EXPECT_EQ(param.RemotePort, before.RemotePort) << port;
        ASSERT_EQ(prompter.Boxes().size(), 1u) << port;
        EXPECT_EQ(prompter.Boxes()[0].icon, BoxIcon::Error);
        EXPECT_TRUE(prompter.Boxes()[0].text.contains(QStringLiteral("1 到 65535")))
            << prompter.Boxes()[0].text.toStdString();
        EXPECT_TRUE(form->isVisible());
    }
}

TEST_F(SysSetFixture, ApplyWithAMissingFileOrAFolderChangesNothing) {
    // A missing file, a folder and an empty path each give the database error. Port 7000 is valid,
    // so only the file is at fault.
    for (const QString& text :
         {dir.filePath(QStringLiteral("missing.db")), dir.path(), QString()}) {
        const THostParam before = param;
        Find<QLineEdit>("DBFile_TeEdit")->setText(text);
        Find<QLineEdit>("Edit_RecordRemotePort")->setText(QStringLiteral("7000"));
        prompter.Clear();
        Find<QPushButton>("TeEffectButton3")->click();
        EXPECT_EQ(param.DBFile, before.DBFile) << text.toStdString();
        EXPECT_EQ(param.RemotePort, before.RemotePort);
        ASSERT_EQ(prompter.Boxes().size(), 1u);
        EXPECT_EQ(prompter.Boxes()[0].text, QStringLiteral("数据库文件错误,请重新选择!"));
        EXPECT_EQ(prompter.Boxes()[0].icon, BoxIcon::Error);
    }
}

TEST_F(SysSetFixture, CancelClosesWithoutApplyingButKeepsTheCheckBoxForTheNextSave) {
    Find<QLineEdit>("DBFile_TeEdit")->setText(MakeFile(QStringLiteral("x.db")));
    Find<QCheckBox>("CheckBox_HideTelNos_Flag")->setChecked(true);
    const QString dbBefore = param.DBFile;

    Find<QPushButton>("TeEffectButton4")->click();

    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(param.DBFile, dbBefore);
    EXPECT_TRUE(prompter.Boxes().empty());
    // Cancel still stores the check box in ui, while the running param keeps its old value.
    EXPECT_TRUE(ui.CheckBox_HideTelNos_Flag);  // the save stores the box, applied or not
    EXPECT_FALSE(param.HideTelNos_Flag);       // the running value changes at the next start
}

TEST_F(SysSetFixture, PbxPageAppliesAtOnceAndShowingRefreshesIt) {
    // Whoever hears of the apply (the voice receiver) finds the new address already in effect.
    QStringList heard;
    // The handler reads param.HostIP, so the signal is shown to come after the new address is
    // stored.
    QObject::connect(form.get(), &Tsysset_Form::PbxApplied, [&] { heard << param.HostIP; });
    Find<QLineEdit>("HostIP_LMDEdit")->setText(QStringLiteral("192.0.2.9"));
    Find<QLineEdit>("OutNo_LMDEdit")->setText(QStringLiteral("8"));
    Find<QPushButton>("TeEffectButton1")->click();
    EXPECT_EQ(heard, QStringList{QStringLiteral("192.0.2.9")});
    EXPECT_EQ(param.HostIP, QStringLiteral("192.0.2.9"));
    EXPECT_EQ(param.OutNo, QStringLiteral("8"));
    EXPECT_FALSE(form->isVisible());

    // Changing param behind the form shows that show() reloads the fields from param.
    param.HostIP = QStringLiteral("198.51.100.1");  // the main window's close wrote another
    form->show();
    EXPECT_EQ(Find<QLineEdit>("HostIP_LMDEdit")->text(), QStringLiteral("198.51.100.1"));
}

// An exchange address that cannot work is refused as a bad port is: a box that names it, the
// window stays open, nothing changes.
TEST_F(SysSetFixture, PbxPageRefusesAnEmptyOrMalformedAddress) {
    param.HostIP = QStringLiteral("192.0.2.1");
    int applied = 0;
    QObject::connect(form.get(), &Tsysset_Form::PbxApplied, [&] { ++applied; });
    form->show();
    // Empty or blank input gives the "cannot be empty" box. Three octets, an octet of 300 or a
    // name give the "invalid" box quoting the typed text. startsWith allows the box to go on after
    // that.
    const struct {
        const char* typed;
        const char* box;
    } cases[] = {{"", "交换机IP地址不能为空"},
                 {"   ", "交换机IP地址不能为空"},
                 {"192.168.1", "交换机IP地址\"192.168.1\"无效"},
                 {"192.168.1.300", "交换机IP地址\"192.168.1.300\"无效"},
                 {"pbx", "交换机IP地址\"pbx\"无效"}};
    for (const auto& c : cases) {
        prompter.Clear();
        Find<QLineEdit>("HostIP_LMDEdit")->setText(QString::fromUtf8(c.typed));
        Find<QPushButton>("TeEffectButton1")->click();
        ASSERT_EQ(prompter.Boxes().size(), 1u) << c.typed;
        EXPECT_EQ(prompter.Boxes()[0].icon, BoxIcon::Error);
        EXPECT_TRUE(prompter.Boxes()[0].text.startsWith(QString::fromUtf8(c.box)))
            << prompter.Boxes()[0].text.toStdString();
        EXPECT_EQ(param.HostIP, QStringLiteral("192.0.2.1")) << c.typed;
        EXPECT_TRUE(form->isVisible()) << c.typed;
    }
    EXPECT_EQ(applied, 0);
}

TEST_F(SysSetFixture, NewDatabaseFolderGetsTheSchemaAndAVoiceFolder) {
    QDir(dir.path()).mkpath(QStringLiteral("new"));
    // The trailing slash lets the database file name be appended directly.
    chosenFolder = dir.filePath(QStringLiteral("new")) + QLatin1Char('/');

    Find<QPushButton>("Button1")->click();

    // Button1 names the file Notes_DB.db in the chosen folder and creates a voiceFile subfolder
    // there.
    const QString dbFile = chosenFolder + QStringLiteral("Notes_DB.db");
    EXPECT_EQ(Find<QLineEdit>("DBFile_TeEdit")->text(), dbFile);
    EXPECT_TRUE(QFileInfo(chosenFolder + QStringLiteral("voiceFile")).isDir());
    {
        // The connection sits in its own block, so it is closed before apply runs.
        TDbConnection db(QStringLiteral("check"));
        ASSERT_TRUE(db.Open(dbFile, TDbConnection::Mode::ReadOnly).Ok());
        QSqlQuery q(db.Db());
        ASSERT_TRUE(q.exec(QStringLiteral("select ID from Users_Table")));
        ASSERT_TRUE(q.next());
        // Users_Table holds exactly one row, ID 1, and Record_Table must exist for the count query
        // to succeed.
        EXPECT_EQ(q.value(0).toInt(), 1);  // the built-in account, as a start-up would make it
        EXPECT_FALSE(q.next());
        EXPECT_TRUE(q.exec(QStringLiteral("select count(*) from Record_Table")));
    }
    // Choosing a folder only fills the edit; param changes only on apply.
    EXPECT_EQ(param.DBFile, dir.filePath(QStringLiteral("Database/Notes_DB.db")));  // not applied

    // The path takes effect through apply.
    Find<QPushButton>("TeEffectButton3")->click();
    EXPECT_EQ(param.DBFile, dbFile);
}

TEST_F(SysSetFixture, FolderThatHoldsADatabaseKeepsItAndCancelChangesNothing) {
    QDir(dir.path()).mkpath(QStringLiteral("old"));
    // filePath with "old/" keeps the trailing slash that the concatenations below rely on.
    chosenFolder = dir.filePath(QStringLiteral("old/"));
    QFile existing(chosenFolder + QStringLiteral("Notes_DB.db"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("keep me");
    existing.close();

    // A folder that already holds Notes_DB.db keeps that file untouched and puts its path in the
    // edit.
    Find<QPushButton>("Button1")->click();
    EXPECT_EQ(Find<QLineEdit>("DBFile_TeEdit")->text(), existing.fileName());
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("keep me"));

    chosenFolder.clear();  // the dialog is cancelled
    // With the dialog cancelled, the edit keeps the path it had.
    Find<QPushButton>("Button1")->click();
    EXPECT_EQ(Find<QLineEdit>("DBFile_TeEdit")->text(), existing.fileName());
}
