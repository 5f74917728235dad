// Tests of the guard around a worker thread's work: a fault is reported with the thread's name and
// the thread goes on.
#include <gtest/gtest.h>

#include <QStringList>
#include <chrono>
#include <stdexcept>

#include "platform/ThreadGuard.h"

using namespace platform;

namespace {

TEST(ThreadGuard, AFaultIsReportedAndTheBodyRunsAgain) {
    QStringList reports;
    SetThreadFaultHandler(
        [&](const QString& thread, const QString& what) { reports << thread + ": " + what; });
    int runs = 0;
    RunThreadGuarded(
        QStringLiteral("worker"),
        [&] {
            if (++runs == 1) throw std::runtime_error("first run fails");
            if (runs == 2) throw 42;  // not even an exception class
        },
        0);
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(reports, (QStringList{"worker: first run fails", "worker: unknown exception"}));

    EXPECT_TRUE(RunGuarded(QStringLiteral("worker"), [] {}));
    EXPECT_FALSE(RunGuarded(QStringLiteral("worker"), [] { throw std::logic_error("bug"); }));
    EXPECT_EQ(reports.last(), "worker: bug");
    SetThreadFaultHandler({});
}

// A body that fails at every start reports its fault once, and how often it came back when that
// is over; the same fault after the window is reported again with its count, another fault at once.
TEST(ThreadGuard, AFaultThatKeepsComingBackIsCountedNotReportedEachTime) {
    QStringList reports;
    SetThreadFaultHandler(
        [&](const QString& thread, const QString& what) { reports << thread + ": " + what; });
    using Clock = std::chrono::steady_clock;
    Clock::time_point now{};
    int runs = 0;
    RunThreadGuarded(
        QStringLiteral("worker"),
        [&] {
            ++runs;
            if (runs <= 20) throw std::runtime_error("disk gone");  // 20 faults at once
            if (runs == 21) {
                now += kFaultRepeatWindow;  // the same fault again, a window later
                throw std::runtime_error("disk gone");
            }
            if (runs <= 23) throw std::runtime_error("disk gone");
            if (runs == 24) throw std::runtime_error("other");
        },
        0, [&] { return now; });
    EXPECT_EQ(runs, 25);
    EXPECT_EQ(reports, (QStringList{"worker: disk gone", "worker: disk gone (19 more times)",
                                    "worker: disk gone (2 more times)", "worker: other"}));

    // A fault that comes back once and then goes: its count is told when the body ends.
    reports.clear();
    runs = 0;
    RunThreadGuarded(
        QStringLiteral("worker"),
        [&] {
            if (++runs <= 2) throw std::runtime_error("no answer");
        },
        0, [&] { return now; });
    EXPECT_EQ(reports, (QStringList{"worker: no answer", "worker: no answer (once more)"}));
    SetThreadFaultHandler({});
}

}  // namespace
