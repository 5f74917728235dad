// The client's record search: parameters to conditions, bound statements to rows, rows to replies.
#include "clientservice/RecordQuery.h"

#include <QJsonArray>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include "platform/DateTime.h"

namespace {

bool ReadTime(const TParamList& params, const char* name, std::optional<QDateTime>& out,
              QString& error) {
    const std::optional<QString> text = FindParam(params, QLatin1String(name));
    if (!text || text->isEmpty()) return true;
    out = FromDbText(*text);
    if (!out) {
        error = QStringLiteral("%1 must be a date-time \"yyyy-MM-dd HH:mm:ss\"")
                    .arg(QLatin1String(name));
        return false;
    }
    return true;
}

// Appends up to `limit` rows of one statement of the search; `more` is set when a further row
// matched.
DbStatus ReadRows(QSqlDatabase& db, const TSqlStatement& st, int limit, TDataSet& out) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(st.text))
        return DbStatus::Failure(QStringLiteral("record search: %1").arg(q.lastError().text()));
    for (auto it = st.values.cbegin(); it != st.values.cend(); ++it)
        q.bindValue(it.key(), it.value());
    if (!q.exec())
        return DbStatus::Failure(QStringLiteral("record search: %1").arg(q.lastError().text()));
    if (out.columns.isEmpty()) {
        const QSqlRecord rec = q.record();
        for (int i = 0; i < rec.count(); ++i) out.columns << rec.fieldName(i);
    }
    int taken = 0;
    while (q.next()) {
        if (taken == limit) {
            out.more = true;
            break;
        }
        QVariantList row;
        row.reserve(out.columns.size());
        for (int i = 0; i < out.columns.size(); ++i) row << q.value(i);
        out.rows << row;
        ++taken;
    }
    return {};
}

QJsonValue JsonValue(const QVariant& v) {
    if (v.isNull()) return QJsonValue::Null;
    switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return static_cast<double>(v.toLongLong());
        case QMetaType::Double:
            return v.toDouble();
        default:
            return v.toString();
    }
}

QString CsvValue(const QVariant& v) {
    if (v.isNull()) return {};
    QString s = v.toString();
    if (s.contains(QLatin1Char(',')) || s.contains(QLatin1Char('"')) ||
        s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n'))) {
        s.replace(QLatin1String("\""), QLatin1String("\"\""));
        s = QLatin1Char('"') + s + QLatin1Char('"');
    }
    return s;
}

}  // namespace

std::optional<TClientSearch> ParseClientSearch(const TParamList& params, const TRowLimits& limits,
                                               QString& error) {
    // "SQL" (list 1002) and "Param1" (searchRecord) carried statement text in older clients.
    if (FindParam(params, QStringLiteral("SQL")) || FindParam(params, QStringLiteral("Param1"))) {
        error = QStringLiteral(
            "SQL statements are not accepted; search with from, to, caller, called and limit");
        return std::nullopt;
    }
    TClientSearch s;
    if (!ReadTime(params, "from", s.criteria.from, error)) return std::nullopt;
    if (!ReadTime(params, "to", s.criteria.to, error)) return std::nullopt;
    if (const auto caller = FindParam(params, QStringLiteral("caller")))
        s.criteria.caller = *caller;
    if (const auto called = FindParam(params, QStringLiteral("called")))
        s.criteria.called = *called;
    s.limit = limits.Default;
    if (const auto limit = FindParam(params, QStringLiteral("limit"))) {
        bool ok = false;
        const int n = limit->toInt(&ok);
        if (!ok || n < 1 || n > limits.Max) {
            error = QStringLiteral("limit must be a number from 1 to %1").arg(limits.Max);
            return std::nullopt;
        }
        s.limit = n;
    }
    return s;
}

DbResult<TDataSet> RunClientSearch(QSqlDatabase& db, const TClientSearch& search) {
    DbResult<TDataSet> result;
    // Each statement asks for one row more than it may list: that row tells whether the limit cut
    // the list.
    DbStatus st =
        ReadRows(db, BuildRecordSearch(search.criteria, false, std::nullopt, search.limit + 1),
                 search.limit, result.Value);
    const int left = search.limit - static_cast<int>(result.Value.rows.size());
    if (st.Ok() && !result.Value.more && SearchCanListUndated(search.criteria)) {
        TDataSet undated;
        undated.columns = result.Value.columns;
        st = ReadRows(db, BuildRecordSearch(search.criteria, true, std::nullopt, left + 1), left,
                      undated);
        result.Value.rows << undated.rows;
        result.Value.more = undated.more;
    }
    if (!st.Ok()) result = DbResult<TDataSet>{{}, st.Error};
    return result;
}

QJsonObject DataSetReply(qint64 seq, const TDataSet& data) {
    QJsonArray rows;
    for (const QVariantList& row : data.rows) {
        QJsonArray r;
        for (const QVariant& v : row) r.append(JsonValue(v));
        rows.append(r);
    }
    return {{QStringLiteral("k"), QStringLiteral("dataset")},
            {QStringLiteral("seq"), static_cast<double>(seq)},
            {QStringLiteral("columns"), QJsonArray::fromStringList(data.columns)},
            {QStringLiteral("rows"), rows},
            {QStringLiteral("more"), data.more}};
}

QString ResultText(const TDataSet& data) {
    const QString crlf = QStringLiteral("\r\n");
    QString text = QStringLiteral("Start") + crlf;
    for (const QString& c : data.columns) text += c + QLatin1Char(',');
    text += crlf;
    for (const QVariantList& row : data.rows) {
        for (const QVariant& v : row) text += CsvValue(v) + QLatin1Char(',');
        text += crlf;
    }
    return text + QStringLiteral("End") + crlf;
}
