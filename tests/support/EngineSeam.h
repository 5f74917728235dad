// A seam in the database engine under Qt's SQLite driver: its steps are counted, and at a chosen
// step the statement being run ends with an error (as a read error in the middle of the rows
// would) or the thread running it waits until the test lets it go on. A test that includes it links
// SQLite itself.
#pragma once

#include <sqlite3.h>

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

// One at a time in a test. Watches the connection given to Watch() and, while WatchNew() holds,
// every connection the engine opens (the page reader's own); the steps of all of them are counted
// together, so a test lets only one of them work at a time.
class EngineSeam {
  public:
    EngineSeam() { current_ = this; }
    ~EngineSeam() {
        Resume();
        if (watchingNew_) sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&OnOpen));
        if (watched_) sqlite3_progress_handler(watched_, 0, nullptr, nullptr);
        current_ = nullptr;
    }
    EngineSeam(const EngineSeam&) = delete;
    EngineSeam& operator=(const EngineSeam&) = delete;

    // The engine under `db` (a connection of this thread).
    void Watch(const QSqlDatabase& db) {
        const QVariant v = db.driver()->handle();
        watched_ = *static_cast<sqlite3* const*>(v.constData());
        sqlite3_progress_handler(watched_, 1, &OnStep, nullptr);
    }
    // Every connection opened from now on.
    void WatchNew() {
        watchingNew_ = true;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&OnOpen));
    }

    long Steps() const { return steps_; }
    void ResetSteps() { steps_ = 0; }
    // The statement running at step `step` (counted from now) fails there, once.
    void FailAt(long step) {
        failed_ = false;
        steps_ = 0;
        failAt_ = step;
    }
    bool Failed() const { return failed_; }
    // The thread that runs step `step` (counted from now) waits there until Resume().
    void PauseAt(long step) {
        std::lock_guard lk(mu_);
        paused_ = resumed_ = false;
        steps_ = 0;
        pauseAt_ = step;
    }
    bool WaitPaused() {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, std::chrono::seconds(60), [this] { return paused_; });
    }
    void Resume() {
        {
            std::lock_guard lk(mu_);
            resumed_ = true;
        }
        cv_.notify_all();
    }

  private:
    static int OnOpen(sqlite3* db, const char**, const sqlite3_api_routines*) {
        sqlite3_progress_handler(db, 1, &OnStep, nullptr);
        return SQLITE_OK;
    }
    static int OnStep(void*) {
        EngineSeam* s = current_;
        if (!s) return 0;
        const long n = ++s->steps_;
        if (n == s->pauseAt_) {
            std::unique_lock lk(s->mu_);
            s->paused_ = true;
            s->cv_.notify_all();
            s->cv_.wait(lk, [s] { return s->resumed_; });
        }
        if (n == s->failAt_) {
            s->failed_ = true;
            return 1;  // the engine ends the statement with an error
        }
        return 0;
    }

    static inline std::atomic<EngineSeam*> current_{nullptr};
    std::atomic<long> steps_{0};
    std::atomic<long> failAt_{-1};
    std::atomic<long> pauseAt_{-1};
    std::atomic<bool> failed_{false};
    sqlite3* watched_ = nullptr;
    bool watchingNew_ = false;
    std::mutex mu_;
    std::condition_variable cv_;
    bool paused_ = false;   // guarded by mu_
    bool resumed_ = false;  // guarded by mu_
};

// Makes the engine refuse statements on a savepoint of one name ("release step"), on every
// connection opened while it stands (through each one's authorizer): the next ones that Refuse()
// allows fail as they are prepared ("not authorized"), before they change anything. One at a time
// in a test.
class SavepointRefusal {
  public:
    // `operation`: "BEGIN" (the savepoint statement), "RELEASE" or "ROLLBACK" (rollback to).
    SavepointRefusal(std::string operation, std::string name)
        : operation_(std::move(operation)), name_(std::move(name)) {
        current_ = this;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&OnOpen));
    }
    ~SavepointRefusal() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&OnOpen));
        current_ = nullptr;
    }
    SavepointRefusal(const SavepointRefusal&) = delete;
    SavepointRefusal& operator=(const SavepointRefusal&) = delete;

    // The next `times` such statements are refused.
    void Refuse(int times) { left_ = times; }
    int Left() const { return left_; }

  private:
    static int OnOpen(sqlite3* db, const char**, const sqlite3_api_routines*) {
        sqlite3_set_authorizer(db, &OnAuthorize, nullptr);
        return SQLITE_OK;
    }
    static int OnAuthorize(void*, int action, const char* operation, const char* name, const char*,
                           const char*) {
        SavepointRefusal* r = current_;
        if (!r || action != SQLITE_SAVEPOINT || !operation || !name) return SQLITE_OK;
        if (r->operation_ != operation || r->name_ != name) return SQLITE_OK;
        int left = r->left_;
        while (left > 0 && !r->left_.compare_exchange_weak(left, left - 1)) {
        }
        return left > 0 ? SQLITE_DENY : SQLITE_OK;
    }

    static inline std::atomic<SavepointRefusal*> current_{nullptr};
    const std::string operation_;
    const std::string name_;
    std::atomic<int> left_{0};
};
