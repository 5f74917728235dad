// What the operator reads in the console's windows, as a real start-up makes them: every text
// Chinese, in each window and box of a session logged in against the simulated exchange; and on a
// 1024-pixel-wide screen the colour legend's captions and the task list's headers whole.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QTemporaryDir>

#include "ConsoleWindows.h"
#include "CoreStart.h"
#include "WithQtTranslations.h"
#include "console/ConsoleMsgs.h"
#include "console/ui/ConsolePanel.h"
#include "console/ui/ContactPage.h"
#include "console/ui/DialBox.h"
#include "console/ui/StatusLegend.h"
#include "console/ui/StatusPage.h"
#include "console/ui/TasksForm.h"
#include "core/DbConnection.h"
#include "core/SysDM.h"
#include "core/ui/MainForm.h"
#include "fakepbx/FakeConsolePbx.h"
#include "pbx/MsgHead.h"
#include "support/ShownTexts.h"

using namespace console;
using namespace core;

namespace {

constexpr int kScreenWidth = 1024;
constexpr int16_t kSession = 7;

void ReportPhone(fakepbx::FakeConsolePbx& pbx, uint8_t state, const QString& number) {
    pbx.SendBytes(pbx::FrameMessage(BuildPhoneState(kSession, {state, 0, number, "", 0, 0})));
}

// A session as an operator has it: logged in, an extension and a trunk on the status page, a call
// answered, a number dialled in a call, a task and a contact saved without a title or a name, and
// a task the database refuses. Then every console window and every box shown on the way is walked
// for words that are no Chinese.
TEST(ConsoleTextsTest, EveryConsoleWindowAndBoxSpeaksChinese) {
    WithQtTranslations qt;
    ASSERT_TRUE(qt.Loaded()) << "Qt's translations are not installed (qt6-translations-l10n)";
    QTemporaryDir home;
    fakepbx::FakeConsolePbx pbx;
    ASSERT_TRUE(pbx.Listen());
    pbx.SetLoginReply("1000", kSession);
    pbx.SetExtensionItems(
        {pbx::FrameMessage(BuildExtensionItem(kSession, {1, 0, 1, 1, "8001", "总机", 0, 1})),
         pbx::FrameMessage(BuildExtensionItem(kSession, {1, 1, 5, 1, "6100", "外线1", 0, 0}))});
    ASSERT_TRUE(WriteConsoleSettings(home.path(), pbx.Port(), true));
    CoreStart start(home.path());
    TMain_Form& form = *start.ctx.Modules.Core.Main_Form;
    TConsolePanel* panel = ConsoleOf(form);
    ASSERT_NE(panel, nullptr);
    form.show();
    ASSERT_TRUE(LogInFromTheLoginWindow(form, kSession));
    TStatusPage& page = panel->StatusPage();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return page.PanelWidget(1) != nullptr; }));
    TNetPhoneSysParam& state = panel->Console().state;
    ReportPhone(pbx, uint8_t(pbx::PhoneState::Ringing), "13912345678");
    ReportPhone(pbx, uint8_t(pbx::PhoneState::Connected), "13912345678");
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return state.PhoneState == uint8_t(pbx::PhoneState::Connected); }));
    panel->DialBox().Box()->setCurrentText(QStringLiteral("8005"));
    panel->DialBox().Dial();  // refused in a call, with a notice

    TTasksForm* tasks = TaskList();
    ASSERT_NE(tasks, nullptr);
    tasks->NewTask();
    tasks->EditForm()->Save();  // no title: a box
    tasks->EditForm()->reject();
    auto* contact = qobject_cast<TContactPage*>(panel->PageControl()->widget(0));
    ASSERT_NE(contact, nullptr);
    contact->Save();  // neither name nor number: a box
    QSqlDatabase& db = start.ctx.Modules.Core.Sys_DM->MainConnection().Db();
    ASSERT_TRUE(RunSql(db, QStringLiteral("drop table Task_Table")).Ok());
    TTaskType task;
    task.title = QStringLiteral("回电");
    EXPECT_FALSE(tasks->SaveTask(task, true));  // a database fault: a box

    QStringList foreign;
    // The console in the main window (its pages, the panels' menu, the status lines).
    foreign << testsupport::ForeignTexts(&form);
    // Each of the console's own windows, as it shows.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!QString::fromLatin1(w->metaObject()->className())
                 .startsWith(QLatin1String("console::")))
            continue;
        const bool wasShown = w->isVisible();
        w->show();
        QApplication::processEvents();
        foreign << testsupport::ForeignTexts(w);
        if (!wasShown) w->hide();
    }
    foreign << testsupport::ForeignTextsOfBoxes(start.prompter);
    foreign.removeAll(QString());
    EXPECT_TRUE(foreign.isEmpty()) << foreign.join(QLatin1Char('\n')).toStdString();
}

