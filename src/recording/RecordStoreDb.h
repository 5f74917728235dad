// The database that the call-record store's thread writes: finished rows, the journal of calls in
// progress, and what the start-up reconciliation reads. A narrow layer so that tests can make it
// fail as a full disk or a read-only file would.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "core/DbConnection.h"
#include "recording/RecordSink.h"

namespace platform {
class ILogSink;
}  // namespace platform

namespace recording {

// One step for the store: a call began (its journal entry; again for the same call when its file
// was made under another name than the key's, which `rec.VoiceFileName` then names) or a call
// ended (its row, and the end of its journal entry).
struct TRecordOp {
    enum class Kind { Start, Finish };
    Kind kind = Kind::Finish;
    TCallKey key;       // the journal entry; empty for a call that was never recorded
    TRecordRecord rec;  // Start: the provisional row; Finish: the row
    // Names the call's journal entry and row once and for all (empty: none), so that a step
    // applied twice (replayed after a crash between its commit and the spool's removal) leaves
    // one entry and one row.
    QString rowKey;
};

// A journal entry read back at start-up.
struct TJournalCall {
    TCallKey key;
    // The provisional row; StartTime invalid when the entry holds none. VoiceFileName names the
    // file the call's audio went to: the key's, or the one the writer made when that was taken.
    TRecordRecord rec;
    QString rowKey;  // the key the call's row gets (empty for entries of older versions)
};

// Whether an error of the store's database says that the file under the database's name is gone
// or is another file: deleted or replaced while open, or missing when the store opens it again.
// The operator must put the file back; freeing space will not help.
bool IsDatabaseFileGone(const QString& error);

// Thread contract: created, opened and used on one thread (the store's thread).
class IRecordStoreDb {
  public:
    virtual ~IRecordStoreDb() = default;
    // While another connection holds the database's write lock, a statement calls `keepWaiting`
    // instead of sleeping out a fixed time-out: it waits a little and returns true to try the
    // lock again, or returns false to end the statement at once with a Transient failure. Before
    // Open; empty: the connection's own busy time-out.
    using LockWait = std::function<bool()>;
    virtual void SetLockWait(LockWait keepWaiting) = 0;
    virtual core::DbStatus Open() = 0;
    // Whether the file opened is still the one under its name (not deleted or replaced).
    virtual core::DbStatus CheckFile() = 0;
    virtual core::DbStatus Begin() = 0;
    virtual core::DbStatus Commit() = 0;
    virtual void Rollback() = 0;
    // Start: the journal entry. Finish: the row (refusals such as a call without numbers are not
    // failures) and the end of the journal entry. All or nothing: a step that fails leaves the
    // transaction as it was before the step, so that a step refused for good (a Permanent
    // failure) can be left out and the others committed; after a Transient failure the caller
    // rolls the whole transaction back. A step applied a second time with the same rowKey
    // changes nothing.
    virtual core::DbStatus Apply(const TRecordOp& op) = 0;
    // Journal entries left by a run that ended without their calls' stops.
    virtual core::DbResult<std::vector<TJournalCall>> JournalCalls() = 0;
    // The voice-file names that the rows of one day folder name.
    virtual core::DbResult<QSet<QString>> VoiceNamesIn(const QString& shortDir) = 0;
    // Which of `rowKeys` rows carry.
    virtual core::DbResult<QSet<QString>> StoredKeys(const QStringList& rowKeys) = 0;
};

// The main database file (and the optional CRM file for the rows' user and customer class).
class TSqliteRecordStoreDb final : public IRecordStoreDb {
  public:
    TSqliteRecordStoreDb(QString mainDbFile, QString crmDbFile, platform::ILogSink& log);
    ~TSqliteRecordStoreDb() override;

    void SetLockWait(LockWait keepWaiting) override;
    core::DbStatus Open() override;
    core::DbStatus CheckFile() override;
    core::DbStatus Begin() override;
    core::DbStatus Commit() override;
    void Rollback() override;
    core::DbStatus Apply(const TRecordOp& op) override;
    core::DbResult<std::vector<TJournalCall>> JournalCalls() override;
    core::DbResult<QSet<QString>> VoiceNamesIn(const QString& shortDir) override;
    core::DbResult<QSet<QString>> StoredKeys(const QStringList& rowKeys) override;

  private:
    core::DbStatus ApplyStep(const TRecordOp& op);

    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace recording
