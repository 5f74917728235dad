// The call-record store's own connection to the main database: rows and journal entries in
// transactions, and the check that the file has not been deleted under the running program.
#include "recording/RecordStoreDb.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <QFile>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QVariant>

#include "core/CrmLookup.h"
#include "platform/DateTime.h"
#include "platform/LogSink.h"

namespace recording {

namespace {

// The file's identity, so that a file deleted and created anew is told apart from the one open.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
};

bool StatFile(const QString& path, FileId& id) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

// Every error that IsDatabaseFileGone recognises names the file with these words.
const QString kGone = QStringLiteral(" was deleted");
const QString kReplaced = QStringLiteral(" was replaced while open");

}  // namespace

bool IsDatabaseFileGone(const QString& error) {
    return error.contains(kGone) || error.contains(kReplaced);
}

struct TSqliteRecordStoreDb::Impl {
    Impl(QString mainFile, QString crmFile, platform::ILogSink& log)
        : mainFile(std::move(mainFile)),
          crmFile(std::move(crmFile)),
          log(log),
          crm(log),
          table(db, crm, log) {}
    QString mainFile;
    QString crmFile;
    platform::ILogSink& log;
    core::TDbConnection db{QStringLiteral("recordstore")};
    core::TCrmLookup crm;
    TRecordTble table;
    FileId opened;
    LockWait lockWait;
};

namespace {

// The engine's busy handler: non-zero tries the lock again.
int OnLockBusy(void* wait, int /*count*/) {
    return (*static_cast<IRecordStoreDb::LockWait*>(wait))() ? 1 : 0;
}

}  // namespace

TSqliteRecordStoreDb::TSqliteRecordStoreDb(QString mainDbFile, QString crmDbFile,
                                           platform::ILogSink& log)
    : d_(std::make_unique<Impl>(std::move(mainDbFile), std::move(crmDbFile), log)) {}

TSqliteRecordStoreDb::~TSqliteRecordStoreDb() = default;

void TSqliteRecordStoreDb::SetLockWait(LockWait keepWaiting) {
    d_->lockWait = std::move(keepWaiting);
}

core::DbStatus TSqliteRecordStoreDb::Open() {
    // The file and its tables exist: the database module made them at start-up. A file missing
    // now (at a reopen after a deletion) was deleted.
    if (!StatFile(d_->mainFile, d_->opened))
        return core::DbStatus::Failure(QStringLiteral("database file %1").arg(d_->mainFile) +
                                       kGone + QStringLiteral(" (no such file to open)"));
    const core::DbStatus s = d_->db.Open(d_->mainFile, core::TDbConnection::Mode::ReadWriteCreate);
    if (!s.Ok()) return s;
    if (d_->lockWait) {
        // In place of the driver's busy time-out (a handler replaces it).
        const QVariant h = d_->db.Db().driver()->handle();
        sqlite3* engine = h.isValid() ? *static_cast<sqlite3* const*>(h.constData()) : nullptr;
        if (!engine)
            return core::DbStatus::Failure(
                QStringLiteral("open %1: no engine handle").arg(d_->mainFile));
        sqlite3_busy_handler(engine, &OnLockBusy, &d_->lockWait);
    }
    if (!d_->crmFile.isEmpty()) d_->crm.Connect(d_->crmFile);
    return {};
}

core::DbStatus TSqliteRecordStoreDb::CheckFile() {
    FileId now;
    if (!StatFile(d_->mainFile, now))
        return core::DbStatus::Failure(QStringLiteral("database file %1").arg(d_->mainFile) +
                                       kGone);
    if (!(now == d_->opened))
        return core::DbStatus::Failure(QStringLiteral("database file %1").arg(d_->mainFile) +
                                       kReplaced);
    return {};
}

core::DbStatus TSqliteRecordStoreDb::Begin() {
    return core::RunSql(d_->db.Db(), QStringLiteral("begin immediate"));
}

core::DbStatus TSqliteRecordStoreDb::Commit() {
    return core::RunSql(d_->db.Db(), QStringLiteral("commit"));
}

void TSqliteRecordStoreDb::Rollback() {
    // A failed rollback leaves nothing to do: the connection ends the transaction when closed.
    (void)core::RunSql(d_->db.Db(), QStringLiteral("rollback"));
}

core::DbStatus TSqliteRecordStoreDb::Apply(const TRecordOp& op) {
    QSqlDatabase& db = d_->db.Db();
    // Each step in a savepoint of its own: a refused step leaves the batch as it was.
    if (core::DbStatus s = core::RunSql(db, QStringLiteral("savepoint step")); !s.Ok()) return s;
    core::DbStatus st = ApplyStep(op);
    if (st.Ok()) {
        st = core::RunSql(db, QStringLiteral("release step"));
        if (st.Ok()) return {};
    }
    // Failed, or applied but not released (its changes would stay in the batch): undone.
    const core::DbStatus back = core::RunSql(db, QStringLiteral("rollback to step"));
    if (!back.Ok()) return core::DbStatus::Failure(st.Error + QStringLiteral("; ") + back.Error);
    // Empty now; one that cannot be released ends with the transaction.
    (void)core::RunSql(db, QStringLiteral("release step"));
    return st;
}

