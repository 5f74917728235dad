// The console's windows of a start-up, as the tests and the screenshots find them.
#pragma once

#include <QApplication>

#include "console/ui/TasksForm.h"

// The task list ("事务助理"), a window of its own; null before the start-up made it.
inline console::TTasksForm* TaskList() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* tasks = qobject_cast<console::TTasksForm*>(w)) return tasks;
    return nullptr;
}
