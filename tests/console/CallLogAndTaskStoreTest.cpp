// The call log and the task table store what they are given, quotes and Chinese text included.
#include <gtest/gtest.h>

#include "ConsoleDbFixture.h"
#include "console/ConRecordsStore.h"
#include "console/TaskStore.h"
#include "platform/Clock.h"

using namespace console;
using namespace platform;

namespace {

using CallLogTest = ConsoleDbTest;
using TaskStoreTest = ConsoleDbTest;

// The fake clock fixes each add's time so the stamps can be compared exactly. The first row is
// stamped 9:00:00, and after AdvanceMs(60'000) the second is stamped 9:01:00. The empty number is
// expected back as "?", and the two states as the plain integers 1 and 2.
TEST_F(CallLogTest, EachAddIsOneRowWithTheTimeOfAddingAndEmptyNumberAsQuestionMark) {
    FakeClock clock(QDateTime(QDate(2026, 3, 1), QTime(9, 0, 0)));
    TConRecordsStore log(db_, clock);
    const auto a = log.Add(QString(), static_cast<int>(TConCallState::Missed));
    clock.AdvanceMs(60'000);
    // The number mixes a quote, a percent sign and a Chinese character, and it must come back
    // exactly as written.
    const auto b = log.Add(QStringLiteral("0'10%号"), static_cast<int>(TConCallState::Answered));
    ASSERT_TRUE(a.Ok() && b.Ok()) << a.Error.toStdString() << b.Error.toStdString();
    EXPECT_NE(a.Value, b.Value);

    // Latest with no argument returns both rows, oldest first, each compared whole as ID, number,
    // state and time.
    const auto rows = log.Latest();
    ASSERT_TRUE(rows.Ok()) << rows.Error.toStdString();
    ASSERT_EQ(rows.Value.size(), 2u);
    EXPECT_EQ(rows.Value[0], (TConRecord{a.Value, QStringLiteral("?"), 1,
                                         QDateTime(QDate(2026, 3, 1), QTime(9, 0, 0))}));
    EXPECT_EQ(rows.Value[1], (TConRecord{b.Value, QStringLiteral("0'10%号"), 2,
                                         QDateTime(QDate(2026, 3, 1), QTime(9, 1, 0))}));
}

TEST_F(CallLogTest, LatestKeepsTheNewestRowsOldestFirst) {
    FakeClock clock;
    TConRecordsStore log(db_, clock);
    // Five adds with the numbers "0" to "4", one second apart, so every row has its own time and
    // the order is defined.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(log.Add(QString::number(i), 3).Ok());
        clock.AdvanceMs(1000);
    }
    // Latest(3) keeps the three newest rows, "2", "3" and "4", and still lists them oldest first.
    const auto rows = log.Latest(3);
    ASSERT_TRUE(rows.Ok());
    QStringList numbers;
    for (const auto& r : rows.Value) numbers << r.TelNos;
    EXPECT_EQ(numbers, (QStringList{"2", "3", "4"}));
    // Deleting the oldest of the three leaves four of the five rows; Latest(10) asks for more rows
    // than exist and gets them all.
    ASSERT_TRUE(log.Delete(rows.Value[0].ID).Ok());
    EXPECT_EQ(log.Latest(10).Value.size(), 4u);
}

TEST_F(TaskStoreTest, TasksRoundTripAndUpdateKeepsTheEarlierFinishTime) {
    TTaskStore store(db_);
    TTaskType t;
    // The title and context carry quotes, a percent sign, a newline, a semicolon and a
    // statement-like text, and all of it must round-trip as plain text.
    t.title = QStringLiteral("回电 'O'Brien' 100%");
    t.context = QStringLiteral("第一行\n\"第二行\"; delete from Task_Table;");
    t.contacters = QStringLiteral("张三");
    t.createDatetime = QDateTime(QDate(2026, 1, 2), QTime(8, 30, 0));
    t.lastDateTime = QDateTime(QDate(2026, 1, 3), QTime(0, 0, 0));
    const auto id = store.Insert(t);
    ASSERT_TRUE(id.Ok()) << id.Error.toStdString();
    t.ID = id.Value;
    // The ID from Insert is put into the local copy, so the whole struct, defaults included, must
    // equal what Get returns.
    EXPECT_EQ(store.Get(t.ID).Value, t);

    t.status = 1;
    t.finishDatetime = QDateTime(QDate(2026, 1, 3), QTime(10, 0, 0));
    ASSERT_TRUE(store.Update(t).Ok());
    t.status = 0;  // marked open again: the finish time stays
    ASSERT_TRUE(store.Update(t).Ok());
    // Get after the second Update must still show the finish time written by the first Update.
    EXPECT_EQ(store.Get(t.ID).Value, t);

    ASSERT_TRUE(store.Delete(t.ID).Ok());
    // Get of a deleted task is expected to succeed with an ID of 0, while Update of the same task
    // reports failure.
    EXPECT_EQ(store.Get(t.ID).Value.ID, 0);
    EXPECT_FALSE(store.Update(t).Ok());
}

}  // namespace
