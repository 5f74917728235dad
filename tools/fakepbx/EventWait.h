// Helpers for tests that drive the simulated exchange: one QCoreApplication per test process, and
// waiting for a condition while the event loop runs (with a generous deadline, never a timing).
#pragma once

#include <QCoreApplication>
#include <functional>

namespace fakepbx {

// The process's QCoreApplication, created on first use.
QCoreApplication& EnsureApp();

// Runs the event loop until `done` holds or `deadlineMs` has passed; returns `done()`.
bool WaitUntil(const std::function<bool()>& done, int deadlineMs = 10000);

// Runs the event loop for `ms` milliseconds (to show that something does NOT happen).
void RunEventsFor(int ms);

}  // namespace fakepbx
