// Runs contact searches and keeps their rows with a current position for the result page.
#include "console/ContactResultSet.h"

#include <algorithm>

namespace console {

TContactResultSet::TContactResultSet(TMaininfoStore& store) : store_(store) {}

core::DbStatus TContactResultSet::Run(const TContactSearch& search) {
    auto rows = store_.Search(search);
    // On failure nothing is assigned, so open_, the last search, the rows and the position stay as
    // before.
    if (!rows.Ok()) return core::DbStatus::Failure(rows.Error);
    open_ = true;
    search_ = search;
    rows_ = std::move(rows.Value);
    // An empty result still opens the set but leaves no current row, so moving and DeleteCurrent
    // do nothing.
    current_ = rows_.empty() ? -1 : 0;
    return {};
}

core::DbStatus TContactResultSet::Reload(bool toLast) {
    if (!open_) return {};
    const int oldIndex = current_;
    // The index and the ID are taken before rows_ is replaced, since Current() points into the old
    // vector.
    const int oldID = Current() ? Current()->ID : -1;
    auto rows = store_.Search(search_);
    if (!rows.Ok()) return core::DbStatus::Failure(rows.Error);
    rows_ = std::move(rows.Value);
    const int n = static_cast<int>(rows_.size());
    if (n == 0) {
        current_ = -1;
    } else if (toLast) {
        current_ = n - 1;
    } else {
        const auto it = std::find_if(rows_.begin(), rows_.end(),
                                     [&](const TMaininfoRecord& r) { return r.ID == oldID; });
        // E.g. current index 4 whose contact is gone, with 3 rows now, clamps to index 2, the last
        // row.
        current_ = it != rows_.end() ? static_cast<int>(it - rows_.begin())
                                     : std::clamp(oldIndex, 0, n - 1);
    }
    return {};
}

const TMaininfoRecord* TContactResultSet::Current() const {
    // Every change to rows_ keeps current_ inside it, so a non-negative index is always valid.
    return current_ >= 0 ? &rows_[static_cast<size_t>(current_)] : nullptr;
}

void TContactResultSet::First() {
    // Testing current_ >= 0 covers both the closed and the empty set, since both leave it at -1.
    if (current_ >= 0) current_ = 0;
}

void TContactResultSet::Prior() {
    if (current_ > 0) --current_;
}

void TContactResultSet::Next() {
    if (current_ >= 0 && current_ + 1 < static_cast<int>(rows_.size())) ++current_;
}

void TContactResultSet::Last() {
    if (current_ >= 0) current_ = static_cast<int>(rows_.size()) - 1;
}

core::DbStatus TContactResultSet::DeleteCurrent() {
    if (current_ < 0) return {};
    const core::DbStatus s = store_.Delete(rows_[static_cast<size_t>(current_)].ID);
    if (!s.Ok()) return s;
    rows_.erase(rows_.begin() + current_);
    // Erasing the last row moves back one; erasing the only row gives 0 - 1 = -1, no current row.
    if (current_ >= static_cast<int>(rows_.size())) current_ = static_cast<int>(rows_.size()) - 1;
    return {};
}

}  // namespace console