core::DbStatus TSqliteRecordStoreDb::ApplyStep(const TRecordOp& op) {
    QSqlDatabase& db = d_->db.Db();
    const TRecordRecord& r = op.rec;
    const QVariant rowKey = op.rowKey.isEmpty() ? QVariant() : QVariant(op.rowKey);
    if (op.kind == TRecordOp::Kind::Start) {
        // A start time the database cannot hold is kept as none: the entry still saves the call
        // (the reconciliation then takes the time from its file).
        const QVariant start = platform::FitsDbText(r.StartTime)
                                   ? QVariant(platform::ToDbText(r.StartTime))
                                   : QVariant();
        // The file's name when it was made under another than the key's. Told again for the
        // same call, the entry learns it; a start replayed later never makes it forget it.
        const QVariant written =
            !r.VoiceFileName.isEmpty() && r.VoiceFileName != op.key.VoiceFileName
                ? QVariant(r.VoiceFileName)
                : QVariant();
        return core::RunSql(
            db,
            QStringLiteral("insert into Call_Journal (Caller, Called, startTime, voiceFileName, "
                           "IOFlag, DivertSource, shortDir, CallKey, writtenFileName) "
                           "values (?,?,?,?,?,?,?,?,?) on conflict (CallKey) do update set "
                           "writtenFileName = excluded.writtenFileName "
                           "where excluded.writtenFileName is not null"),
            {r.Caller, r.Called, start, op.key.VoiceFileName, int(r.IOFlag), r.DivertSource,
             op.key.ShortDir, rowKey, written});
    }
    const TAddRecordResult res = d_->table.AddRecord(r, op.rowKey);
    if (res.Status == TAddRecordStatus::Failed)
        return core::DbStatus::Failure(
            res.Error.isEmpty() ? QStringLiteral("insert into Record_Table failed") : res.Error,
            res.Kind);
    if (op.key.Empty()) return {};
    return core::RunSql(
        db, QStringLiteral("delete from Call_Journal where shortDir = ? and voiceFileName = ?"),
        {op.key.ShortDir, op.key.VoiceFileName});
}

core::DbResult<std::vector<TJournalCall>> TSqliteRecordStoreDb::JournalCalls() {
    core::DbResult<std::vector<TJournalCall>> out;
    QSqlQuery q(d_->db.Db());
    const core::DbStatus s =
        core::RunSql(q, QStringLiteral("select Caller, Called, startTime, voiceFileName, IOFlag, "
                                       "DivertSource, shortDir, CallKey, writtenFileName "
                                       "from Call_Journal order by ID"));
    if (!s.Ok()) {
        out.Error = s.Error;
        return out;
    }
    while (q.next()) {
        TJournalCall c;
        c.rec.Caller = q.value(0).toString();
        c.rec.Called = q.value(1).toString();
        c.rec.StartTime = platform::FromDbText(q.value(2).toString()).value_or(QDateTime());
        c.rec.VoiceFileName = q.value(3).toString();
        c.rec.IOFlag = static_cast<qint16>(q.value(4).toInt());
        c.rec.DivertSource = q.value(5).toString();
        c.rec.ShortDir = q.value(6).toString();
        c.rowKey = q.value(7).toString();
        c.key = {c.rec.ShortDir, c.rec.VoiceFileName};
        // The row names the file really made (entries of older versions know only the key's).
        if (const QString written = q.value(8).toString(); !written.isEmpty())
            c.rec.VoiceFileName = written;
        out.Value.push_back(std::move(c));
    }
    // Rows cut short by a read error would leave calls of the journal without their rows.
    if (const core::DbStatus end = core::RowsEnd(q); !end.Ok()) {
        out.Value.clear();
        out.Error = end.Error;
    }
    return out;
}

core::DbResult<QSet<QString>> TSqliteRecordStoreDb::VoiceNamesIn(const QString& shortDir) {
    core::DbResult<QSet<QString>> out;
    QSqlQuery q(d_->db.Db());
    const core::DbStatus s = core::RunSql(
        q, QStringLiteral("select voiceFileName from Record_Table where shortDir = ?"), {shortDir});
    if (!s.Ok()) {
        out.Error = s.Error;
        return out;
    }
    while (q.next()) out.Value.insert(q.value(0).toString());
    // Rows cut short by a read error would make files that have rows look like files without.
    if (const core::DbStatus end = core::RowsEnd(q); !end.Ok()) {
        out.Value.clear();
        out.Error = end.Error;
    }
    return out;
}

core::DbResult<QSet<QString>> TSqliteRecordStoreDb::StoredKeys(const QStringList& rowKeys) {
    core::DbResult<QSet<QString>> out;
    QSqlQuery q(d_->db.Db());
    for (const QString& key : rowKeys) {
        const core::DbStatus s =
            core::RunSql(q, QStringLiteral("select 1 from Record_Table where CallKey = ?"), {key});
        if (s.Ok() && q.next()) out.Value.insert(key);
        const core::DbStatus end = s.Ok() ? core::RowsEnd(q) : s;
        if (!end.Ok()) {
            out.Value.clear();
            out.Error = end.Error;
            return out;
        }
    }
    return out;
}

}  // namespace recording
