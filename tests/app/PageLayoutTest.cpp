// Every page an operator can open is laid out so that each control gets at least its minimum
// size: the main window's pages, the settings window's pages, the playback, login and account
// windows, each rendered as a real start-up makes it.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>

#include "CoreStart.h"
#include "console/ui/ConsolePanel.h"
#include "console/ui/LoginForm.h"
#include "console/ui/TasksForm.h"
#include "core/ui/MainForm.h"
#include "core/ui/SysSetForm.h"
#include "records/ui/AudioPlayForm.h"
#include "records/ui/FormAccount.h"
#include "records/ui/FormRecordLogin.h"

using namespace app;
using namespace core;

namespace {

// The visible controls inside `top` that are smaller than their minimum size hint.
QStringList CrushedControls(QWidget* top, const QString& where) {
    QStringList crushed;
    for (QWidget* w : top->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(top) || w->isWindow()) continue;
        // Qt's own parts of a control (a spin box's edit, ...) are sized by the control; the
        // inside of a scroll area may be larger than what shows of it.
        QWidget* parent = w->parentWidget();
        if (w->objectName().startsWith(QLatin1String("qt_")) || qobject_cast<QComboBox*>(parent) ||
            qobject_cast<QAbstractSpinBox*>(parent) || qobject_cast<QAbstractScrollArea*>(parent))
            continue;
        // As a layout sees it: a size set on purpose (a narrow "..." button) counts.
        const QSize least =
            w->minimumSizeHint().boundedTo(w->maximumSize()).expandedTo(w->minimumSize());
        if (!least.isValid()) continue;
        if (w->width() < least.width() || w->height() < least.height())
            crushed << QStringLiteral("%1: %2 \"%3\" %4x%5 < %6x%7")
                           .arg(where, QString::fromLatin1(w->metaObject()->className()),
                                w->objectName())
                           .arg(w->width())
                           .arg(w->height())
                           .arg(least.width())
                           .arg(least.height());
    }
    return crushed;
}

// Shows each visible page of `tabs` inside `window` and collects what is crushed on it.
QStringList CrushedOnEachPage(QWidget* window, QTabWidget* tabs) {
    QStringList crushed;
    for (int i = 0; i < tabs->count(); ++i) {
        if (!tabs->isTabVisible(i)) continue;
        tabs->setCurrentIndex(i);
        QApplication::processEvents();
        crushed += CrushedControls(tabs->widget(i), tabs->tabText(i));
        crushed +=
            CrushedControls(window, window->objectName() + QLatin1Char('/') + tabs->tabText(i));
    }
    return crushed;
}

TEST(PageLayoutTest, NoControlOfAnyPageIsSmallerThanItsMinimumSize) {
    QTemporaryDir home;
    CoreStart start(home.path());
    TCoreModules& core = start.ctx.Modules.Core;
    ASSERT_TRUE(core.Main_Form && core.sysset_Form && core.AudioPlay_Form && core.Form_Account &&
                core.Form_RecordLogin);

    QStringList crushed;
    TMain_Form* main = core.Main_Form.get();
    main->show();
    QApplication::processEvents();
    crushed +=
        CrushedOnEachPage(main, main->findChild<QTabWidget*>(QStringLiteral("PageControl1")));
    main->hide();

    Tsysset_Form* settings = core.sysset_Form.get();
    settings->show();
    QApplication::processEvents();
    crushed += CrushedOnEachPage(settings,
                                 settings->findChild<QTabWidget*>(QStringLiteral("PageControl1")));
    settings->hide();

    for (QWidget* window : std::initializer_list<QWidget*>{
             core.AudioPlay_Form.get(), core.Form_Account.get(), core.Form_RecordLogin.get()}) {
        window->show();
        QApplication::processEvents();
        crushed += CrushedControls(window, window->objectName());
        window->hide();
    }
    EXPECT_TRUE(crushed.isEmpty()) << crushed.join(QLatin1Char('\n')).toStdString();
}

// With the console on, the window opens at the size its contents need: the record list keeps
// eight rows in view, nothing is crushed; the task list and the console's login window show all
// they hold (every column, the whole title) at the size they open at.
TEST(PageLayoutTest, WithTheConsoleOnEveryWindowOpensAtItsNaturalSize) {
    QTemporaryDir home;
    CoreStart start(home.path());
    TMain_Form* main = start.ctx.Modules.Core.Main_Form.get();
    ASSERT_NE(main, nullptr);
    main->SetConsoleVisible(true);
    main->show();
    QApplication::processEvents();
    QTableView* grid = main->RecordGrid();
    const int rowsInView =
        (grid->viewport()->height()) / grid->verticalHeader()->defaultSectionSize();
    EXPECT_GE(rowsInView, 8) << main->width() << "x" << main->height();
    const QStringList crushed = CrushedControls(main, QStringLiteral("console on"));
    EXPECT_TRUE(crushed.isEmpty()) << crushed.join(QLatin1Char('\n')).toStdString();

    console::TTasksForm* tasks = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<console::TTasksForm*>(w)) tasks = t;
    ASSERT_NE(tasks, nullptr);
    console::TTaskType task;
    task.title = QStringLiteral("回电陈明确认下一季度的订单数量");
    task.createDatetime = QDateTime::currentDateTime().addDays(-1);
    task.lastDateTime = QDateTime::currentDateTime().addDays(2);
    tasks->SaveTask(task, true);
    tasks->show();
    QApplication::processEvents();
    auto* list = tasks->findChild<QTableWidget*>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0) << "the task list scrolls sideways";
    tasks->hide();

    auto* panel = main->ConsolePanel()->findChild<console::TConsolePanel*>();
    ASSERT_NE(panel, nullptr);
    console::TLoginForm& login = panel->LoginForm();
    login.show();
    QApplication::processEvents();
    EXPECT_GT(login.width(), login.fontMetrics().horizontalAdvance(login.windowTitle()));
    login.hide();
    main->hide();
}

}  // namespace
