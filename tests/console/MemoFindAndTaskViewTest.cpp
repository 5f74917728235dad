// The note search steps and the task list's shades and balloons.
#include <gtest/gtest.h>

#include "console/MemoFind.h"
#include "console/TaskView.h"

using namespace console;

namespace {

const QStringList kLines = {QStringLiteral("Call Bob today"), QStringLiteral("bob owes 张三"),
                            QStringLiteral("end bob")};

TEST(MemoFindTest, StepsFindTheNextHitAndReportTheEnd) {
    const struct {
        int line, column;
        QString text;
        TMemoFindOptions options;
        std::optional<std::pair<int, int>> hit;  // line, column
    } cases[] = {
        {0, 0, QStringLiteral("bob"), {}, std::pair{0, 5}},
        {0, 6, QStringLiteral("bob"), {}, std::pair{1, 0}},  // continues after the hit
        {0, 0, QStringLiteral("bob"), {true, true, false}, std::pair{1, 0}},
        {0, 0, QStringLiteral("张三"), {}, std::pair{1, 9}},
        {0, 0, QStringLiteral("bob"), {true, false, true}, std::pair{0, 4}},
        {1, 0, QStringLiteral("bob"), {true, false, true}, std::nullopt},  // no space around
        {2, 0, QStringLiteral("call"), {false, false, false}, std::pair{0, 0}},
        {2, 5, QStringLiteral("xyz"), {false, false, false}, std::nullopt},
        {0, 0, QString(), {}, std::nullopt},
    };
    // The ASSERT stops at the first case where a hit and no hit disagree, so the field checks
    // never read an empty optional.
    for (const auto& c : cases) {
        const auto hit = MemoFindStep(kLines, c.line, c.column, c.text, c.options);
        ASSERT_EQ(hit.has_value(), c.hit.has_value()) << c.text.toStdString() << c.line;
        if (hit) {
            EXPECT_EQ(hit->Line, c.hit->first) << c.text.toStdString();
            EXPECT_EQ(hit->Column, c.hit->second) << c.text.toStdString();
        }
    }
}

// Each deadline is 23:59 on its day. With status 0, today gives DueToday, yesterday Overdue and
// tomorrow Later. Status 1 gives Normal whatever the date, and so does a null deadline.
TEST(TaskViewTest, OpenTasksAreShadedByDeadlineDayAndFinishedOnesAreNot) {
    const QDate today(2026, 5, 10);
    // One task is reused across cases, so every case sets both lastDateTime and status.
    TTaskType t;
    const struct {
        QDate deadline;
        int status;
        TTaskShade shade;
    } cases[] = {{today, 0, TTaskShade::DueToday},
                 {today.addDays(-1), 0, TTaskShade::Overdue},
                 {today.addDays(1), 0, TTaskShade::Later},
                 {today, 1, TTaskShade::Normal},
                 {today.addDays(-1), 1, TTaskShade::Normal}};
    for (const auto& c : cases) {
        t.lastDateTime = QDateTime(c.deadline, QTime(23, 59, 0));
        t.status = c.status;
        EXPECT_EQ(TaskShade(t, today), c.shade) << c.deadline.toString().toStdString();
    }
    t.status = 0;
    t.lastDateTime = QDateTime();
    EXPECT_EQ(TaskShade(t, today), TTaskShade::Normal);
}

TEST(TaskViewTest, BalloonShowsAtMostFifteenLines) {
    QStringList sixteen;
    for (int i = 1; i <= 16; ++i) sixteen << QString::number(i);
    const QStringList shown = TaskBalloonText(sixteen.join(QStringLiteral("\r\n"))).split('\n');
    ASSERT_EQ(shown.size(), 17);
    EXPECT_EQ(shown.front(), QStringLiteral("事务描述:"));
    EXPECT_EQ(shown[15], QStringLiteral("15"));
    EXPECT_EQ(shown.back(), QStringLiteral("..."));
    // A short text is kept whole and joined to the header with a bare \n.
    EXPECT_EQ(TaskBalloonText(QStringLiteral("a\nb")), QStringLiteral("事务描述:\na\nb"));
}

}  // namespace
