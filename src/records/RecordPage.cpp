// Record list pages: the search's hints from the indexes and the statement of each page.
#include "records/RecordPage.h"

#include <QSqlError>
#include <QSqlQuery>

#include "core/DbConnection.h"

namespace records {

namespace {

// The longest call span, when the search has an end and the database answers.
std::optional<qint64> ReadLongestCall(const QSqlDatabase& db,
                                      const TRecordSearchCriteria& criteria) {
    QSqlQuery q(db);
    if (criteria.to && q.exec(LongestCallSql()) && q.next() && !q.value(0).isNull()) {
        return q.value(0).toLongLong();
    }
    return std::nullopt;
}

// True when the number index holds at most kSparseMatches rows for `numbers`; false when it holds
// more or cannot be asked.
bool NumberIsSparse(const QSqlDatabase& db, const QString& numbers) {
    QSqlQuery q(db);
    if (!q.prepare(NumberProbeSql())) return false;
    q.bindValue(QStringLiteral(":numbers"), numbers);
    return q.exec() && q.next() && q.value(0).toInt() <= kSparseMatches;
}

TRecordRow RowOf(const QSqlQuery& q) {
    TRecordRow r;
    r.id = q.value(int(TRecordColumn::ID)).toLongLong();
    r.caller = q.value(int(TRecordColumn::Caller)).toString();
    r.called = q.value(int(TRecordColumn::Called)).toString();
    r.startTime = q.value(int(TRecordColumn::StartTime)).toString();
    r.connectTime = q.value(int(TRecordColumn::ConnectTime)).toString();
    r.voiceFileName = q.value(int(TRecordColumn::VoiceFileName)).toString();
    r.durationTime = q.value(int(TRecordColumn::DurationTime));
    r.divertSource = q.value(int(TRecordColumn::DivertSource)).toString();
    r.divertTarget = q.value(int(TRecordColumn::DivertTarget)).toString();
    r.shortDir = q.value(int(TRecordColumn::ShortDir)).toString();
    return r;
}

}  // namespace

bool MayHoldUndatedRows(const QSqlDatabase& db) {
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("select 1 from Record_Table where connectTime is null limit 1")))
        return true;
    // A probe that ends on a read error answers nothing: the undated rows are read, and a fault
    // that persists shows in that statement, never as rows left out.
    return q.next() || !core::RowsEnd(q).Ok();
}

TSearchHints ReadSearchHints(const QSqlDatabase& db, const TRecordSearchCriteria& criteria) {
    TSearchHints hints;
    hints.longestCall = ReadLongestCall(db, criteria);
    const std::optional<QString> numbers = NumberIndexQuery(criteria);
    if (numbers && NumberIsSparse(db, *numbers)) hints.numberQuery = numbers;
    return hints;
}

TRecordPaging StartPaging(const QSqlDatabase& db, const TRecordSearchCriteria& criteria) {
    TRecordPaging paging;
    // The number index is counted by the first page's own statement (see ReadRecordPage).
    paging.hints.longestCall = ReadLongestCall(db, criteria);
    paging.hints.numberQuery = NumberIndexQuery(criteria);
    paging.hints.numberCountUnknown = paging.hints.numberQuery.has_value();
    return paging;
}

QString RunSearchStatement(const QSqlDatabase& db, QSqlQuery& q, TSearchHints& hints,
                           const std::function<TSqlStatement(const TSearchHints&)>& build,
                           const std::function<void(const QSqlQuery&)>& take) {
    for (;;) {
        const TSqlStatement st = build(hints);
        q.setForwardOnly(true);
        bool ok = q.prepare(st.text);
        if (ok) {
            for (auto it = st.values.cbegin(); it != st.values.cend(); ++it) {
                q.bindValue(it.key(), it.value());
            }
            ok = q.exec();
        }
        if (!ok && hints.numberCountUnknown) {
            // The counting statement failed (the number index may be missing): decide as the
            // separate count says, which leaves the index out when it cannot be read.
            hints.numberCountUnknown = false;
            if (!NumberIsSparse(db, *hints.numberQuery)) hints.numberQuery.reset();
            continue;
        }
        if (!ok) return q.lastError().text();
        int n = 0;
        while (q.next()) {
            take(q);
            ++n;
        }
        // Rows cut short by a read error are no answer: the search fails, never a shorter list.
        if (const core::DbStatus end = core::RowsEnd(q); !end.Ok()) return end.Error;
        if (hints.numberCountUnknown) {
            // Rows back: the index held few rows for the numbers and the rows are complete. None
            // back: either no row matches or the numbers are common; only the count tells.
            hints.numberCountUnknown = false;
            if (n == 0 && !NumberIsSparse(db, *hints.numberQuery)) {
                hints.numberQuery.reset();
                continue;  // the same statement again, in end-time order
            }
        }
        return {};
    }
}

TRecordPage ReadRecordPage(const QSqlDatabase& db, const TRecordSearchCriteria& criteria,
                           TRecordPaging paging) {
    TRecordPage page;
    while (!paging.atEnd && page.rows.empty()) {
        QSqlQuery q(db);
        int n = 0;
        const QString error = RunSearchStatement(
            db, q, paging.hints,
            [&](const TSearchHints& hints) {
                return BuildRecordSearch(criteria, paging.inUndated, paging.lastKey,
                                         kRecordPageSize, hints);
            },
            [&](const QSqlQuery& row) {
                TRecordRow r = RowOf(row);
                paging.lastKey = TRecordPageKey{paging.inUndated, r.connectTime, r.id};
                page.rows.push_back(std::move(r));
                ++n;
            });
        q.finish();
        if (!error.isEmpty()) {
            page.rows.clear();  // the rows before a read error are not the page
            page.error = error;
            paging.atEnd = true;
            break;
        }
        if (n < kRecordPageSize) {
            // This part of the list is exhausted: go on with the undated rows, or stop.
            if (!paging.inUndated && SearchCanListUndated(criteria) && MayHoldUndatedRows(db)) {
                paging.inUndated = true;
            } else {
                paging.atEnd = true;
            }
        }
    }
    page.paging = std::move(paging);
    return page;
}

}  // namespace records
