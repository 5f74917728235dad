// A worker thread that takes jobs from its owner one at a time: the one shape behind the query
// service's database thread, the record list's page reader, the backup worker and the settings
// saver.
#pragma once

#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/ThreadGuard.h"

namespace platform {

// Which of the jobs posted run.
enum class TJobOrder {
    EveryJob,       // every job runs, in the order posted
    NewestPending,  // a job not started yet is replaced by a newer one; the running one goes on
    NewestOnly,     // as NewestPending, and a newer job also supersedes the running one (below)
};

// The owner posts jobs; the thread's `body` takes them with Next() and does them. The body is the
// thread's whole work: it sets up what the thread owns (its database connections), takes jobs
// until Next() returns none, and returns. It runs under RunThreadGuarded(name): an exception that
// escapes it is reported and the body runs again from its start.
//
// A job in hand is cancelled when the owner stops the thread, and, for NewestOnly, when a newer
// job is posted or the owner drops the jobs: Cancelled() then holds, and the interrupt that the
// body registered with OnCancel() runs. A cancelled job's result is not to be handed on
// (Finish() says so); how far a job goes once cancelled is the body's choice.
//
// Thread contract: the constructor, Start, Stop, RequestStop, Drop, TakeWhenIdle and the
// destructor are called on the owner's thread; Post on any thread; Next, Cancelled, OnCancel and
// Finish on the job thread only (inside `body`). Everything below is guarded by one mutex, which
// no job holds while it works; the interrupt runs under it (so it must not call back into this
// object).
template <class Job>
class TJobThread {
  public:
    TJobThread(QString name, TJobOrder order, std::function<void()> body)
        : name_(std::move(name)), order_(order), body_(std::move(body)) {}
    // Stops and joins the thread.
    ~TJobThread() { Stop(); }
    TJobThread(const TJobThread&) = delete;
    TJobThread& operator=(const TJobThread&) = delete;

    // Starts the thread unless it runs. After a Stop, starts it again: the jobs posted since
    // then run.
    void Start() {
        if (thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            stopping_ = false;
        }
        thread_ = std::thread([this] { RunThreadGuarded(name_, body_); });
    }

    // From Stop() or RequestStop() until the next Start().
    bool Stopped() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    // Drops the jobs not started, cancels the one in hand and waits until the thread has ended
    // (the job in hand runs to where its body stops it). A job posted from now on waits for the
    // next Start().
    void Stop() {
        RequestStop();
        if (thread_.joinable()) thread_.join();
    }

    // Stop() without the wait: the thread ends once the job in hand has run to where its body
    // stops it. Stop() (or the destructor) then joins it; Start() does nothing until then.
    void RequestStop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            pending_.clear();
            CancelInHandLocked();
        }
        wake_.notify_all();
    }

    // Drops the jobs not started and cancels the one in hand; the thread goes on.
    void Drop() {
        std::lock_guard lock(mutex_);
        pending_.clear();
        CancelInHandLocked();
    }

    // Waits until no job is in hand, then takes the jobs not started out of the queue (for the
    // owner to do them itself, or not at all).
    std::deque<Job> TakeWhenIdle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return !inHand_; });
        return std::exchange(pending_, {});
    }

    // Queues `job` as the order says. It runs once the thread runs.
    void Post(Job job) {
        {
            std::lock_guard lock(mutex_);
            if (order_ != TJobOrder::EveryJob) pending_.clear();
            if (order_ == TJobOrder::NewestOnly) CancelInHandLocked();
            pending_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

    // Job thread: ends the job in hand, then waits for the next one; none once the thread is
    // stopping (the jobs left wait for the next Start()).
    std::optional<Job> Next() {
        std::unique_lock lock(mutex_);
        EndInHandLocked();
        wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        if (stopping_) return std::nullopt;
        std::optional<Job> job(std::move(pending_.front()));
        pending_.pop_front();
        inHand_ = true;
        cancelled_ = false;
        return job;
    }

    // Job thread: whether the job in hand is cancelled.
    bool Cancelled() {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

    // Job thread: `interrupt` runs (once, on the thread that cancels, under the mutex) when the job
    // in hand is cancelled; it is forgotten when the job ends. Returns false, and keeps nothing,
    // when the job is cancelled already.
    bool OnCancel(std::function<void()> interrupt) {
        std::lock_guard lock(mutex_);
        if (cancelled_) return false;
        interrupt_ = std::move(interrupt);
        return true;
    }

    // Job thread: ends the job in hand; returns whether its result is to be handed on (it was
    // not cancelled).
    bool Finish() {
        std::lock_guard lock(mutex_);
        const bool handOn = !cancelled_;
        EndInHandLocked();
        return handOn;
    }

  private:
    void CancelInHandLocked() {
        if (!inHand_ || cancelled_) return;
        cancelled_ = true;
        if (interrupt_) std::exchange(interrupt_, {})();
    }

    void EndInHandLocked() {
        interrupt_ = {};
        if (!inHand_) return;
        inHand_ = false;
        idle_.notify_all();
    }

    // Constant after construction.
    const QString name_;
    const TJobOrder order_;
    const std::function<void()> body_;
    // Guarded by mutex_.
    std::mutex mutex_;
    std::condition_variable wake_;  // a job or the stop for the thread
    std::condition_variable idle_;  // the job in hand ended
    std::deque<Job> pending_;
    bool stopping_ = false;
    bool inHand_ = false;     // between Next() and the end of the job it returned
    bool cancelled_ = false;  // the job in hand
    std::function<void()> interrupt_;
    // Owner's thread only.
    std::thread thread_;
};

}  // namespace platform
