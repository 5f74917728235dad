// Worker threads of the HTTP server: one body per object, self-owning or owner-owned.
#pragma once

// Contract:
// - Owner-owned: the owner calls Start(), later makes the body end (RequestStop plus whatever
//   wakes the body: closing a pipe, shutting a socket down) and Join()s before destroying the
//   object. The destructor joins as a last resort, after RequestStop; it cannot wake the body.
// - Self-owning: StartSelfOwning(std::move(object)); the object is destroyed on its own thread
//   right after its body returns, and the creator never touches it again. When the system
//   refuses a thread, StartSelfOwning destroys the object on the calling thread (so a connection
//   socket is closed and uncounted) and throws std::system_error.
// - An exception that escapes a body never ends the process: it is caught, reported through
//   OnBodyFailure, and the thread ends normally (a self-owning object is still destroyed).
// - Stopping is cooperative: Terminated() becomes true once RequestStop was called (from any
//   thread) and never goes back.
// - Finished() becomes true once the body (and the failure report, if any) has returned: an owner
//   that keeps many threads joins those that are finished without waiting.

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

namespace web {

class Thread {
  public:
    Thread() = default;
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Runs the body on a new owner-owned thread; throws std::system_error when none can be made.
    void Start();
    // Waits for an owner-owned thread's body to end (does nothing when it was never started).
    void Join();
    // Runs the body on a new thread that owns and finally destroys `thread`.
    static void StartSelfOwning(std::unique_ptr<Thread> thread);

    void RequestStop() { terminated_.store(true, std::memory_order_release); }
    bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
    bool Finished() const { return finished_.load(std::memory_order_acquire); }

    // Scheduling levels 0-6 of the original platform have no unprivileged counterpart here (a
    // lowered priority could never be raised again); kept as a no-op for callers.
    void SetPriorityLevel(int) {}

  protected:
    virtual void ThreadBody() = 0;
    // Called on the thread when the body threw; the default writes one line to stderr.
    virtual void OnBodyFailure(std::string_view what);

  private:
    void RunBody() noexcept;

    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

// An owner-owned thread whose body is a function: the server's own long-lived threads (the
// accept loop, the idle reaper). The destructor joins; the owner makes the body end first.
class BodyThread final : public Thread {
  public:
    explicit BodyThread(std::function<void()> body) : body_(std::move(body)) {}
    ~BodyThread() override { Join(); }

  protected:
    void ThreadBody() override { body_(); }

  private:
    std::function<void()> body_;
};

}  // namespace web
