// Every text the operator can read is Chinese: each window of a real start-up (the main window with
// all its pages, the settings window, the voice receiver, playback, login and account windows, the
// folder dialog) and each box shown on the way, with Qt's translations loaded as the program loads
// them. Numbers, addresses, paths and abbreviations such as IP, UDP, HTTP are no foreign words.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>

#include "CoreStart.h"
#include "WithQtTranslations.h"
#include "app/ServiceModules.h"
#include "core/ui/MainForm.h"
#include "core/ui/SysSetForm.h"
#include "platform/ui/QtTranslations.h"
#include "recording/ui/UDPMainForm.h"
#include "records/ui/AudioPlayForm.h"
#include "records/ui/FormAccount.h"
#include "records/ui/FormRecordLogin.h"
#include "support/ShownTexts.h"
#include "support/WaitUntil.h"

using namespace app;
using namespace core;
using testsupport::ForeignTexts;

namespace {

QString ForeignIn(QWidget* window, const QStringList& dataWidgets = {}) {
    window->show();
    QApplication::processEvents();
    const QString foreign = ForeignTexts(window, dataWidgets);
    window->hide();
    return foreign;
}

TEST(ScreenLanguageTest, EveryWindowOfTheStartAndEveryBoxSpeaksChinese) {
    WithQtTranslations qt;
    ASSERT_TRUE(qt.Loaded()) << "Qt's translations are not installed (qt6-translations-l10n)";
    QTemporaryDir home;
    CoreStart start(home.path());
    TCoreModules& core = start.ctx.Modules.Core;
    ASSERT_TRUE(core.Main_Form && core.sysset_Form && core.AudioPlay_Form && core.Form_Account &&
                core.Form_RecordLogin && start.ctx.Modules.Services.UDPMainForm);

    QStringList foreign;
    for (QWidget* w :
         std::initializer_list<QWidget*>{core.Main_Form.get(), core.sysset_Form.get(),
                                         core.AudioPlay_Form.get(), core.Form_RecordLogin.get()})
        foreign << ForeignIn(w);
    // The voice receiver names this machine.
    foreign << ForeignIn(start.ctx.Modules.Services.UDPMainForm.get(),
                         {QStringLiteral("HostName")});
    // The account list holds the accounts' names (the built-in "admin").
    foreign << ForeignIn(core.Form_Account.get(), {QStringLiteral("DBGrid_Users")});
    // The boxes of the operator's everyday steps: a refused exchange address and query port, the
    // question before closing (answered "no").
    QLineEdit* ip = core.Main_Form->LinkControls().Edit_RecordIP;
    ip->clear();
    emit ip->editingFinished();
    core.sysset_Form->findChild<QLineEdit*>(QStringLiteral("Edit_RecordRemotePort"))
        ->setText(QStringLiteral("七万"));
    core.sysset_Form->findChild<QPushButton*>(QStringLiteral("TeEffectButton3"))->click();
    start.prompter.Answer(BoxAnswer::No);
    core.Main_Form->close();
    EXPECT_GE(start.prompter.Boxes().size(), 3u);
    foreign << testsupport::ForeignTextsOfBoxes(start.prompter);
    foreign.removeAll(QString());
    EXPECT_TRUE(foreign.isEmpty()) << foreign.join(QLatin1Char('\n')).toStdString();
}

// The on-screen log shows what the recording link does in the operator's words, also when the
// exchange cannot be reached.
TEST(ScreenLanguageTest, TheOnScreenLogOfAFailedConnectSpeaksChinese) {
    QTemporaryDir home;
    QDir().mkpath(home.filePath(QStringLiteral("ini")));
    const uint16_t port = testsupport::FreePort(SOCK_STREAM);  // reserved, nobody listens
    ASSERT_NE(port, 0);
    {
        QFile f(home.filePath(QStringLiteral("ini/sys.ini")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const uint16_t queryPort = testsupport::FreePort(SOCK_STREAM);
        ASSERT_NE(queryPort, 0);
        f.write("[system]\r\nDebug=1\r\nRemotePort=" + QByteArray::number(queryPort) + "\r\n");
    }
    CoreStart start(home.path());
    TMain_Form* main = start.ctx.Modules.Core.Main_Form.get();
    ASSERT_NE(main, nullptr);
    main->LinkControls().Edit_RecordPort->setText(QString::number(port));
    main->ToggleRecordService();
    QPlainTextEdit* memo = main->LinkControls().Memo_TCPLog;
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        return memo->toPlainText().contains(QStringLiteral("连接被拒绝"));
    })) << memo->toPlainText().toStdString();
    main->ToggleRecordService();  // stops the retries
    EXPECT_EQ(ForeignIn(main), QString());
}

// The folder dialog of the settings and backup pages: Chinese, opened in the program folder.
TEST(ScreenLanguageTest, TheFolderDialogSpeaksChineseAndOpensInTheProgramFolder) {
    WithQtTranslations qt;
    ASSERT_TRUE(qt.Loaded());
    QTemporaryDir home;
    CoreStart start(home.path());
    TMain_Form* main = start.ctx.Modules.Core.Main_Form.get();
    ASSERT_NE(main, nullptr);
    QDir(start.paths.AppDir()).mkpath(QStringLiteral("Database"));
    const std::unique_ptr<QFileDialog> dialog = main->MakeFolderDialog();
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(),
              QDir(start.paths.AppDir()).canonicalPath());
    dialog->show();
    // The folder's entries are read by a thread of Qt's: the list is complete once it shows them.
    auto* model = dialog->findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return model->rowCount(model->index(start.paths.AppDir())) > 0; }));
    EXPECT_EQ(ForeignTexts(dialog.get()), QString());
}

}  // namespace
