// The console's workflows as the start-up wires them, without losing anything: a second contact
// after "新建", a found contact edited on the contact page, a call-log row shown as soon as it is
// stored, the tasks of an earlier run shown at the next start, deadline shades that follow the
// date, and a task delete that touches only a row the operator sees and has selected.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>

#include "ConsoleWindows.h"
#include "CoreStart.h"
#include "console/TaskStore.h"
#include "console/ui/CallLogPage.h"
#include "console/ui/ConsolePanel.h"
#include "console/ui/ContactPage.h"
#include "console/ui/ContactResultPage.h"
#include "console/ui/TasksForm.h"
#include "core/SysDM.h"
#include "core/ui/MainForm.h"
#include "platform/Clock.h"

using namespace console;
using namespace platform;

namespace {

console::TConsolePanel* Panel(CoreStart& s) {
    return s.ctx.Modules.Core.Main_Form->ConsolePanel()->findChild<console::TConsolePanel*>();
}

TEST(ConsoleWorkflowsTest, ContactsAreNeverOverwrittenAndFoundOnesOpenForEditing) {
    QTemporaryDir home;
    CoreStart start(home.path());
    QTabWidget* tabs = Panel(start)->PageControl();
    auto* contact = qobject_cast<TContactPage*>(tabs->widget(0));
    ASSERT_NE(contact, nullptr);
    contact->Field("Name")->setText(QStringLiteral("张三"));
    contact->findChild<QPushButton*>("LMDButton26")->click();
    contact->findChild<QPushButton*>("NewContact_Button")->click();
    EXPECT_TRUE(contact->Field("Name")->text().isEmpty());
    contact->Field("Name")->setText(QStringLiteral("张四"));
    contact->findChild<QPushButton*>("LMDButton26")->click();

    // Both are stored; a search finds them and the second opens on the contact page.
    emit TaskList()->EditForm()->ContactLookupRequested(QStringLiteral("张"));
    auto* results = qobject_cast<TContactResultPage*>(tabs->currentWidget());
    ASSERT_NE(results, nullptr);
    ASSERT_EQ(results->Table()->rowCount(), 2);
    results->Next();
    results->EditCurrent();
    EXPECT_EQ(tabs->currentWidget(), contact);
    EXPECT_EQ(contact->Field("Name")->text(), QStringLiteral("张四"));
    contact->Field("phone1")->setText(QStringLiteral("8004"));
    contact->findChild<QPushButton*>("LMDButton26")->click();
    emit TaskList()->EditForm()->ContactLookupRequested(QStringLiteral("张"));
    ASSERT_EQ(results->Table()->rowCount(), 2);
    EXPECT_EQ(results->Table()->item(0, 0)->text(), QStringLiteral("张三"));
    EXPECT_EQ(results->Table()->item(1, 2)->text(), QStringLiteral("8004"));
}

TEST(ConsoleWorkflowsTest, CallLogRowShowsAtOnce) {
    QTemporaryDir home;
    CoreStart start(home.path());
    auto* page = Panel(start)->findChild<TCallLogPage*>();
    ASSERT_NE(page, nullptr);
    // The phone-state handling writes through the console's call-log sink.
    Panel(start)->Console().dispatcher.Dispatch([] {
        QByteArray m(66, '\0');
        m[6] = 17;   // own phone state
        m[10] = 66;  // len
        m[12] = 2;   // ringing
        m.replace(17, 4, "6001");
        return m;
    }());
    QByteArray idle(66, '\0');
    idle[6] = 17;
    idle[10] = 66;
    idle[12] = 1;
    Panel(start)->Console().dispatcher.Dispatch(idle);
    ASSERT_EQ(page->List(TCallLogPage::kMissed)->count(), 1);
    EXPECT_TRUE(
        page->List(TCallLogPage::kMissed)->item(0)->text().endsWith(QStringLiteral("6001")));
}

TEST(ConsoleWorkflowsTest, TasksOfAnEarlierRunAreShownAndOnlyASelectedShownRowIsDeleted) {
    QTemporaryDir home;
    {
        CoreStart first(home.path());
        TTasksForm* tasks = TaskList();
        ASSERT_NE(tasks, nullptr);
        const QDateTime now = QDateTime::currentDateTime();
        TTaskType open;
        open.title = QStringLiteral("回电客户");
        open.lastDateTime = now.addDays(1);
        open.createDatetime = now;
        ASSERT_TRUE(tasks->SaveTask(open, true));
        TTaskType done = open;
        done.title = QStringLiteral("已结");
        done.status = 1;
        ASSERT_TRUE(tasks->SaveTask(done, true));
    }
    CoreStart second(home.path());
    TTasksForm* tasks = TaskList();
    ASSERT_NE(tasks, nullptr);
    ASSERT_EQ(tasks->Tasks().size(), 2u);
    QTableWidget* grid = tasks->Grid();
    // The open task's deadline is tomorrow: the "later" shade.
    int openRow = tasks->Tasks()[0].status == 0 ? 0 : 1;
    EXPECT_EQ(grid->item(openRow, 0)->background().color(), QColor(198, 213, 238));

    // The finished task is current but hidden by the filter: delete leaves it alone.
    const int doneRow = 1 - openRow;
    grid->selectRow(doneRow);
    tasks->SetFilter(TTasksForm::Filter::Open);
    ASSERT_TRUE(grid->isRowHidden(doneRow));
    second.prompter.Answer(BoxAnswer::Yes);
    tasks->DeleteCurrentTask();
    EXPECT_EQ(tasks->Tasks().size(), 2u);
    // A shown row that is current but not selected: nothing either.
    grid->setCurrentCell(openRow, 0, QItemSelectionModel::NoUpdate);
    grid->clearSelection();
    tasks->DeleteCurrentTask();
    EXPECT_EQ(tasks->Tasks().size(), 2u);
    grid->selectRow(openRow);
    tasks->DeleteCurrentTask();
    ASSERT_EQ(tasks->Tasks().size(), 1u);
    EXPECT_EQ(tasks->Tasks()[0].title, QStringLiteral("已结"));
}

}  // namespace
