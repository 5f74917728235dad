// Event-loop helpers for tests against the simulated exchange.
#include "fakepbx/EventWait.h"

#include <QDeadlineTimer>
#include <QThread>

namespace fakepbx {

// Reuses an existing application; otherwise builds one with static argc and argv, since
// QCoreApplication keeps referring to them for its whole life.
QCoreApplication& EnsureApp() {
    if (auto* app = QCoreApplication::instance()) return *app;
    static int argc = 1;
    static char name[] = "pbxrec-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

bool WaitUntil(const std::function<bool()>& done, int deadlineMs) {
    EnsureApp();
    QDeadlineTimer deadline(deadlineMs);
    while (!done()) {
        // On expiry the condition is checked once more, so one met during the last round of events
        // still counts as success.
        if (deadline.hasExpired()) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents();
        QThread::msleep(1);
    }
    return true;
}

void RunEventsFor(int ms) {
    EnsureApp();
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

}  // namespace fakepbx
