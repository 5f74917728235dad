// The console's call log, table conRecords: one row per call of the operator's extension.
#pragma once

#include <QDateTime>
#include <QString>
#include <vector>

#include "core/DbConnection.h"

class IClock;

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
    TConRecordsStore(TDbConnection& mainDb, const IClock& clock);

    // Adds one row: the number ("?" when empty), the state and the clock's time now. Returns the
    // new row's ID.
    DbResult<int> Add(const QString& telNos, int state);
    // The latest `count` rows by time, oldest first.
    DbResult<std::vector<TConRecord>> Latest(int count = 100);
    // Removes the row `id`; a missing row is not an error.
    DbStatus Delete(int id);

  private:
    TDbConnection& db_;
    const IClock& clock_;
};
