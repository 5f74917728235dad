// The query service's database thread: a queue of jobs run in order on a read-only connection.
#include "clientservice/QueryWorker.h"

#include "platform/LogSink.h"
#include "platform/QueuedCall.h"

namespace clientservice {

TQueryWorker::TQueryWorker(QString dbFile, QObject* receiver, platform::ILogSink& log,
                           core::TPasswordHashCost cost)
    : dbFile_(std::move(dbFile)),
      receiver_(receiver),
      log_(log),
      cost_(cost),
      jobs_(QStringLiteral("QueryWorker"), platform::TJobOrder::EveryJob, [this] { Run(); }) {}

TQueryWorker::~TQueryWorker() { Stop(); }

void TQueryWorker::Start() { jobs_.Start(); }

void TQueryWorker::Stop() { jobs_.Stop(); }

void TQueryWorker::Post(Job job, Done done) { jobs_.Post({std::move(job), std::move(done)}); }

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
    while (auto item = jobs_.Next()) {
        if (!db.IsOpen()) {
            const core::DbStatus st = db.Open(dbFile_, core::TDbConnection::Mode::ReadOnly);
            ctx.openError = st.Error;
            if (!st.Ok()) log_.DebugLog(QStringLiteral("client service: %1").arg(st.Error));
        }
        // A job under way when the service stops still hands its reply on.
        TJobResult result = item->first(ctx);
        platform::PostResult(receiver_, std::move(item->second), std::move(result));
    }
}

}  // namespace clientservice
