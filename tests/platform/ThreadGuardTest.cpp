// Tests of the guard around a worker thread's work: a fault is reported with the thread's name and
// the thread goes on.
#include <gtest/gtest.h>

#include <QStringList>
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

}  // namespace
