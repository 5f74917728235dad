// The query service's database threads: logins and record searches run here, never on the main
// thread, each thread on a read-only connection of its own.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <utility>

#include "core/DbConnection.h"
#include "core/UsersTable.h"
#include "platform/JobThread.h"

namespace platform {
class ILogSink;
}  // namespace platform

namespace clientservice {

// What a job produced: the encoded reply frame and, for a login, whether it was accepted.
struct TJobResult {
    QByteArray frame;
    bool loginAccepted = false;
    qint64 workUs = 0;  // how long the job ran on its thread, in microseconds
};

struct TQueryWorkerOptions {
    QString tag = QStringLiteral("clientservice");  // part of the connection's name
    core::TPasswordHashCost cost = core::TPasswordHashCost::Interactive();  // of the accounts
    // The thread checks passwords: it makes the dummy hash a refused name is checked against at
    // its start, so the first refusal costs what the later ones do.
    bool logins = false;
    // A job that runs longer is stopped inside the database (its statement fails, TimedOut()
    // tells why); 0: never.
    qint64 timeLimitMs = 0;
    // Runs on the thread as each job starts, its time already running (a seam for tests).
    std::function<void()> jobStarting;
};

// Thread contract: the constructor, Start, Post and Stop are called on the owner's thread (the
// main thread). Jobs run one after the other on the worker thread, which alone owns the
// connection and the Users_Table statements. A job's `done` runs later on the owner's thread
// through `receiver`'s event queue. `receiver` must outlive Stop(); a `done` still queued when
// `receiver` is destroyed is dropped by Qt.
class TQueryWorker {
  public:
    // What a job may use: the database (opened read-only on first use; `openError` tells why
    // it is not open) and the operator accounts on it.
    struct TContext {
        core::TDbConnection& db;
        core::TUsersTable& users;
        QString openError;
        // Stores the hash of an account's clear-text password from an older installation, through
        // a writable connection of this thread opened on first use.
        std::function<core::DbStatus(int id, const QString& password)> migratePassword;
        // The job ran past the time limit and the database stopped its statement.
        std::function<bool()> timedOut;
    };
    using Job = std::function<TJobResult(TContext&)>;
    using Done = std::function<void(TJobResult)>;

    TQueryWorker(QString dbFile, QObject* receiver, platform::ILogSink& log,
                 TQueryWorkerOptions options = {});
    ~TQueryWorker();
    TQueryWorker(const TQueryWorker&) = delete;
    TQueryWorker& operator=(const TQueryWorker&) = delete;

    void Start();
    // Stops and joins the thread; jobs not yet run are dropped (their `done` never runs).
    void Stop();
    void Post(Job job, Done done);

  private:
    void Run();

    // Constant after construction.
    const QString dbFile_;
    QObject* const receiver_;
    platform::ILogSink& log_;
    const TQueryWorkerOptions options_;
    // Every job in the order posted.
    platform::TJobThread<std::pair<Job, Done>> jobs_;
};

}  // namespace clientservice
