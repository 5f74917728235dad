// Search statements of the record list: fixed text, every operator value bound.
#include "records/RecordSearch.h"

#include <algorithm>

#include "core/DbSchema.h"
#include "platform/DateTime.h"

namespace records {

// Gives the largest call span in the table; BuildRecordSearch turns it into an upper bound on
// connectTime, since a call that started by the search's end cannot end later than that end plus
// the longest span.
QString LongestCallSql() {
    return QStringLiteral("select max(%1) from Record_Table")
        .arg(QString::fromLatin1(core::kRecordSpanSql));
}

namespace {

// Phrases of the runs of three or more non-wildcard characters of `text`, restricted to `column`.
void AddPhrases(QStringList& phrases, const char* column, const QString& text) {
    // Collects the current stretch of characters between LIKE wildcards.
    QString run;
    const auto flush = [&] {
        // Only runs of three or more become phrases. A double quote is doubled so the run stays
        // one quoted phrase of the match text.
        if (run.size() >= 3) {
            run.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            phrases << QStringLiteral("%1 : \"%2\"").arg(QLatin1String(column), run);
        }
        run.clear();
    };
    for (QChar c : text) {
        // '%' and '_' are LIKE wildcards, so they end a run. For example, "13%5_6789" gives the
        // runs "13", "5" and "6789", and only Caller : "6789" is added.
        if (c == QLatin1Char('%') || c == QLatin1Char('_')) {
            flush();
        } else {
            run += c;
        }
    }
    // Flushes the run that reaches the end of the text.
    flush();
}

}  // namespace

// Joins every phrase of both number texts with AND. For example, caller "123" and called "45%678"
// give Caller : "123" AND Called : "678". Empty when no run of three characters exists.
std::optional<QString> NumberIndexQuery(const TRecordSearchCriteria& criteria) {
    QStringList phrases;
    if (criteria.caller) AddPhrases(phrases, "Caller", *criteria.caller);
    if (criteria.called) AddPhrases(phrases, "Called", *criteria.called);
    if (phrases.isEmpty()) return std::nullopt;
    return phrases.join(QStringLiteral(" AND "));
}

// True when a number text narrows the search but yields no phrase. For example, caller "1_2"
// narrows but has no run of three, so only the LIKE filter over the rows can apply it. Caller "%%"
// narrows nothing, so this is false.
bool NumberSearchCannotUseIndex(const TRecordSearchCriteria& criteria) {
    const auto narrows = [](const std::optional<QString>& text) {
        return text && std::any_of(text->cbegin(), text->cend(), [](QChar c) {
                   return c != QLatin1Char('%') && c != QLatin1Char('_');
               });
    };
    return (narrows(criteria.caller) || narrows(criteria.called)) && !NumberIndexQuery(criteria);
}

// The inner limit stops counting one past kSparseMatches, so a count at or below kSparseMatches
// means sparse without reading every hit of a common number.
QString NumberProbeSql() {
    return QStringLiteral(
               "select count(*) from (select rowid from %1 where %1 match :numbers limit %2)")
        .arg(QString::fromLatin1(core::kRecordNumbersTable))
        .arg(kSparseMatches + 1);
}

TSqlStatement BuildRecordSearch(const TRecordSearchCriteria& criteria, bool undated,
                                const std::optional<TRecordPageKey>& after, int limit,
                                const TSearchHints& hints, const TRecordSearchFilters& filters) {
    const std::optional<qint64>& longestCall = hints.longestCall;
    TSqlStatement st;
    QString& sql = st.text;
    // RowOf reads these columns by position through TRecordColumn, so this order and that enum
    // must agree.
    sql = QStringLiteral(
        "select ID, Caller, Called, startTime, connectTime, voiceFileName, DurationTime, "
        "DivertSource, DivertTarget, shortDir from Record_Table where ");
    // Dated and undated rows are paged as two separate parts, each with its own order and key.
    sql +=
        undated ? QStringLiteral("connectTime is null") : QStringLiteral("connectTime is not null");
    // Overlap test: the call ended at or after the start and started at or before the end.
    if (criteria.from) {
        // A null connectTime never passes this test, which is why SearchCanListUndated refuses the
        // undated part once a start is given.
        sql += QStringLiteral(" and connectTime >= :from");
        st.values.insert(QStringLiteral(":from"), platform::ToDbText(*criteria.from));
    }
    if (criteria.to) {
        sql += QStringLiteral(" and startTime <= :to");
        st.values.insert(QStringLiteral(":to"), platform::ToDbText(*criteria.to));
        // The cap bounds connectTime, so it only applies to the dated part.
        if (longestCall && !undated) {
            // Wall-clock arithmetic on the stored text: no time zone or daylight-saving shift.
            const QDateTime naive(criteria.to->date(), criteria.to->time(), Qt::UTC);
            sql += QStringLiteral(" and connectTime <= :endCap");
            // A negative span is clamped to zero. For example, a search end of 10:00:00 with a
            // longest span of 3600 gives an endCap of 11:00:00.
            st.values.insert(QStringLiteral(":endCap"),
                             platform::ToDbText(naive.addSecs(std::max<qint64>(*longestCall, 0))));
        }
    }
    if (criteria.caller) {
        // The user's text is wrapped in '%' so it may match anywhere, and wildcards inside it stay
        // active.
        sql += QStringLiteral(" and Caller like :callerPat");
        st.values.insert(QStringLiteral(":callerPat"),
                         QStringLiteral("%") + *criteria.caller + "%");
    }
    if (criteria.called) {
        sql += QStringLiteral(" and Called like :calledPat");
        st.values.insert(QStringLiteral(":calledPat"),
                         QStringLiteral("%") + *criteria.called + "%");
    }
    if (filters.idFrom) {
        sql += QStringLiteral(" and ID >= :idFrom");
        st.values.insert(QStringLiteral(":idFrom"), *filters.idFrom);
    }
    if (filters.idTo) {
        sql += QStringLiteral(" and ID <= :idTo");
        st.values.insert(QStringLiteral(":idTo"), *filters.idTo);
    }
    if (filters.voiceFileName) {
        sql += QStringLiteral(" and voiceFileName = :voiceFile");
        st.values.insert(QStringLiteral(":voiceFile"), *filters.voiceFileName);
    }
    if (filters.divertSource) {
        sql += QStringLiteral(" and DivertSource like :divertSourcePat");
        st.values.insert(QStringLiteral(":divertSourcePat"),
                         QStringLiteral("%") + *filters.divertSource + "%");
    }
    if (filters.divertTarget) {
        sql += QStringLiteral(" and DivertTarget like :divertTargetPat");
        st.values.insert(QStringLiteral(":divertTargetPat"),
                         QStringLiteral("%") + *filters.divertTarget + "%");
    }
    if (filters.extensionUser) {
        sql += QStringLiteral(" and (Users_Name like :userName or Users_WorkNo like :userWorkNo)");
        const QString pattern = QStringLiteral("%") + *filters.extensionUser + "%";
        st.values.insert(QStringLiteral(":userName"), pattern);
        st.values.insert(QStringLiteral(":userWorkNo"), pattern);
    }
    // The count is not yet known. When the index holds more than kSparseMatches hits, the subquery
    // yields nothing and the statement returns no rows. RunSearchStatement then probes the count
    // and runs again without the index.
    if (hints.numberQuery && hints.numberCountUnknown) {
        // The index's rows are read once (at most one more than a sparse number can hold) and
        // taken only when they are all of them.
        sql.prepend(QStringLiteral(
                        "with NumberHits(id) as materialized (select rowid from %1 where %1 match "
                        ":numbers limit %2) ")
                        .arg(QString::fromLatin1(core::kRecordNumbersTable))
                        .arg(kSparseMatches + 1));
        sql += QStringLiteral(
                   " and ID in (select id from NumberHits where (select count(*) from NumberHits) "
                   "<= %1)")
                   .arg(kSparseMatches);
        st.values.insert(QStringLiteral(":numbers"), *hints.numberQuery);
    } else if (hints.numberQuery) {
        sql += QStringLiteral(
            " and ID in (select rowid from Record_Numbers where Record_Numbers match :numbers)");
        st.values.insert(QStringLiteral(":numbers"), *hints.numberQuery);
    }
    // A key from the other part is ignored. When paging moves on to the undated rows, their first
    // page starts from the highest ID.
    if (after && after->undated == undated) {
        if (undated) {
            sql += QStringLiteral(" and ID < :afterId");
        } else {
            // The row-value comparison follows the order by clause, so the next page continues
            // strictly after the last row listed, with equal connectTimes broken by ID.
            sql += QStringLiteral(" and (connectTime, ID) < (:afterTime, :afterId)");
            st.values.insert(QStringLiteral(":afterTime"), after->connectTime);
        }
        st.values.insert(QStringLiteral(":afterId"), after->id);
    }
    sql += undated ? QStringLiteral(" order by ID desc")
                   : QStringLiteral(" order by connectTime desc, ID desc");
    // The limit is the page size the caller passes, kRecordPageSize for the list.
    sql += QStringLiteral(" limit %1").arg(limit);
    return st;
}

// Only characters in the Unicode Other_Control category count.
bool HasControlCharacter(const QString& text) {
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}

// Undated rows have no connectTime to test against a start. A given end still applies to them
// through startTime.
bool SearchCanListUndated(const TRecordSearchCriteria& criteria) { return !criteria.from; }

}  // namespace records
