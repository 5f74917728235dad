// The operator's task list, table Task_Table: one task row in memory and the statements on it.
#pragma once

#include <QDateTime>
#include <QString>
#include <vector>

#include "core/DbConnection.h"

namespace console {

// One task. An invalid finishDatetime means not finished yet (stored as empty text).
struct TTaskType {
    int ID = 0;
    QString title;
    QString context;  // description, several lines
    QDateTime createDatetime;
    QDateTime lastDateTime;  // deadline
    QDateTime finishDatetime;
    int status = 0;  // 0 open, 1 finished
    QString creater;
    QString contacters;  // related contact, free text
    bool operator==(const TTaskType&) const = default;
};

// Statements on Task_Table; every value bound. Used on the thread that owns the connection (the
// main thread). The connection must outlive the store.
class TTaskStore {
  public:
    explicit TTaskStore(core::TDbConnection& mainDb);

    // Adds the task as a new row (its ID is ignored) and returns the new row's ID.
    core::DbResult<int> Insert(const TTaskType& t);
    // Rewrites the row task.ID; an ID that no row has is an error.
    core::DbStatus Update(const TTaskType& t);
    // Removes the row `id`; a missing row is not an error.
    core::DbStatus Delete(int id);
    // The row `id` (ID 0 and empty fields when there is none).
    core::DbResult<TTaskType> Get(int id);
    // Every stored task, earliest deadline first.
    core::DbResult<std::vector<TTaskType>> All();

  private:
    core::TDbConnection& db_;
};

}  // namespace console