// The texts of `labels` that do not fit the width their label has.
QStringList CutLabels(const QList<QLabel*>& labels) {
    QStringList cut;
    for (const QLabel* l : labels) {
        const int needed = l->fontMetrics().horizontalAdvance(l->text());
        if (l->contentsRect().width() < needed)
            cut << QStringLiteral("\"%1\" %2 < %3")
                       .arg(l->text())
                       .arg(l->contentsRect().width())
                       .arg(needed);
    }
    return cut;
}

TEST(ConsoleTextsTest, LegendCaptionsAreWholeAt1024Pixels) {
    QTemporaryDir home;
    CoreStart start(home.path());
    TMain_Form* main = start.ctx.Modules.Core.Main_Form.get();
    ASSERT_NE(main, nullptr);
    main->SetConsoleVisible(true);
    main->show();
    main->resize(kScreenWidth, main->height());
    QApplication::processEvents();
    EXPECT_LE(main->width(), kScreenWidth);
    auto* panel = main->ConsolePanel()->findChild<TConsolePanel*>();
    ASSERT_NE(panel, nullptr);
    auto* legend = panel->StatusPage().findChild<TStatusLegend*>();
    ASSERT_NE(legend, nullptr);
    const QList<QLabel*> captions = legend->findChildren<QLabel*>();
    ASSERT_EQ(captions.size(), 9);
    const QStringList cut = CutLabels(captions);
    EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
    // Every caption and its colour panel in view.
    for (QWidget* w : legend->findChildren<QWidget*>())
        EXPECT_LE(w->mapTo(main, QPoint(w->width(), 0)).x(), main->width())
            << w->objectName().toStdString();
}

TEST(ConsoleTextsTest, TaskListHeadersAreWholeAndNoneIsEmptyAt1024Pixels) {
    QTemporaryDir home;
    CoreStart start(home.path());
    TTasksForm* tasks = TaskList();
    ASSERT_NE(tasks, nullptr);
    const QDateTime now = QDateTime::currentDateTime();
    const struct {
        const char* title;
        const char* contact;
        const char* context;
    } rows[] = {
        {"回电", "", ""},
        {"准备月度话务报表并发给各部门经理审阅", "远航贸易有限公司采购部陈明经理",
         "报表包括每条中继的话务量、未接来电和平均通话时长,上月的数字作对比,附上本月新增分机的"
         "号码和位置,月底前发出"},
    };
    for (const auto& r : rows) {
        TTaskType t;
        t.title = QString::fromUtf8(r.title);
        t.contacters = QString::fromUtf8(r.contact);
        t.context = QString::fromUtf8(r.context);
        t.createDatetime = now;
        t.lastDateTime = now.addDays(1);
        ASSERT_TRUE(tasks->SaveTask(t, true));
    }
    tasks->show();
    QApplication::processEvents();
    EXPECT_LE(tasks->frameGeometry().width(), kScreenWidth);
    QTableWidget* grid = tasks->Grid();
    EXPECT_EQ(grid->horizontalScrollBar()->maximum(), 0) << "the task list scrolls sideways";
    QHeaderView* header = grid->horizontalHeader();
    const int margins = 2 * grid->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    QStringList problems;
    for (int c = 0; c < grid->columnCount(); ++c) {
        if (header->isSectionHidden(c)) continue;
        const QString text =
            grid->horizontalHeaderItem(c) ? grid->horizontalHeaderItem(c)->text() : QString();
        if (text.trimmed().isEmpty()) {
            problems << QStringLiteral("column %1 shows an empty header").arg(c);
            continue;
        }
        const int needed = header->fontMetrics().horizontalAdvance(text) + margins;
        if (header->sectionSize(c) < needed)
            problems << QStringLiteral("\"%1\" %2 < %3")
                            .arg(text)
                            .arg(header->sectionSize(c))
                            .arg(needed);
        if (header->sectionViewportPosition(c) + header->sectionSize(c) > header->width())
            problems << QStringLiteral("\"%1\" out of view").arg(text);
    }
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
    tasks->hide();
}

}  // namespace
