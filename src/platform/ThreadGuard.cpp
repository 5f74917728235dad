// The process-wide report of worker-thread faults and the guards around a thread's work.
#include "platform/ThreadGuard.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

namespace platform {

namespace {

std::mutex& HandlerMutex() {
    static std::mutex m;
    return m;
}

ThreadFaultHandler& Handler() {
    static ThreadFaultHandler h;
    return h;
}

QString CurrentExceptionText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

}  // namespace

void SetThreadFaultHandler(ThreadFaultHandler handler) {
    std::lock_guard lk(HandlerMutex());
    Handler() = std::move(handler);
}

void ReportThreadFault(const QString& thread, const QString& what) {
    std::lock_guard lk(HandlerMutex());
    if (Handler()) {
        try {
            Handler()(thread, what);
            return;
        } catch (...) {
            // The report itself failed: standard error still gets it.
        }
    }
    std::fprintf(stderr, "pbxrec: thread %s: %s\n", thread.toLocal8Bit().constData(),
                 what.toLocal8Bit().constData());
}

bool RunGuarded(const QString& thread, const std::function<void()>& body) {
    try {
        body();
        return true;
    } catch (...) {
        ReportThreadFault(thread, CurrentExceptionText());
        return false;
    }
}

void RunThreadGuarded(const QString& thread, const std::function<void()>& body, int pauseMs) {
    while (!RunGuarded(thread, body))
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
}

}  // namespace platform
