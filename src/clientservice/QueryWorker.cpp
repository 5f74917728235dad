// The query service's database threads: a queue of jobs run in order on a read-only connection.
#include "clientservice/QueryWorker.h"

#include <sqlite3.h>

#include <QElapsedTimer>
#include <QSqlDriver>

#include "platform/LogSink.h"
#include "platform/QueuedCall.h"

namespace clientservice {

namespace {

// The SQLite connection under Qt's driver (null when the driver is not SQLite's).
sqlite3* NativeHandle(const QSqlDatabase& db) {
    const QVariant v = db.driver() ? db.driver()->handle() : QVariant();
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0) return nullptr;
    return *static_cast<sqlite3* const*>(v.constData());
}

// The running job's clock, asked by the database every kProgressSteps steps of a statement.
struct TJobClock {
    QElapsedTimer started;
    qint64 limitMs = 0;
    bool passed = false;
};
constexpr int kProgressSteps = 1000;

int StopPastLimit(void* p) {
    auto* clock = static_cast<TJobClock*>(p);
    if (clock->limitMs > 0 && clock->started.isValid() &&
        clock->started.elapsed() >= clock->limitMs)
        clock->passed = true;
    return clock->passed ? 1 : 0;
}

}  // namespace

TQueryWorker::TQueryWorker(QString dbFile, QObject* receiver, platform::ILogSink& log,
                           TQueryWorkerOptions options)
    : dbFile_(std::move(dbFile)),
      receiver_(receiver),
      log_(log),
      options_(std::move(options)),
      jobs_(QStringLiteral("QueryWorker"), platform::TJobOrder::EveryJob, [this] { Run(); }) {}

TQueryWorker::~TQueryWorker() { Stop(); }

void TQueryWorker::Start() { jobs_.Start(); }

void TQueryWorker::Stop() { jobs_.Stop(); }

void TQueryWorker::Post(Job job, Done done) { jobs_.Post({std::move(job), std::move(done)}); }

void TQueryWorker::Run() {
    core::TDbConnection db(options_.tag);
    core::TUsersTable users(db, options_.cost);
    // Refusals of unknown names cost one verification from the first one on.
    if (options_.logins) users.PrepareDummyHash();
    core::TDbConnection writer(options_.tag + QStringLiteral("-migrate"));
    core::TUsersTable writerUsers(writer, options_.cost);
    auto migrate = [&](int id, const QString& password) -> core::DbStatus {
        if (!writer.IsOpen()) {
            const core::DbStatus st =
                writer.Open(dbFile_, core::TDbConnection::Mode::ReadWriteCreate);
            if (!st.Ok()) return st;
        }
        return writerUsers.MigratePassword(id, password);
    };
    TJobClock clock;
    clock.limitMs = options_.timeLimitMs;
    TContext ctx{db, users, {}, migrate, [&clock] { return clock.passed; }};
    while (auto item = jobs_.Next()) {
        if (!db.IsOpen()) {
            const core::DbStatus st = db.Open(dbFile_, core::TDbConnection::Mode::ReadOnly);
            ctx.openError = st.Error;
            if (!st.Ok()) log_.DebugLog(QStringLiteral("client service: %1").arg(st.Error));
            if (sqlite3* handle = st.Ok() && clock.limitMs > 0 ? NativeHandle(db.Db()) : nullptr)
                sqlite3_progress_handler(handle, kProgressSteps, &StopPastLimit, &clock);
        }
        clock.passed = false;
        clock.started.start();
        if (options_.jobStarting) options_.jobStarting();
        // A job under way when the service stops still hands its reply on.
        TJobResult result = item->first(ctx);
        result.workUs = clock.started.nsecsElapsed() / 1000;
        platform::PostResult(receiver_, std::move(item->second), std::move(result));
    }
}

}  // namespace clientservice
