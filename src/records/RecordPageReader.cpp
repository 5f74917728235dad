// Record list page reader: one job at a time on a read-only connection of its own thread.
#include "records/RecordPageReader.h"

#include "core/DbConnection.h"
#include "platform/QueuedCall.h"

namespace records {

TRecordPageReader::TRecordPageReader(QObject* receiver) : receiver_(receiver) {}

TRecordPageReader::~TRecordPageReader() { Stop(); }

void TRecordPageReader::Post(TJob job, Done done) {
    {
        std::lock_guard lock(mutex_);
        pending_.emplace(std::move(job), std::move(done));
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    wake_.notify_one();
}

void TRecordPageReader::Drop() {
    std::lock_guard lock(mutex_);
    pending_.reset();
}

void TRecordPageReader::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        pending_.reset();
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
            TRecordPaging paging =
                job.paging ? std::move(*job.paging) : StartPaging(db.Db(), job.criteria);
            page = ReadRecordPage(db.Db(), job.criteria, std::move(paging));
        }
        {
            // A stop while the page was read: the owner is going away, nothing more is handed on.
            std::lock_guard lock(mutex_);
            if (stopping_) break;
        }
        platform::PostQueuedCall(
            receiver_,
            [done = std::move(item.second), p = std::move(page)]() mutable { done(std::move(p)); });
    }
}

}  // namespace records
