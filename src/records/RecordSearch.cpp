// Search statements of the record list: fixed text, every operator value bound.
#include "records/RecordSearch.h"

#include "platform/DateTime.h"

TSqlStatement BuildRecordSearch(const TRecordSearchCriteria& criteria, bool undated,
                                const std::optional<TRecordPageKey>& after, int limit) {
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
