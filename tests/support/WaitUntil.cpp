/*
 * Three bounded waits: WaitUntil and RunEventsFor run the calling thread's Qt events in slices of
 * up to 5 ms, and PollUntil only sleeps. The two that wait for `done` check it once more after the
 * deadline, so a condition met in the last slice still counts.
 */
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <thread>

namespace testsupport {

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const QDeadlineTimer end(deadline);
    while (!done()) {
        if (end.hasExpired()) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Delivers the events posted during this round before `done` is checked again.
        QCoreApplication::sendPostedEvents();
        QThread::msleep(1);
    }
    return true;
}

bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        // Gives the threads being waited on time to run between checks, since no events are
        // processed here.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void RunEventsFor(std::chrono::milliseconds period) {
    const QDeadlineTimer end(period);
    while (!end.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

}  // namespace testsupport
