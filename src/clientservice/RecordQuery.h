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

// Row limits of a client search: `limit` when the client names none, and the most it may name.
struct TRowLimits {
    int Default = 1000;
    int Max = 10000;
};

// A client's search: the record list's conditions plus a row limit.
struct TClientSearch {
    TRecordSearchCriteria criteria;
    int limit = 0;
};

// Reads the search from parameters "from" and "to" (date-times "yyyy-MM-dd HH:mm:ss" or
// "yyyy-MM-dd"), "caller" and "called" (parts of the numbers; "%" and "_" are wildcards) and
// "limit" (1 up to the maximum); every one may be left out. A parameter "SQL" or "Param1" is
// refused: the service runs no statement text of a client. Returns the error text on bad input.
// Pure.
std::optional<TClientSearch> ParseClientSearch(const TParamList& params, const TRowLimits& limits,
                                               QString& error);

// Rows of a search in the record list's order, values as stored (null stays null).
struct TDataSet {
    QStringList columns;
    QList<QVariantList> rows;
    bool more = false;  // further rows matched beyond the limit
};

// Runs the search with its bound statements on `db` (read only): calls with an end time, newest
// first, then (when the conditions allow) calls without one, at most `limit` rows in all.
DbResult<TDataSet> RunClientSearch(QSqlDatabase& db, const TClientSearch& search);

// The data-set reply of a "searchRecord" call: columns, rows (typed JSON values), "more".
QJsonObject DataSetReply(qint64 seq, const TDataSet& data);
// The result text of list 1002: "Start", the column names, one line per row, "End", each line
// ended by CR LF and each value followed by ",". A null is empty; a value holding a comma, a
// quote or a line break is quoted ("..." with quotes doubled) so that the lines stay parseable.
QString ResultText(const TDataSet& data);
