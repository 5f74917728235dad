/*
 * Checks that a fake clock moves its wall time and its monotonic count by the same step, here
 * across a year boundary, with the monotonic count starting from 0.
 */
#include <gtest/gtest.h>

#include "platform/Clock.h"

using namespace platform;

TEST(FakeClock, AdvancesWallAndMonotonicTogether) {
    FakeClock clock(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59)));
    clock.AdvanceMs(1500);
    EXPECT_EQ(clock.Now(), QDateTime(QDate(2027, 1, 1), QTime(0, 0, 0, 500)));
    EXPECT_EQ(clock.MonotonicMs(), 1500);
}
