// The job thread shared by the workers: which jobs run and in what order, what a stop does with
// the jobs waiting and the one in hand, and the results handed back to the owner's thread. A job
// that must be under way is held at a gate that the test (or the job's cancellation) opens: no
// test relies on a timing.
#include <gtest/gtest.h>

#include <QObject>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/JobThread.h"
#include "platform/QueuedCall.h"
#include "support/WaitUntil.h"

using namespace platform;
using namespace testsupport;

namespace {

// Opened once; every wait returns from then on.
class Gate {
  public:
    void Open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void Wait() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// A job thread whose jobs are numbers. The job `held` stops at the gate `release` once it has
// told `reached`; its cancellation counts in `interrupts` and, when `releaseOnCancel`, opens the
// gate. A job handed on reaches `delivered` on the test's thread.
struct Rig {
    explicit Rig(TJobOrder order) : jobs(QStringLiteral("test_jobs"), order, [this] { Body(); }) {}
    ~Rig() { release.Open(); }  // then `jobs` stops first of the members

    void Body() {
        while (const std::optional<int> n = jobs.Next()) {
            if (*n == throwing) throw std::runtime_error("job failed");
            Note(started, *n);
            if (*n == held) {
                jobs.OnCancel([this] {
                    ++interrupts;
                    if (releaseOnCancel) release.Open();
                });
                reached.Open();
                release.Wait();
                if (postWhenReleased) jobs.Post(postWhenReleased);
            }
            Note(ending, *n);
            if (!jobs.Finish()) {
                Note(cancelled, *n);
                continue;
            }
            Note(handedOn, *n);
            PostResult(
                &receiver,
                [this](int r) {
                    delivered.push_back(r);
                    deliveredOnOwner &= std::this_thread::get_id() == owner;
                },
                *n);
        }
    }
    void Note(std::vector<int>& list, int n) {
        std::lock_guard lock(mutex);
        list.push_back(n);
    }
    std::vector<int> Listed(const std::vector<int>& list) {
        std::lock_guard lock(mutex);
        return list;
    }

