// Record list page reader: one job at a time on a read-only connection of its own thread.
#include "records/RecordPageReader.h"

#include <sqlite3.h>

#include <QSqlDriver>

#include "core/DbConnection.h"
#include "platform/QueuedCall.h"
#include "platform/ThreadGuard.h"

namespace records {

namespace {

// The SQLite connection under Qt's driver (null when the driver is not SQLite's).
sqlite3* NativeHandle(const QSqlDatabase& db) {
    const QVariant v = db.driver() ? db.driver()->handle() : QVariant();
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0) return nullptr;
    return *static_cast<sqlite3* const*>(v.constData());
}

}  // namespace

TRecordPageReader::TRecordPageReader(QObject* receiver) : receiver_(receiver) {}

TRecordPageReader::~TRecordPageReader() { Stop(); }

void TRecordPageReader::Post(TJob job, Done done) {
    {
        std::lock_guard lock(mutex_);
        SupersedeLocked();
        pending_.emplace(std::move(job), std::move(done));
    }
    if (!thread_.joinable())
        thread_ = std::thread([this] {
            platform::RunThreadGuarded(QStringLiteral("RecordPageReader"), [this] { Run(); });
        });
    wake_.notify_one();
}

void TRecordPageReader::Drop() {
    std::lock_guard lock(mutex_);
    SupersedeLocked();
}

void TRecordPageReader::SupersedeLocked() {
    pending_.reset();
    if (running_ && !superseded_) {
        // Safe from this thread while the connection stays open, which mutex_ ensures; the
        // statement being stepped fails, one that starts later runs.
        sqlite3_interrupt(running_);
        superseded_ = true;
    }
}

void TRecordPageReader::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        SupersedeLocked();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void TRecordPageReader::Run() {
    core::TDbConnection db(QStringLiteral("recordlist"));
    for (;;) {
        std::pair<TJob, Done> item;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
            if (stopping_) break;
            item = std::move(*pending_);
            pending_.reset();
            superseded_ = false;
        }
        TJob& job = item.first;
        TRecordPage page;
        if (!db.IsOpen() || db.Path() != job.dbFile) {
            const core::DbStatus st = db.Open(job.dbFile, core::TDbConnection::Mode::ReadOnly);
            if (!st.Ok()) {
                page.error = st.Error;
                page.paging.atEnd = true;
            }
        }
        if (page.Ok()) {
            {
                // A job posted meanwhile supersedes this one before it starts.
                std::lock_guard lock(mutex_);
                if (stopping_) break;
                if (pending_) continue;
                running_ = NativeHandle(db.Db());
            }
            // A fault while reading answers the search with an error; the thread goes on.
            const bool read = platform::RunGuarded(QStringLiteral("RecordPageReader"), [&] {
                TRecordPaging paging =
                    job.paging ? std::move(*job.paging) : StartPaging(db.Db(), job.criteria);
                page = ReadRecordPage(db.Db(), job.criteria, std::move(paging));
            });
            if (!read) {
                page = TRecordPage{};
                page.error = QStringLiteral("读取录音记录时出现内部错误");
                page.paging.atEnd = true;
            }
        }
        {
            // Stopped or superseded while the page was read: nothing is handed on.
            std::lock_guard lock(mutex_);
            running_ = nullptr;
            if (stopping_) break;
            if (superseded_ || pending_) continue;
        }
        platform::PostQueuedCall(
            receiver_,
            [done = std::move(item.second), p = std::move(page)]() mutable { done(std::move(p)); });
    }
}

}  // namespace records
