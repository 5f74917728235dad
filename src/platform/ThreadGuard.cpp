// The process-wide report of worker-thread faults and the guards around a thread's work.
#include "platform/ThreadGuard.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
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

namespace {

// Runs `body` once; the text of an exception that escapes it, or none when it ran to its end.
std::optional<QString> RunCatching(const std::function<void()>& body) {
    try {
        body();
        return std::nullopt;
    } catch (...) {
        return CurrentExceptionText();
    }
}

QString WithRepeats(const QString& what, int repeats) {
    if (repeats == 0) return what;
    return repeats == 1 ? QStringLiteral("%1 (once more)").arg(what)
                        : QStringLiteral("%1 (%2 more times)").arg(what).arg(repeats);
}

}  // namespace

bool RunGuarded(const QString& thread, const std::function<void()>& body) {
    const std::optional<QString> fault = RunCatching(body);
    if (fault) ReportThreadFault(thread, *fault);
    return !fault;
}

void RunThreadGuarded(const QString& thread, const std::function<void()>& body, int pauseMs,
                      const GuardClock& now) {
    const auto clock = [&] { return now ? now() : std::chrono::steady_clock::now(); };
    QString reported;  // the last fault reported
    std::chrono::steady_clock::time_point reportedAt;
    int repeats = 0;  // of `reported` since, not reported
    for (;;) {
        const std::optional<QString> fault = RunCatching(body);
        if (!fault) {
            if (repeats > 0) ReportThreadFault(thread, WithRepeats(reported, repeats));
            return;
        }
        const auto at = clock();
        const bool same = !reported.isNull() && *fault == reported;
        if (same && at - reportedAt < kFaultRepeatWindow) {
            ++repeats;
        } else {
            // The same fault after the window: one line for it and the repeats before it.
            if (!same && repeats > 0) ReportThreadFault(thread, WithRepeats(reported, repeats));
            ReportThreadFault(thread, same ? WithRepeats(*fault, repeats) : *fault);
            reported = *fault;
            reportedAt = at;
            repeats = 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
}

}  // namespace platform
