// The call-record store: turns a finished call into a row of Record_Table.
#pragma once

#include <QString>

#include "core/DbConnection.h"
#include "recording/RecordRecord.h"

namespace core {
class ICrmLookup;
}  // namespace core

namespace platform {
class ILogSink;
}  // namespace platform

namespace recording {

enum class TAddRecordStatus {
    Stored,    // the row is in Record_Table; ID holds its key
    NoNumber,  // both numbers empty or blank: refused, the database was not touched
    TooLong,   // the call would end more than 24 days after its start: refused, nothing stored
    Failed,    // the database refused the row (Error says why)
    Queued,    // accepted by a store that writes off the caller's thread, in order
};

struct [[nodiscard]] TAddRecordResult {
    TAddRecordStatus Status = TAddRecordStatus::Failed;
    int ID = -1;  // the new row's ID when stored, else -1
    QString Error;
    // Failed: whether the database may take the row when asked again (Transient) or refuses it
    // for good (Permanent: a constraint or trigger, a time it cannot hold).
    core::DbFaultKind Kind = core::DbFaultKind::Transient;
    bool Stored() const { return Status == TAddRecordStatus::Stored; }
};

// Thread contract: used on the thread that owns `mainDb` (the main thread).
class TRecordTble {
  public:
    // The longest call that is stored, in seconds (24 days).
    static constexpr qint32 kMaxDurationSeconds = 24 * 86400;

    // `mainDb` (the main database), `crm` and `log` must outlive this object.
    TRecordTble(core::TDbConnection& mainDb, core::ICrmLookup& crm, platform::ILogSink& log);

    // Appends the call as a Record_Table row. An empty number is stored as "?"; connectTime is
    // StartTime + DurationTime. With IOFlag 1 the extension is the Caller and the other party the
    // Called, otherwise the reverse; the extension's CRM user and the other party's customer class
    // fill Users_ID, Users_Name, Users_WorkNo and Customer_Class_Str. A failing CRM lookup is
    // logged and the row is stored with the absent values (-1, empty texts). A start or end time
    // that the database text cannot hold is refused for good (Failed, Permanent).
    // `rowKey`, when not empty, names the call once and for all: a second row with the same key
    // is not stored, and the answer is Stored with the first row's ID, so that a step replayed
    // after a crash never makes a second row.
    TAddRecordResult AddRecord(const TRecordRecord& record, const QString& rowKey = {});

  private:
    core::TDbConnection& db_;
    core::ICrmLookup& crm_;
    platform::ILogSink& log_;
};

}  // namespace recording
