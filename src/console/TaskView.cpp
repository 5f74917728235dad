// Deadline shades and description balloons of the task list.
#include "console/TaskView.h"

#include <QStringList>

namespace console {

// Maps a task to its row shade and builds its description balloon. Only an open task (status 0)
// with a valid deadline gets a shade, and only the date part of the deadline is compared with
// today.
TTaskShade TaskShade(const TTaskType& task, const QDate& today) {
    if (task.status != 0 || !task.lastDateTime.isValid()) return TTaskShade::Normal;
    const QDate day = task.lastDateTime.date();
    if (day == today) return TTaskShade::DueToday;
    return day < today ? TTaskShade::Overdue : TTaskShade::Later;
}

QString TaskBalloonText(const QString& description) {
    QString text = description;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.size() > 15) {
        lines = lines.mid(0, 15);
        lines << QStringLiteral("...");
    }
    return QStringLiteral("事务描述:\n") + lines.join(QLatin1Char('\n'));
}

}  // namespace console
