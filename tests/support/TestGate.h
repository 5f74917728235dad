// A gate that a test puts in another thread's way (at a search's or login's start, at a commit):
// while closed it holds every thread that comes to it until the test lets one through or opens it,
// and it counts the arrivals so that the test can await them.
#pragma once

#include <condition_variable>
#include <mutex>

namespace testsupport {

class TTestGate {
  public:
    explicit TTestGate(bool closed) : closed_(closed) {}

    // The thread held: counts its arrival, then waits while the gate is closed and no pass is
    // left for it.
    void Wait() {
        std::unique_lock lk(mu_);
        ++arrived_;
        cv_.wait(lk, [this] { return !closed_ || passes_ > 0; });
        if (closed_) --passes_;
    }
    // The test:
    void Close() {
        std::lock_guard lk(mu_);
        closed_ = true;
    }
    void Open() {
        {
            std::lock_guard lk(mu_);
            closed_ = false;
        }
        cv_.notify_all();
    }
    void LetOneThrough() {
        {
            std::lock_guard lk(mu_);
            ++passes_;
        }
        cv_.notify_all();
    }
    // Threads that have come to the gate so far (held or not).
    int Arrived() const {
        std::lock_guard lk(mu_);
        return arrived_;
    }

  private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool closed_;
    int passes_ = 0;  // let through by the test and not yet taken
    int arrived_ = 0;
};

}  // namespace testsupport
