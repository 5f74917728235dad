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

TRecordPageReader::TRecordPageReader(QObject* receiver, std::function<void()> handedOn)
    : receiver_(receiver),
      handedOn_(std::move(handedOn)),
      jobs_(QStringLiteral("RecordPageReader"), platform::TJobOrder::NewestOnly,
            [this] { Run(); }) {}

TRecordPageReader::~TRecordPageReader() { Stop(); }

void TRecordPageReader::Post(TJob job, Done done) {
    jobs_.Post({std::move(job), std::move(done)});
    // A stopped reader reads nothing more.
    if (!jobs_.Stopped()) jobs_.Start();
}

void TRecordPageReader::Drop() { jobs_.Drop(); }

void TRecordPageReader::Stop() { jobs_.Stop(); }

void TRecordPageReader::Run() {
    core::TDbConnection db(QStringLiteral("recordlist"));
    while (auto item = jobs_.Next()) {
        TJob& job = item->first;
        TRecordPage page;
        if (!db.IsOpen() || db.Path() != job.dbFile) {
            const core::DbStatus st = db.Open(job.dbFile, core::TDbConnection::Mode::ReadOnly);
            if (!st.Ok()) {
                page.error = st.Error;
                page.paging.atEnd = true;
            }
        }
        if (page.Ok()) {
            // Superseded meanwhile: not started. Otherwise a newer job, a Drop or the stop
            // interrupts the statement being stepped (safe from another thread while the
            // connection stays open, which it does until the job ends); one that starts later
            // runs.
            sqlite3* const running = NativeHandle(db.Db());
            if (!jobs_.OnCancel([running] {
                    if (running) sqlite3_interrupt(running);
                }))
                continue;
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
        // Stopped or superseded while the page was read: nothing is handed on. Its statement may
        // have ended on the interrupt asked for above, which is no fault of the database: only
        // a job not cancelled hands an error on, and that error is a real one.
        if (!jobs_.Finish()) continue;
        platform::PostResult(receiver_, std::move(item->second), std::move(page));
        if (handedOn_) handedOn_();
    }
}

}  // namespace records
