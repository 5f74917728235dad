// The contact result set: the rows of the last contact search, walked through one at a time.
#pragma once

#include <vector>

#include "console/MaininfoStore.h"

namespace console {

// Holds the rows of the last search and the current row. Closed until the first search; every
// search replaces the rows and goes to the first one. Main thread only; the store must outlive it.
class TContactResultSet {
  public:
    explicit TContactResultSet(TMaininfoStore& store);

    // Runs the search, replaces the rows and goes to the first row. On an error the set keeps
    // its previous rows and state.
    core::DbStatus Run(const TContactSearch& search);
    // Runs the last search again. With `toLast` it goes to the last row; otherwise it stays on the
    // row with the same ID, or the same position when that row is gone. Does nothing while closed.
    core::DbStatus Reload(bool toLast);

    bool IsOpen() const { return open_; }
    const TContactSearch& LastSearch() const { return search_; }
    const std::vector<TMaininfoRecord>& Rows() const { return rows_; }
    // Index of the current row; -1 when closed or empty.
    int CurrentIndex() const { return current_; }
    // The current row; nullptr when closed or empty.
    const TMaininfoRecord* Current() const;

    // Moving does nothing while closed or empty; it stops at the ends.
    void First();
    void Prior();
    void Next();
    void Last();

    // Deletes the current row from the table and from the rows; the next row (or the new last)
    // becomes current. Does nothing while closed or empty.
    core::DbStatus DeleteCurrent();

  private:
    TMaininfoStore& store_;
    bool open_ = false;
    TContactSearch search_;
    std::vector<TMaininfoRecord> rows_;
    int current_ = -1;
};

}  // namespace console
