// The event loop's tick timer: ticks until stopped, and a tick may restart it with another tick.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "console/StepTimer.h"
#include "support/WaitUntil.h"

using namespace console;

namespace {

TEST(StepTimerTest, TickTimerRunsTheTickGivenLastUntilStopped) {
    TQtTickTimer timer;
    int first = 0;
    int second = 0;
    // The first tick replaces itself while it runs (and goes on using what it holds); the second
    // stops the timer on its third run.
    timer.Start(1, [&] {
        timer.Start(1, [&] {
            if (++second == 3) timer.Stop();
        });
        ++first;
    });
    EXPECT_TRUE(timer.IsActive());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !timer.IsActive(); }));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 3);
    QCoreApplication::processEvents();
    EXPECT_EQ(second, 3);
}

}  // namespace
