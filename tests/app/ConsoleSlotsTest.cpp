// The console as the start-up places it in the main window: the contact book in its page control,
// the task editor's contact lookup, and the login window's exit ending the program unasked.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>

#include "ConsoleWindows.h"
#include "CoreStart.h"
#include "console/ui/ConsolePanel.h"
#include "console/ui/ContactPage.h"
#include "console/ui/ContactResultPage.h"
#include "console/ui/LoginForm.h"
#include "console/ui/TasksForm.h"
#include "core/MainShell.h"
#include "core/ui/MainForm.h"

using namespace console;
using namespace core;

namespace {

// Null when the task list window has not been made yet, so callers must check it; otherwise the
// task list's own edit form.
TTaskEditForm* TaskEditor() { return TaskList() ? TaskList()->EditForm() : nullptr; }

TEST(ConsoleSlotsTest, TaskLookupShowsTheContactBooksResultsAndLoginExitQuitsUnasked) {
    QTemporaryDir home;
    CoreStart start(home.path());
    TMain_Form* main = start.ctx.Modules.Core.Main_Form.get();
    // The panel is found as a child of the main window's console area, so a null here means the
    // start-up did not place it there.
    auto* panel = main->ConsolePanel()->findChild<console::TConsolePanel*>();
    ASSERT_NE(panel, nullptr);
    QTabWidget* tabs = panel->PageControl();
    QStringList shown;
    // Only visible tabs are gathered, so pages that exist but are hidden do not count against the
    // three expected captions.
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->isTabVisible(i)) shown << tabs->tabText(i);
    EXPECT_EQ(shown, (QStringList{QStringLiteral("基本信息"), QStringLiteral("分机状态"),
                                  QStringLiteral("通话记录")}));

    auto* contact = qobject_cast<TContactPage*>(tabs->widget(0));
    ASSERT_NE(contact, nullptr);
    contact->Field("Name")->setText(QStringLiteral("赵六"));
    contact->Save();
    TTaskEditForm* editor = TaskEditor();
    ASSERT_NE(editor, nullptr);
    // Emitting the editor's signal by hand tests the start-up's wiring: a search for "赵" should
    // switch the page control to a result page listing the one contact saved above.
    emit editor->ContactLookupRequested(QStringLiteral("赵"));
    auto* results = qobject_cast<TContactResultPage*>(tabs->currentWidget());
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(results->Table()->rowCount(), 1);

    main->show();
    auto* login = panel->findChild<console::TLoginForm*>();
    ASSERT_NE(login, nullptr);
    login->show();
    // The box count is taken just before the click, so the check below shows the exit asked
    // nothing, whatever boxes earlier steps raised.
    const auto boxesBefore = start.prompter.Texts().size();
    login->findChild<QPushButton*>(QStringLiteral("TeButton2"))->click();
    // The login window's exit button (TeButton2) should set the shell's quit-without-asking flag
    // to 1 and close the main window.
    EXPECT_EQ(start.ctx.Modules.Core.MainShell->QuitWithoutAsking(), 1);
    EXPECT_FALSE(main->isVisible());
    EXPECT_EQ(start.prompter.Texts().size(), boxesBefore);  // no "确定要退出吗？"
}

}  // namespace