    // Set before the job thread starts.
    int held = 1;
    int throwing = 0;
    int postWhenReleased = 0;
    std::atomic<bool> releaseOnCancel{false};
    Gate reached, release;
    std::atomic<int> interrupts{0};
    // Guarded by mutex.
    std::mutex mutex;
    std::vector<int> started, ending, cancelled, handedOn;
    // The test's thread only.
    const std::thread::id owner = std::this_thread::get_id();
    QObject receiver;
    std::vector<int> delivered;
    bool deliveredOnOwner = true;
    TJobThread<int> jobs;  // declared last: its thread ends before the rest goes
};

// While job 1 is under way, jobs 2, 3 and 4 are posted: every one runs in its turn, or only the
// newest of those waiting, or only the newest at all (the one under way is interrupted once and
// its result is not handed on). What is handed on reaches the owner's thread in order.
TEST(JobThread, EachOrderRunsTheJobsItSaysAndHandsTheResultsToTheOwner) {
    struct Case {
        TJobOrder order;
        std::vector<int> started, delivered;
        int interrupts;
    };
    const Case cases[] = {
        {TJobOrder::EveryJob, {1, 2, 3, 4}, {1, 2, 3, 4}, 0},
        {TJobOrder::NewestPending, {1, 4}, {1, 4}, 0},
        {TJobOrder::NewestOnly, {1, 4}, {4}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.order));
        Rig r(c.order);
        r.jobs.Start();
        r.jobs.Post(1);
        r.reached.Wait();
        for (int n = 2; n <= 4; ++n) r.jobs.Post(n);
        EXPECT_EQ(r.interrupts, c.interrupts);
        r.release.Open();
        ASSERT_TRUE(WaitUntil([&] { return r.delivered.size() == c.delivered.size(); }));
        EXPECT_EQ(r.delivered, c.delivered);
        EXPECT_TRUE(r.deliveredOnOwner);
        r.jobs.Stop();
        EXPECT_EQ(r.Listed(r.started), c.started);
        EXPECT_EQ(r.interrupts, c.interrupts);
    }
}

// Dropping cancels the job under way (interrupted, nothing handed on) and the one waiting; the
// thread goes on with the next job posted.
TEST(JobThread, DropCancelsTheJobInHandAndTheOneWaiting) {
    Rig r(TJobOrder::NewestPending);
    r.releaseOnCancel = true;
    r.jobs.Start();
    r.jobs.Post(1);
    r.reached.Wait();
    r.jobs.Post(2);
    r.jobs.Drop();
    EXPECT_EQ(r.interrupts, 1);
    r.jobs.Post(3);
    ASSERT_TRUE(WaitUntil([&] { return r.delivered == std::vector<int>{3}; }));
    EXPECT_EQ(r.Listed(r.started), (std::vector<int>{1, 3}));
    EXPECT_EQ(r.Listed(r.cancelled), std::vector<int>{1});
}

// A stop cancels the job under way, which its interrupt ends (so the stop can return), hands
// nothing on and drops the jobs waiting, in every order. (Under NewestOnly a job cannot wait
// beside one under way.)
TEST(JobThread, StopWithAJobUnderWayCancelsItAndDropsTheJobsWaiting) {
    for (const TJobOrder order :
         {TJobOrder::EveryJob, TJobOrder::NewestPending, TJobOrder::NewestOnly}) {
        SCOPED_TRACE(static_cast<int>(order));
        Rig r(order);
        r.releaseOnCancel = true;
        r.jobs.Start();
        r.jobs.Post(1);
        r.reached.Wait();
        if (order != TJobOrder::NewestOnly) r.jobs.Post(2);
        r.jobs.Stop();  // returns only once job 1 has ended
        EXPECT_TRUE(r.jobs.Stopped());
        EXPECT_EQ(r.interrupts, 1);
        EXPECT_EQ(r.Listed(r.started), std::vector<int>{1});
        EXPECT_EQ(r.Listed(r.cancelled), std::vector<int>{1});
        EXPECT_TRUE(r.Listed(r.handedOn).empty());
        r.jobs.Start();  // the job dropped at the stop does not come back
        r.jobs.Post(3);
        ASSERT_TRUE(WaitUntil([&] { return r.delivered == std::vector<int>{3}; }));
        EXPECT_EQ(r.Listed(r.started), (std::vector<int>{1, 3}));
    }
}

// A job posted while the stop is under way (here by the job that the stop cancels) does not run
// before the thread has ended; it waits for the next start, and then runs.
TEST(JobThread, AJobPostedDuringTheStopWaitsForTheNextStart) {
    Rig r(TJobOrder::EveryJob);
    r.releaseOnCancel = true;
    r.postWhenReleased = 9;
    r.jobs.Start();
    r.jobs.Post(1);
    r.reached.Wait();
    r.jobs.Stop();
    EXPECT_EQ(r.Listed(r.started), std::vector<int>{1});
    r.jobs.Start();
    ASSERT_TRUE(WaitUntil([&] { return r.delivered == std::vector<int>{9}; }));
    EXPECT_EQ(r.Listed(r.started), (std::vector<int>{1, 9}));
}

// The owner takes the jobs waiting back only once the job under way has ended; a job taken
// never runs on the thread.
TEST(JobThread, TakeWhenIdleWaitsForTheJobInHandAndTakesTheOnesWaiting) {
    Rig r(TJobOrder::NewestPending);
    r.jobs.Post(1);
    r.jobs.Post(2);
    EXPECT_EQ(r.jobs.TakeWhenIdle(), std::deque<int>{2});  // the thread has not started
    r.jobs.Start();
    r.jobs.Post(1);
    r.reached.Wait();
    r.jobs.Post(3);
    std::thread releaser([&] { r.release.Open(); });
    const std::deque<int> taken = r.jobs.TakeWhenIdle();
    releaser.join();
    const std::vector<int> ended = r.Listed(r.ending);
    ASSERT_FALSE(ended.empty());
    EXPECT_EQ(ended.front(), 1);  // job 1 had ended
    r.jobs.Stop();
    const std::vector<int> started = r.Listed(r.started);
    const bool ranThree = started.size() == 2 && started[1] == 3;
    // Job 3 was either taken back or run by the thread (when it got to it first), never both.
    EXPECT_NE(taken == std::deque<int>{3}, ranThree);
    EXPECT_TRUE(taken.empty() || taken == std::deque<int>{3});
}

// A job that throws is reported with the thread's name; the thread starts its work again and
// goes on with the next job.
TEST(JobThread, AJobThatThrowsIsReportedAndTheNextOneRuns) {
    QStringList reports;
    std::mutex reportsMutex;
    SetThreadFaultHandler([&](const QString& thread, const QString& what) {
        std::lock_guard lock(reportsMutex);
        reports << thread + ": " + what;
    });
    {
        Rig r(TJobOrder::EveryJob);
        r.held = 0;
        r.throwing = 5;
        r.jobs.Start();
        r.jobs.Post(5);
        r.jobs.Post(6);
        EXPECT_TRUE(WaitUntil([&] { return r.delivered == std::vector<int>{6}; }));
    }
    SetThreadFaultHandler({});
    EXPECT_EQ(reports, QStringList{"test_jobs: job failed"});
}

}  // namespace
