// The console's call log, table conRecords: one row per call of the operator's extension.
#pragma once

#include <QDateTime>
#include <QString>
#include <vector>

#include "core/DbConnection.h"

namespace platform {
class IClock;
}  // namespace platform

namespace console {

// What kind of call a log row records (the State column).
enum class TConCallState : int {
    Missed = 1,    // incoming call not answered
    Answered = 2,  // incoming call answered
    Dialled = 3,   // outgoing call
};

// One call-log row; DateTime is the local time when the row was added.
struct TConRecord {
    int ID = 0;
    QString TelNos;
    int State = 0;
    QDateTime DateTime;
    bool operator==(const TConRecord&) const = default;
};

// Statements on conRecords; every value bound. Used on the thread that owns the connection (the
// main thread). The connection and the clock must outlive the store.
class TConRecordsStore {
  public:
    TConRecordsStore(core::TDbConnection& mainDb, const platform::IClock& clock);

    // Adds one row: the number ("?" when empty), the state and the clock's time now. Returns the
    // new row's ID.
    core::DbResult<int> Add(const QString& telNos, int state);
    // The latest `count` rows by time, oldest first.
    core::DbResult<std::vector<TConRecord>> Latest(int count = 100);
    // Removes the row `id`; a missing row is not an error.
    core::DbStatus Delete(int id);

  private:
    core::TDbConnection& db_;
    const platform::IClock& clock_;
};

}  // namespace console
