// One page of the record list read from the database: where a search stands between its pages and
// the reading of the page that follows, the same on the main thread and on the list's page reader.
#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>
#include <vector>

#include "records/RecordSearch.h"

namespace records {

// Rows of one page of the record list.
inline constexpr int kRecordPageSize = 200;

// One listed call, as stored (null texts stay null).
struct TRecordRow {
    qint64 id = 0;
    QString caller;
    QString called;
    QString startTime;
    QString connectTime;
    QString voiceFileName;
    QVariant durationTime;  // seconds, or null
    QString divertSource;
    QString divertTarget;
    QString shortDir;
};

// Where a search stands between its pages.
struct TRecordPaging {
    TSearchHints hints;                     // asked when the search starts, refined by its pages
    std::optional<TRecordPageKey> lastKey;  // the last row listed
    bool inUndated = false;                 // paging through the rows without an end time
    bool atEnd = false;                     // every row of the search is listed
};

// A page read: its rows, where the search stands after it, and the database's error. On an error
// the rows are empty and the paging is at its end.
struct TRecordPage {
    std::vector<TRecordRow> rows;
    TRecordPaging paging;
    QString error;
    bool Ok() const { return error.isEmpty(); }
};

// Asks the database's indexes what makes the search's pages cheap to read (see TSearchHints). Each
// question is answered by an index; one that fails only leaves its hint out.
TSearchHints ReadSearchHints(const QSqlDatabase& db, const TRecordSearchCriteria& criteria);

// The paging of a search before its first page: the longest call read, the number index's count
// left to the first page's own statement.
TRecordPaging StartPaging(const QSqlDatabase& db, const TRecordSearchCriteria& criteria);

// False only when the database says no row lacks an end time (one probe of the end-time index),
// which spares the statement for those rows; a probe that fails answers true.
bool MayHoldUndatedRows(const QSqlDatabase& db);

// Runs on `q` (a query of `db`) the statement that `build` makes of `hints` and hands each row to
// `take`, settling a number count not known yet as the list's pages do: when the statement fails
// or brings back no row while the count is unknown, the count alone decides (NumberProbeSql()),
// and with common numbers the statement runs again without the number index. The hints are left
// settled for the statements that follow. Returns the database's error (empty when fine), also
// when the rows ended on a read error instead of after the last row: the rows `take` saw are then
// not the answer and must be dropped. The record list's pages and the query service's searches
// both run through it.
QString RunSearchStatement(const QSqlDatabase& db, QSqlQuery& q, TSearchHints& hints,
                           const std::function<TSqlStatement(const TSearchHints&)>& build,
                           const std::function<void(const QSqlQuery&)>& take);

// Reads the up to kRecordPageSize rows that follow `paging` on `db`, each page a fresh statement
// that continues after the last row listed. The rows are empty only when the search is at its end
// or on an error. Runs on the thread that owns `db`.
TRecordPage ReadRecordPage(const QSqlDatabase& db, const TRecordSearchCriteria& criteria,
                           TRecordPaging paging);

}  // namespace records
