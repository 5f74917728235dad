// The end asked from outside reaches every state: a box waiting for an answer is closed and no
// new one waits; Qt's own dialog texts are Chinese.
#include <gtest/gtest.h>
#include <signal.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>
#include <cstdlib>
#include <vector>

#include "AppTestApp.h"
#include "app/StartupSequence.h"
#include "app/TerminationSignals.h"
#include "platform/RecordingLogSink.h"
#include "platform/Termination.h"
#include "platform/ui/MessageBoxPrompter.h"
#include "platform/ui/ModalWindows.h"
#include "platform/ui/QtTranslations.h"

using namespace app;
using namespace platform;

namespace {

TEST(ModalWindows, EveryOpenModalWindowIsClosedInnermostFirst) {
    App();
    QDialog outer;
    outer.setModal(true);
    QMessageBox inner(QMessageBox::Question, "t", "?", QMessageBox::Yes | QMessageBox::No);
    int outerResult = -1;
    int innerResult = -1;
    int closed = -1;
    // The outer dialog opens the inner one; once both wait, everything is closed.
    QTimer::singleShot(0, &outer, [&] {
        QTimer::singleShot(0, &inner, [&] { closed = CloseModalWindows(); });
        innerResult = inner.exec();
    });
    outerResult = outer.exec();
    EXPECT_EQ(closed, 2);
    EXPECT_EQ(innerResult, QDialog::Rejected);
    EXPECT_EQ(outerResult, QDialog::Rejected);
    EXPECT_FALSE(outer.isVisible());
    EXPECT_FALSE(inner.isVisible());
    EXPECT_EQ(CloseModalWindows(), 0);  // nothing open: nothing to do
}

TEST(QtTranslations, StandardButtonsAndDialogsSpeakChinese) {
    App();
    QTranslator* t = InstallQtTranslations(App());
    ASSERT_NE(t, nullptr) << "Qt's translations are not installed (qt6-translations-l10n)";
    QMessageBox box(QMessageBox::Question, "t", "?", QMessageBox::Yes | QMessageBox::No);
    const QString yes = box.button(QMessageBox::Yes)->text();
    const QString no = box.button(QMessageBox::No)->text();
    QCoreApplication::removeTranslator(t);  // the other tests see Qt's own texts
    delete t;
    EXPECT_TRUE(yes.startsWith(QStringLiteral("是"))) << yes.toStdString();
    EXPECT_TRUE(no.startsWith(QStringLiteral("否"))) << no.toStdString();
}

// Started under nohup: the hang-up stays ignored; SIGTERM still reaches the program.
TEST(TerminationSignalsTest, ASignalIgnoredAtTheStartStaysIgnored) {
    App();
    ::signal(SIGHUP, SIG_IGN);
    std::vector<int> received;
    {
        TTerminationSignals termination([&](int s) { received.push_back(s); });
        ::raise(SIGHUP);
        QCoreApplication::processEvents();
        EXPECT_TRUE(received.empty());
        struct sigaction now {};
        ::sigaction(SIGHUP, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_IGN);
        struct sigaction term {};
        ::sigaction(SIGTERM, nullptr, &term);
        EXPECT_NE(term.sa_handler, SIG_IGN);
        EXPECT_NE(term.sa_handler, SIG_DFL);
    }
    struct sigaction after {};
    ::sigaction(SIGHUP, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);  // not turned into the default by the end either
    ::signal(SIGHUP, SIG_DFL);
}

// SIGTERM while the operator's box waits: the box closes with its default answer, the program is
// marked as ending (no later box waits), a start-up still running is kept from its event loop,
// and the main window's orderly close runs. Ends the process: 0 when all of that held.
[[noreturn]] void SignalDuringABox() {
    App();
    TStartupSequence startup;
    bool mainClosed = false;
    TTerminationSignals termination([&](int) { EndProgram(&startup, [&] { mainClosed = true; }); });
    RecordingLogSink log;
    TMessageBoxPrompter prompter(log, /*headless=*/false);
    // Sent once the box's own event loop runs, as an operator's kill would arrive.
    QTimer::singleShot(0, [] { ::raise(SIGTERM); });
    const BoxAnswer first =
        prompter.Ask("t", "确定要退出吗？", BoxIcon::Question, BoxButtons::YesNo, BoxAnswer::Yes);
    const bool noneOpen = QApplication::activeModalWidget() == nullptr;
    // A later box is not shown at all (it would wait for ever in this test).
    const BoxAnswer later =
        prompter.Ask("t", "second", BoxIcon::Warning, BoxButtons::YesNo, BoxAnswer::No);
    const bool ok = termination.Installed() && first == BoxAnswer::Yes && later == BoxAnswer::No &&
                    noneOpen && mainClosed && TerminationRequested() &&
                    startup.TerminateRequested();
    std::_Exit(ok ? 0 : 3);
}

// In a child process: the end cannot be undone.
TEST(TerminationDeathTest, SignalDuringAModalBoxEndsTheWaitAndEveryLaterOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(SignalDuringABox(), testing::ExitedWithCode(0), "");
}

}  // namespace
