// The query service's database thread: logins and record searches run here, never on the main
// thread, on a read-only connection of its own.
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
    bool loginRefused = false;  // a login checked and refused (not one that failed on an error)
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
    };
    using Job = std::function<TJobResult(TContext&)>;
    using Done = std::function<void(TJobResult)>;

    // `cost` is the hash cost of the accounts: a refused login verifies a dummy hash of it.
    TQueryWorker(QString dbFile, QObject* receiver, platform::ILogSink& log,
                 core::TPasswordHashCost cost = core::TPasswordHashCost::Interactive());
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
    const core::TPasswordHashCost cost_;
    // Every job in the order posted.
    platform::TJobThread<std::pair<Job, Done>> jobs_;
};

}  // namespace clientservice
