// The record list's page reader: a thread of its own that reads pages of a search on a read-only
// connection, so that a search that must read the whole table never holds the main thread.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <utility>

#include "platform/JobThread.h"
#include "records/RecordPage.h"

class QObject;

namespace records {

// Thread contract: the constructor, Post, Drop, Stop and the destructor are called on the owner's
// thread (the thread of `receiver`, the main thread). Jobs run one at a time on the reader's
// thread, which alone owns its database connection (opened read-only on the file a job names,
// reopened when a job names another, closed and removed on that thread when it ends). A job's
// `done` runs later on the owner's thread through `receiver`'s event queue, and is dropped by Qt
// when `receiver` is gone first; `receiver` must outlive Stop().
class TRecordPageReader {
  public:
    struct TJob {
        QString dbFile;                       // the database file to read
        TRecordSearchCriteria criteria;       // the search
        std::optional<TRecordPaging> paging;  // where it stands; empty for its first page
    };
    using Done = std::function<void(TRecordPage)>;

    // `handedOn`, when given, runs on the reader's thread after each page is queued for its
    // `done` (tests use it to know that a page waits in the owner's event queue).
    explicit TRecordPageReader(QObject* receiver, std::function<void()> handedOn = {});
    // Stops and joins the thread.
    ~TRecordPageReader();
    TRecordPageReader(const TRecordPageReader&) = delete;
    TRecordPageReader& operator=(const TRecordPageReader&) = delete;

    // Queues `job` in place of the earlier ones: a job not started yet is dropped, and the
    // statement of the one being read is interrupted; neither `done` runs. Starts the thread at
    // the first job.
    void Post(TJob job, Done done);
    // Drops the job not started yet and interrupts the one being read; neither `done` runs.
    void Drop();
    // Stops and joins the thread; the jobs are dropped as by Drop().
    void Stop();

  private:
    void Run();

    // Constant after construction.
    QObject* const receiver_;
    const std::function<void()> handedOn_;
    // A newer job supersedes the pending one and the one being read (whose statement the
    // cancellation interrupts).
    platform::TJobThread<std::pair<TJob, Done>> jobs_;
};

}  // namespace records
