// How the task list shows a task: the deadline shade of an open task and the description balloon.
#pragma once

#include <QDate>
#include <QString>

#include "console/TaskStore.h"

namespace console {

// Background of an open task's row by its deadline day compared with today.
enum class TTaskShade {
    Normal,    // finished task, or no deadline
    DueToday,  // the tooltip background
    Overdue,   // red 255, green 207, blue 136
    Later,     // red 198, green 213, blue 238
};

TTaskShade TaskShade(const TTaskType& task, const QDate& today);

// The balloon text of a task: "事务描述:" and a line break, then the description cut to its
// first 15 lines, followed by a line "..." when it has more.
QString TaskBalloonText(const QString& description);

}  // namespace console
