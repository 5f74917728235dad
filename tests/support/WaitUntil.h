// Waiting for something another thread or the event loop brings about. Each wait has a "give up"
// deadline that only bounds a failing test: a test asserts what happened, never how long it took.
#pragma once

#include <chrono>
#include <functional>

namespace testsupport {

// Runs the calling thread's Qt event loop until `done` holds or `deadline` has passed; returns
// `done()` at the end. Needs the test binary's application object (QtTestApp.h) and is called on
// its thread: sockets, timers and queued calls of the test's objects go on while it waits.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds deadline = std::chrono::seconds(10));

// Sleeps in short steps until `done` holds or `deadline` has passed; returns `done()` at the end.
// Processes no events: for waits on threads of our own, and on threads without an event loop.
bool PollUntil(const std::function<bool()>& done,
               std::chrono::milliseconds deadline = std::chrono::seconds(10));

// Runs the event loop for `period` (to show that something does NOT happen, or to let queued work
// go out).
void RunEventsFor(std::chrono::milliseconds period);

}  // namespace testsupport
