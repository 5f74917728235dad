// Self-owning and owner-owned worker threads, and bodies that throw.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/WaitUntil.h"
#include "webserver/Thread.h"

using namespace web;
using namespace std::chrono_literals;
using namespace testsupport;

namespace {

// State shared between a test and the worker it starts; every field is read and written under
// `mutex`, and `changed` is notified each time a CountingThread is destroyed.
struct Tally {
    std::mutex mutex;
    std::condition_variable changed;
    int destroyed = 0;
    int bodies = 0;
    std::string failure;
    std::thread::id destroyedOn;

    // Waits at most 10 s for `destroyed` to reach `n` and returns false on timeout, so a lost
    // destruction fails the ASSERT instead of blocking the test.
    bool WaitDestroyed(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return destroyed >= n; });
    }
};

class CountingThread : public Thread {
  public:
    CountingThread(Tally& tally, bool throws) : tally_(tally), throws_(throws) {}
    ~CountingThread() override {
        std::lock_guard lock(tally_.mutex);
        ++tally_.destroyed;
        // The id is recorded so the test can check that destruction ran on the worker, not on the
        // thread that started it.
        tally_.destroyedOn = std::this_thread::get_id();
        tally_.changed.notify_all();
    }

  protected:
    void ThreadBody() override {
        {
            std::lock_guard lock(tally_.mutex);
            ++tally_.bodies;
        }
        // The count is taken before the throw, so `bodies` is 1 in the throwing case too.
        if (throws_) throw std::runtime_error("disk on fire");
    }
    void OnBodyFailure(std::string_view what) override {
        std::lock_guard lock(tally_.mutex);
        tally_.failure = std::string(what);
    }

  private:
    Tally& tally_;
    bool throws_;
};

// Waits on its own wake-up until a stop is requested.
class WaitingThread : public Thread {
  public:
    void Wake() {
        std::lock_guard lock(mutex_);
        woken_ = true;
        cv_.notify_all();
    }
    std::atomic<int> rounds{0};

  protected:
    // `mutex_` is held for the whole loop and released only inside wait. Terminated() is checked
    // only after a wake, so RequestStop alone leaves the body waiting and the test must Wake it
    // too. Each wake adds one round: one from the first Wake and one from the Wake after the stop,
    // which then ends the loop.
    void ThreadBody() override {
        std::unique_lock lock(mutex_);
        while (!Terminated()) {
            cv_.wait(lock, [&] { return woken_; });
            woken_ = false;
            ++rounds;
        }
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
};

}  // namespace

TEST(Thread, SelfOwningObjectIsDestroyedOnceOnItsOwnThread) {
    Tally tally;
    Thread::StartSelfOwning(std::make_unique<CountingThread>(tally, false));
    ASSERT_TRUE(tally.WaitDestroyed(1));
    // The pause gives any further destruction time to show up in `destroyed`.
    std::this_thread::sleep_for(10ms);
    std::lock_guard lock(tally.mutex);
    EXPECT_EQ(tally.destroyed, 1);
    EXPECT_EQ(tally.bodies, 1);
    EXPECT_NE(tally.destroyedOn, std::this_thread::get_id());
}

TEST(Thread, AnEscapingExceptionIsContainedAndCleanupStillRuns) {
    Tally tally;
    Thread::StartSelfOwning(std::make_unique<CountingThread>(tally, true));
    ASSERT_TRUE(tally.WaitDestroyed(1));
    std::lock_guard lock(tally.mutex);
    EXPECT_EQ(tally.failure, "disk on fire");
}

TEST(Thread, OwnerStopsWakesAndJoins) {
    WaitingThread t;
    t.Start();
    t.Wake();
    PollUntil([&] { return t.rounds != 0; }, 10s);
    ASSERT_EQ(t.rounds, 1);  // the body runs and waits again
    EXPECT_FALSE(t.Terminated());
    EXPECT_FALSE(t.Finished());
    t.RequestStop();
    t.Wake();
    // Join runs on another thread so the test can check that it returns within 10 s.
    auto joined = std::async(std::launch::async, [&] { t.Join(); });
    ASSERT_EQ(joined.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(t.Terminated());
    EXPECT_TRUE(t.Finished());
    EXPECT_EQ(t.rounds, 2);
    t.Join();  // a second join does nothing
}
