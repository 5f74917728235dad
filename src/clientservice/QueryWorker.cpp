// The query service's database thread: a queue of jobs run in order on a read-only connection.
#include "clientservice/QueryWorker.h"

#include <QMetaObject>

#include "platform/LogSink.h"
#include "platform/QueuedCall.h"
#include "platform/ThreadGuard.h"

namespace clientservice {

TQueryWorker::TQueryWorker(QString dbFile, QObject* receiver, platform::ILogSink& log,
                           core::TPasswordHashCost cost)
    : dbFile_(std::move(dbFile)), receiver_(receiver), log_(log), cost_(cost) {}

TQueryWorker::~TQueryWorker() { Stop(); }

void TQueryWorker::Start() {
    if (thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }
    thread_ = std::thread(
        [this] { platform::RunThreadGuarded(QStringLiteral("QueryWorker"), [this] { Run(); }); });
}

void TQueryWorker::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void TQueryWorker::Post(Job job, Done done) {
    {
        std::lock_guard lock(mutex_);
        jobs_.emplace_back(std::move(job), std::move(done));
    }
    wake_.notify_one();
}

void TQueryWorker::Run() {
    core::TDbConnection db(QStringLiteral("clientservice"));
    core::TUsersTable users(db, cost_);
    // Refusals of unknown names cost one verification from the first one on.
    users.PrepareDummyHash();
    core::TDbConnection writer(QStringLiteral("clientservice-migrate"));
    core::TUsersTable writerUsers(writer, cost_);
    auto migrate = [&](int id, const QString& password) -> core::DbStatus {
        if (!writer.IsOpen()) {
            const core::DbStatus st =
                writer.Open(dbFile_, core::TDbConnection::Mode::ReadWriteCreate);
            if (!st.Ok()) return st;
        }
        return writerUsers.MigratePassword(id, password);
    };
    TContext ctx{db, users, {}, migrate};
    for (;;) {
        std::pair<Job, Done> item;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) break;
            item = std::move(jobs_.front());
            jobs_.pop_front();
        }
        if (!db.IsOpen()) {
            const core::DbStatus st = db.Open(dbFile_, core::TDbConnection::Mode::ReadOnly);
            ctx.openError = st.Error;
            if (!st.Ok()) log_.DebugLog(QStringLiteral("client service: %1").arg(st.Error));
        }
        TJobResult result = item.first(ctx);
        platform::PostQueuedCall(receiver_,
                                 [done = std::move(item.second), r = std::move(result)]() mutable {
                                     done(std::move(r));
                                 });
    }
}

}  // namespace clientservice
