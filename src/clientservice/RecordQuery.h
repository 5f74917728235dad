// The record search a remote client may run: its parameters, its rows, and their two reply forms.
#pragma once

#include <QJsonObject>
#include <QSqlDatabase>
#include <QStringList>
#include <QVariantList>
#include <optional>

#include "clientservice/ClientMessage.h"
#include "core/DbConnection.h"
#include "records/RecordSearch.h"

namespace clientservice {

// Row limits of a client search: `limit` when the client names none, and the most it may name.
struct TRowLimits {
    int Default = 1000;
    int Max = 10000;
};

// A client's search: the record list's conditions plus a row limit, continuing after a row of an
// earlier page when `after` is set.
struct TClientSearch {
    records::TRecordSearchCriteria criteria;
    records::TRecordSearchFilters filters;
    int limit = 0;
    std::optional<records::TRecordPageKey> after;
};

// The continuation key of a row ("next" of a data set): "d|<end time>|<ID>" for a call with an end
// time, "u|<ID>" for one without. Parsed back by ParsePageKey (empty on a malformed key). Pure.
QString PageKeyText(const records::TRecordPageKey& key);
std::optional<records::TRecordPageKey> ParsePageKey(const QString& text);

// Reads the search from parameters "from" and "to" (date-times "yyyy-MM-dd HH:mm:ss" or
// "yyyy-MM-dd"), "caller" and "called" (parts of the numbers; "%" and "_" are wildcards),
// "idFrom" and "idTo" (record IDs), "voiceFile" (a voice-file name, exactly), "divertSource" and
// "divertTarget" (parts of the divert numbers), "user" (part of the extension user's name or work
// number), "after" (the "next" key of an earlier page) and "limit" (1 up to the maximum); every
// one may be left out. A parameter "SQL" or "Param1" is
// refused: the service runs no statement text of a client, and so is a text holding a control
// character (a NUL would match every row). Returns the error text on bad input.
// Pure.
std::optional<TClientSearch> ParseClientSearch(const TParamList& params, const TRowLimits& limits,
                                               QString& error);

// Rows of a search in the record list's order, values as stored (null stays null).
struct TDataSet {
    QStringList columns;
    QList<QVariantList> rows;
    bool more = false;                            // further rows matched beyond the limit
    std::optional<records::TRecordPageKey> next;  // with `more`: where the next page starts
};

// Runs the search with its bound statements on `db` (read only): calls with an end time, newest
// first, then (when the conditions allow) calls without one, at most `limit` rows in all.
core::DbResult<TDataSet> RunClientSearch(QSqlDatabase& db, const TClientSearch& search);

// The data-set reply of a "searchRecord" call: columns, rows (typed JSON values), "more", and
// with it "next", the key to pass as "after" for the following page.
QJsonObject DataSetReply(qint64 seq, const TDataSet& data);
// The result text of list 1002: "Start", the column names, one line per row, "End", each line
// ended by CR LF and each value followed by ",". A null is empty; a value holding a comma, a
// quote or a line break is quoted ("..." with quotes doubled) so that the lines stay parseable.
QString ResultText(const TDataSet& data);
// The result text of list 1002 read back: its column names and rows of texts (a null reads as an
// empty text). Empty when the text is not in that form. Pure.
struct TResultText {
    QStringList columns;
    QList<QStringList> rows;
};
std::optional<TResultText> ParseResultText(const QString& text);
// One CSV field (RFC 4180 style): the text as it is, or quoted ("..." with quotes doubled) when it
// holds a comma, a quote or a line break.
QString CsvField(const QString& text);
// A text cell of a CSV file meant for a spreadsheet: each control character other than a tab, a
// line feed or a carriage return (a NUL, a BEL, ...) becomes U+FFFD; a text that begins with "=",
// "+", "-", "@", a tab or a carriage return gets a leading apostrophe, so a spreadsheet shows it as
// text instead of running it as a formula; then as CsvField. Numbers are not texts and are left
// alone.
QString SpreadsheetTextField(const QString& text);

}  // namespace clientservice
