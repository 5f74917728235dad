// What the operator reads in the console's windows on a 1024-pixel-wide screen, as a real
// start-up makes them: the colour legend's captions and the task list's headers are whole.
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
#include "console/ui/ConsolePanel.h"
#include "console/ui/StatusLegend.h"
#include "console/ui/StatusPage.h"
#include "console/ui/TasksForm.h"
#include "core/ui/MainForm.h"

using namespace console;
using namespace core;

namespace {

constexpr int kScreenWidth = 1024;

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
