// Builds the record list's search statement from the operator's conditions, one page at a time.
#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace records {

// The four conditions of the "录音查询" tab; an empty optional is a condition switched off.
struct TRecordSearchCriteria {
    std::optional<QDateTime> from;  // listed when the call ended at or after this moment
    std::optional<QDateTime> to;    // ... and started at or before this moment
    std::optional<QString> caller;  // part of the calling number, as typed (not trimmed)
    std::optional<QString> called;  // part of the called number, as typed (not trimmed)
};

// Further conditions of the query service's search (the window has none of them); an empty
// optional is a condition switched off. Texts are bound like the numbers.
struct TRecordSearchFilters {
    std::optional<qint64> idFrom;          // record ID at least
    std::optional<qint64> idTo;            // record ID at most
    std::optional<QString> voiceFileName;  // exactly this voice-file name
    std::optional<QString> divertSource;   // part of the number the call came diverted from
    std::optional<QString> divertTarget;   // part of the number the call was diverted to
    std::optional<QString> extensionUser;  // part of the extension user's name or work number
};

// Where the previous page ended. The list is ordered newest call end first (ties: highest ID
// first); rows without an end time come after all others, highest ID first.
struct TRecordPageKey {
    bool undated = false;  // the previous page ended among the rows without an end time
    QString connectTime;   // end time of the last row (dated rows only)
    qint64 id = 0;         // ID of the last row
};

// One statement with named placeholders and the values to bind to them.
struct TSqlStatement {
    QString text;
    QVariantMap values;  // placeholder (with its colon) -> value
};

// Columns of every search statement, in this order.
enum class TRecordColumn {
    ID,
    Caller,
    Called,
    StartTime,
    ConnectTime,
    VoiceFileName,
    DurationTime,
    DivertSource,
    DivertTarget,
    ShortDir
};

// What the database said about a search before its pages are read.
struct TSearchHints {
    // The longest start-to-end span of any row, in seconds (LongestCallSql()), when known: a call
    // that started by the range end then ended by the range end plus that span, so the statement
    // also bounds the end time, which spares a walk over all later calls.
    std::optional<qint64> longestCall;
    // The number index's query for the search's number texts (NumberIndexQuery()), when the
    // index holds few rows for it (NumberProbeSql()): the statement then takes only those rows
    // instead of testing every row in end-time order.
    std::optional<QString> numberQuery;
    // With numberQuery: how many rows the index holds for it is not known yet. The statement then
    // reads the index once, takes its rows when there are at most kSparseMatches of them and no
    // rows otherwise, so a page that comes back empty says nothing until NumberProbeSql() is asked.
    bool numberCountUnknown = false;
};

// A query of the number index that finds every row whose numbers hold the search's number texts
// (and maybe some more, which the statement's own "like" tests drop): each run of three or more
// characters without wildcards ("%", "_") becomes a phrase of its column. Empty when no number
// text has such a run (the index cannot help). Pure function.
std::optional<QString> NumberIndexQuery(const TRecordSearchCriteria& criteria);
// True when a number text that is switched on holds a character other than the wildcards but no
// number text has a run for the index (NumberIndexQuery() is empty): such a search tests every row
// in end-time order, and when few rows match, its first page reads the whole table. Pure function.
bool NumberSearchCannotUseIndex(const TRecordSearchCriteria& criteria);
// Counts, up to kSparseMatches + 1, the rows that the number index query bound to :numbers finds.
inline constexpr int kSparseMatches = 2000;
QString NumberProbeSql();

// The statement for the page of at most `limit` rows that follows `after` (the first page when
// `after` is empty) within the rows with an end time (`undated` false) or without one (`undated`
// true). Date-times are bound as database text, so the search never depends on the locale; number
// texts are bound inside "%...%" patterns, so "%" and "_" typed by the operator stay wildcards and
// nothing typed can change the statement. The hints only make it faster: the rows are the same
// with or without them. Pure function.
TSqlStatement BuildRecordSearch(const TRecordSearchCriteria& criteria, bool undated,
                                const std::optional<TRecordPageKey>& after, int limit,
                                const TSearchHints& hints = {},
                                const TRecordSearchFilters& filters = {});

// The statement that reads the longest call span (one row, one value; null for no rows).
QString LongestCallSql();

// True when `text` holds a control character (a NUL, a tab, a line break, ...). Search texts with
// one are refused: the database's pattern test ends a text at a NUL, so "a<NUL>b" would match every
// row, and no number holds such a character. Pure function.
bool HasControlCharacter(const QString& text);

// True when rows without an end time can match (the start condition excludes them).
bool SearchCanListUndated(const TRecordSearchCriteria& criteria);

}  // namespace records
