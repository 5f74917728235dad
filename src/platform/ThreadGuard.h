// What a worker thread does with an exception that escapes its work: it is reported (the program
// writes it to the error log and shows it in the status bar) and the thread goes on, so that one
// fault never ends the recorder.
#pragma once

#include <QString>
#include <chrono>
#include <functional>

namespace platform {

// Receives "thread" (its name) and "what" (the exception's text). Called on the faulting thread,
// one report at a time; it must not block on that thread's owner and must not call
// SetThreadFaultHandler.
using ThreadFaultHandler = std::function<void(const QString& thread, const QString& what)>;

// Installs the process-wide handler; an empty one restores the default (standard error). Any
// thread; returns once no report runs on the handler it replaces, so that what the old handler
// uses may then go.
void SetThreadFaultHandler(ThreadFaultHandler handler);

// Reports a fault of the calling thread. Any thread.
void ReportThreadFault(const QString& thread, const QString& what);

// Runs `body`; an exception that escapes it is reported as a fault of `thread` and swallowed.
// Returns whether `body` ran to its end.
bool RunGuarded(const QString& thread, const std::function<void()>& body);

// The whole body of a worker thread: runs `body` until it returns. When an exception escapes it,
// the fault is reported and `body` runs again from its start after `pauseMs` (so that a fault that
// repeats at once does not spin), which keeps the thread at work.
// A fault that comes back with the same text within kFaultRepeatWindow of its last report is
// counted, not reported again, so that a body failing at every start cannot flood the error log:
// the count is reported ("<text> (N more times)") with the same fault's next report after the
// window, before another fault's report, or when the body ends. `now`: the clock (tests); empty:
// the steady clock.
inline constexpr std::chrono::seconds kFaultRepeatWindow{60};
using GuardClock = std::function<std::chrono::steady_clock::time_point()>;
void RunThreadGuarded(const QString& thread, const std::function<void()>& body, int pauseMs = 200,
                      const GuardClock& now = {});

}  // namespace platform
