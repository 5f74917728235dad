// Search statements of the record list: fixed text, every operator value bound.
#include "records/RecordSearch.h"

#include <algorithm>

#include "core/DbSchema.h"
#include "platform/DateTime.h"

QString LongestCallSql() {
    return QStringLiteral("select max(%1) from Record_Table").arg(QString::fromLatin1(kRecordSpanSql));
}

TSqlStatement BuildRecordSearch(const TRecordSearchCriteria& criteria, bool undated,
                                const std::optional<TRecordPageKey>& after, int limit,
                                std::optional<qint64> longestCall) {
    TSqlStatement st;
    QString& sql = st.text;
    sql = QStringLiteral(
        "select ID, Caller, Called, startTime, connectTime, voiceFileName, DurationTime, "
        "DivertSource, DivertTarget, shortDir from Record_Table where ");
    sql += undated ? QStringLiteral("connectTime is null") : QStringLiteral("connectTime is not null");
    // Overlap test: the call ended at or after the start and started at or before the end.
    if (criteria.from) {
        sql += QStringLiteral(" and connectTime >= :from");
        st.values.insert(QStringLiteral(":from"), ToDbText(*criteria.from));
    }
    if (criteria.to) {
        sql += QStringLiteral(" and startTime <= :to");
        st.values.insert(QStringLiteral(":to"), ToDbText(*criteria.to));
        if (longestCall && !undated) {
            // Wall-clock arithmetic on the stored text: no time zone or daylight-saving shift.
            const QDateTime naive(criteria.to->date(), criteria.to->time(), Qt::UTC);
            sql += QStringLiteral(" and connectTime <= :endCap");
            st.values.insert(QStringLiteral(":endCap"), ToDbText(naive.addSecs(
                std::max<qint64>(*longestCall, 0))));
        }
    }
    if (criteria.caller) {
        sql += QStringLiteral(" and Caller like :callerPat");
        st.values.insert(QStringLiteral(":callerPat"), QStringLiteral("%") + *criteria.caller + "%");
    }
    if (criteria.called) {
        sql += QStringLiteral(" and Called like :calledPat");
        st.values.insert(QStringLiteral(":calledPat"), QStringLiteral("%") + *criteria.called + "%");
    }
    if (after && after->undated == undated) {
        if (undated) {
            sql += QStringLiteral(" and ID < :afterId");
        } else {
            sql += QStringLiteral(" and (connectTime, ID) < (:afterTime, :afterId)");
            st.values.insert(QStringLiteral(":afterTime"), after->connectTime);
        }
        st.values.insert(QStringLiteral(":afterId"), after->id);
    }
    sql += undated ? QStringLiteral(" order by ID desc")
                   : QStringLiteral(" order by connectTime desc, ID desc");
    sql += QStringLiteral(" limit %1").arg(limit);
    return st;
}

bool SearchCanListUndated(const TRecordSearchCriteria& criteria) { return !criteria.from; }
