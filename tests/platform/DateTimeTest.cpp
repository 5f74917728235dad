/*
 * Checks the database date-time text and which years it can hold, and the day numbers counted from
 * 1899-12-30 with the time of day as a fraction.
 */
#include <gtest/gtest.h>

#include "platform/DateTime.h"

using namespace platform;

TEST(DateTime, DbTextRoundTripsAndRefusesJunk) {
    const QDateTime t(QDate(2026, 2, 28), QTime(23, 59, 7));
    EXPECT_EQ(ToDbText(t), "2026-02-28 23:59:07");
    EXPECT_EQ(FromDbText("2026-02-28 23:59:07"), t);
    // A date without a time reads as midnight.
    EXPECT_EQ(FromDbText("2026-03-01"), QDateTime(QDate(2026, 3, 1), QTime(0, 0)));
    // Refused: empty text, 31 February, a day-first format and hour 24.
    for (const char* bad : {"", "2026-02-31 00:00:00", "28.02.2026", "2026-02-28 24:00:00"})
        EXPECT_FALSE(FromDbText(bad).has_value()) << bad;
}

// What FitsDbText accepts is read back unchanged; the rest (five-digit years, year 0 and before,
// no date at all) is refused, so that no stored text becomes unreadable.
TEST(DateTime, FitsDbTextIsExactlyWhatReadsBack) {
    const QTime noon(12, 0, 0);
    for (const QDate d : {QDate(1, 1, 1), QDate(9999, 12, 31), QDate(2024, 2, 29)}) {
        const QDateTime t(d, noon);
        EXPECT_TRUE(FitsDbText(t)) << d.year();
        EXPECT_EQ(FromDbText(ToDbText(t)), t) << d.year();
    }
    for (const QDate d : {QDate(10000, 1, 1), QDate(65535, 12, 31), QDate(-1, 1, 1)}) {
        const QDateTime t(d, noon);
        EXPECT_FALSE(FitsDbText(t)) << d.year();
        EXPECT_FALSE(FromDbText(ToDbText(t)).has_value()) << d.year();
    }
    EXPECT_FALSE(FitsDbText(QDateTime()));
}

TEST(DateTime, DelphiDayNumbers) {
    EXPECT_DOUBLE_EQ(ToDelphiDays(QDateTime(QDate(1899, 12, 30), QTime(0, 0))), 0.0);
    // 2000-01-01 is day 36526, and 18:00 adds 18/24 = 0.75.
    EXPECT_DOUBLE_EQ(ToDelphiDays(QDateTime(QDate(2000, 1, 1), QTime(18, 0))), 36526.75);
    const QDateTime t(QDate(2026, 12, 12), QTime(19, 3, 13, 250));
    // The round trip keeps the 250 ms.
    EXPECT_EQ(FromDelphiDays(ToDelphiDays(t)), t);
}
