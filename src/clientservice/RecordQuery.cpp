// The client's record search: parameters to conditions, bound statements to rows, rows to replies.
#include "clientservice/RecordQuery.h"

#include <QJsonArray>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <algorithm>
#include <functional>

#include "platform/DateTime.h"
#include "records/RecordPage.h"

namespace clientservice {

namespace {

// Reads one date-time parameter into `out`. A missing or empty parameter leaves `out` unset and
// counts as success, so only text that FromDbText rejects fails, with the error naming the
// parameter.
bool ReadTime(const TParamList& params, const char* name, std::optional<QDateTime>& out,
              QString& error) {
    const std::optional<QString> text = FindParam(params, QLatin1String(name));
    if (!text || text->isEmpty()) return true;
    out = platform::FromDbText(*text);
    if (!out) {
        error = QStringLiteral("%1 must be a date-time \"yyyy-MM-dd HH:mm:ss\"")
                    .arg(QLatin1String(name));
        return false;
    }
    return true;
}

// Appends up to `limit` rows of one statement of the search (built with the settled hints);
// `more` is set when a further row matched.
core::DbStatus ReadRows(
    QSqlDatabase& db, records::TSearchHints& hints,
    const std::function<records::TSqlStatement(const records::TSearchHints&)>& build, int limit,
    TDataSet& out) {
    // RunSearchStatement hands each matching row to the callback. The statement is built for one
    // row beyond `limit`, so a call made when `taken` already equals `limit` only sets `more` and
    // stores nothing. Example: limit 2 and three matches store two rows and set `more`.
    QSqlQuery q(db);
    int taken = 0;
    const QString error =
        records::RunSearchStatement(db, q, hints, build, [&](const QSqlQuery& row) {
            if (taken == limit) {
                out.more = true;
                return;
            }
            QVariantList values;
            const int columns = row.record().count();
            values.reserve(columns);
            for (int i = 0; i < columns; ++i) values << row.value(i);
            out.rows << values;
            ++taken;
        });
    if (!error.isEmpty())
        return core::DbStatus::Failure(QStringLiteral("record search: %1").arg(error));
    // Column names are taken from the query only while `out` has none, so when a second statement
    // appends to the same set, the first statement's names stay.
    if (out.columns.isEmpty()) {
        const QSqlRecord rec = q.record();
        for (int i = 0; i < rec.count(); ++i) out.columns << rec.fieldName(i);
    }
    return {};
}

// Nulls become JSON null, the integer types become JSON numbers and doubles stay doubles. Every
// other type, dates included, is sent as its string form.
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

// A null and an empty text both come out as an empty field, so ParseResultText reads both back as
// an empty text.
QString CsvValue(const QVariant& v) { return v.isNull() ? QString() : CsvField(v.toString()); }

}  // namespace

// Example: a"b,c becomes "a""b,c" with outer quotes added. Text without a comma, quote, CR or LF
// comes back unchanged.
QString CsvField(const QString& text) {
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')))
        return text;
    return QLatin1Char('"') + QString(text).replace(QLatin1String("\""), QLatin1String("\"\"")) +
           QLatin1Char('"');
}

QString SpreadsheetTextField(const QString& text) {
    static const QString kFormulaStarts = QStringLiteral("=+-@\t\r");
    QString shown = text;
    // Control characters are replaced before the formula check, so the check sees the replaced
    // text: a leading NUL becomes U+FFFD and gets no apostrophe.
    for (QChar& c : shown) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0x7f)
            c = QChar::ReplacementCharacter;
    }
    // Example: =1+2 becomes '=1+2. A leading tab or CR also gets the apostrophe, and the CR then
    // makes CsvField quote the whole cell.
    if (!shown.isEmpty() && kFormulaStarts.contains(shown.front()))
        return CsvField(QLatin1Char('\'') + shown);
    return CsvField(shown);
}

std::optional<TResultText> ParseResultText(const QString& text) {
    const QString crlf = QStringLiteral("\r\n");
    const QString end = QStringLiteral("End\r\n");
    if (!text.startsWith(QStringLiteral("Start\r\n"))) return std::nullopt;
    // 7 is the length of "Start\r\n", the only start accepted.
    qsizetype at = 7;
    TResultText out;
    bool header = true;
    // Lines are read until the rest of the text is exactly "End\r\n". Anything after it, or a text
    // that runs out first, gives an empty result, because the field reads fail at the end of the
    // text. Example: lines Start, A,B, then 1,"x,y", then End give columns A and B and one row of
    // 1 and x,y.
    while (text.mid(at) != end) {
        // One line: each value followed by ",", the line ended by CR LF.
        QStringList fields;
        while (!QStringView(text).mid(at).startsWith(crlf)) {
            QString field;
            // A quoted field runs to the first quote that is not doubled, and a doubled quote adds
            // one quote. A text that ends inside the quotes is refused.
            if (at < text.size() && text[at] == QLatin1Char('"')) {
                for (++at;; ++at) {
                    if (at >= text.size()) return std::nullopt;
                    if (text[at] != QLatin1Char('"')) {
                        field += text[at];
                    } else if (at + 1 < text.size() && text[at + 1] == QLatin1Char('"')) {
                        field += QLatin1Char('"');
                        ++at;
                    } else {
                        ++at;
                        break;
                    }
                }
            } else {
                // An unquoted field runs up to the next comma and may not hold CR or LF, so a line
                // missing its final comma is refused rather than merged with the next line.
                const qsizetype comma = text.indexOf(QLatin1Char(','), at);
                if (comma < 0) return std::nullopt;
                field = text.mid(at, comma - at);
                if (field.contains(QLatin1Char('\r')) || field.contains(QLatin1Char('\n')))
                    return std::nullopt;
                at = comma;
            }
            // Every field, quoted or not, must be followed by a comma. A line of just CR LF yields
            // no fields.
            if (at >= text.size() || text[at] != QLatin1Char(',')) return std::nullopt;
            ++at;
            fields << field;
        }
        at += crlf.size();
        if (header)
            out.columns = fields;
        else
            out.rows << fields;
        header = false;
    }
    // The column line is required: "Start" directly followed by "End" is refused.
    if (header) return std::nullopt;
    return out;
}

// Checks run in order and stop at the first error, which is left in `error`. The statement
// parameters are refused before anything else is read, so their presence fails the search even
// when the rest is valid.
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
    // For these texts only a missing parameter is skipped. A present but empty one is stored as an
    // empty text, unlike the dates, IDs and "after", which treat empty as absent.
    for (auto [name, field] :
         {std::pair{"caller", &s.criteria.caller}, std::pair{"called", &s.criteria.called},
          std::pair{"voiceFile", &s.filters.voiceFileName},
          std::pair{"divertSource", &s.filters.divertSource},
          std::pair{"divertTarget", &s.filters.divertTarget},
          std::pair{"user", &s.filters.extensionUser}}) {
        const auto text = FindParam(params, QLatin1String(name));
        if (!text) continue;
        // A NUL ends the text inside the database's pattern test, so "a\0b" would match every
        // row; no search text has a use for control characters.
        if (records::HasControlCharacter(*text)) {
            error = QStringLiteral("%1 must not hold control characters").arg(QLatin1String(name));
            return std::nullopt;
        }
        *field = *text;
    }
    for (auto [name, field] :
         {std::pair{"idFrom", &s.filters.idFrom}, std::pair{"idTo", &s.filters.idTo}}) {
        const auto text = FindParam(params, QLatin1String(name));
        if (!text || text->isEmpty()) continue;
        // An ID must parse whole as a 64-bit integer, so 12a fails. idFrom and idTo are not
        // compared with each other.
        bool ok = false;
        const qint64 id = text->toLongLong(&ok);
        if (!ok) {
            error = QStringLiteral("%1 must be a record ID").arg(QLatin1String(name));
            return std::nullopt;
        }
        *field = id;
    }
    if (const auto after = FindParam(params, QStringLiteral("after")); after && !after->isEmpty()) {
        s.after = ParsePageKey(*after);
        if (!s.after) {
            error = QStringLiteral("after must be the \"next\" key of an earlier page");
            return std::nullopt;
        }
    }
    // Unlike the other parameters, "limit" present but empty fails, because toInt of an empty text
    // does not succeed. Example with Max 10000: 0 and 10001 are refused, and 10000 is taken.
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

core::DbResult<TDataSet> RunClientSearch(QSqlDatabase& db, const TClientSearch& search) {
    core::DbResult<TDataSet> result;
    TDataSet& data = result.Value;
    // Each statement asks for one row more than it may list: that row tells whether the limit cut
    // the list. A continuation among the rows without an end time skips the dated ones.
    // The record list's index path: the longest call bounds the end time, and the number index
    // serves a number it holds few rows for (the count settled by the first statement).
    records::TSearchHints hints = records::StartPaging(db, search.criteria).hints;
    core::DbStatus st;
    // A continuation key from an undated row means every dated row was already listed. The dated
    // statement is then skipped, `st` stays a success and `left` is the whole limit.
    const bool datedDone = search.after && search.after->undated;
    if (!datedDone)
        st = ReadRows(
            db, hints,
            [&](const records::TSearchHints& h) {
                return records::BuildRecordSearch(search.criteria, false, search.after,
                                                  search.limit + 1, h, search.filters);
            },
            search.limit, data);
    // If the dated rows filled the page exactly without `more`, `left` is 0 and the undated
    // statement asks for one row, so any undated match only sets `more`. Example: limit 100 and
    // exactly 100 dated matches give left 0; one undated row makes `more` true, and `next` comes
    // from the 100th dated row.
    const int left = search.limit - static_cast<int>(data.rows.size());
    // Undated rows are listed only once the dated ones have run out, and only when the conditions
    // allow such rows and the database may hold any.
    if (st.Ok() && !data.more && records::SearchCanListUndated(search.criteria) &&
        records::MayHoldUndatedRows(db)) {
        TDataSet undated;
        undated.columns = data.columns;
        st = ReadRows(
            db, hints,
            [&](const records::TSearchHints& h) {
                return records::BuildRecordSearch(search.criteria, true, search.after, left + 1, h,
                                                  search.filters);
            },
            left, undated);
        // When the dated statement was skipped, its set has no columns, so the names come from the
        // undated statement.
        if (data.columns.isEmpty()) data.columns = undated.columns;
        data.rows << undated.rows;
        data.more = undated.more;
    }
    // A failure of either statement returns the error with an empty data set, dropping rows
    // already read.
    if (!st.Ok()) return core::DbResult<TDataSet>{{}, st.Error};
    // The key comes from the last listed row's ID and end-time columns. A null end time makes it
    // an undated key; otherwise the end time's text is kept as read.
    if (data.more && !data.rows.isEmpty()) {
        const QVariantList& last = data.rows.last();
        records::TRecordPageKey key;
        key.id = last.value(int(records::TRecordColumn::ID)).toLongLong();
        const QVariant end = last.value(int(records::TRecordColumn::ConnectTime));
        key.undated = end.isNull();
        if (!key.undated) key.connectTime = end.toString();
        data.next = key;
    }
    return result;
}

QString PageKeyText(const records::TRecordPageKey& key) {
    // Example: ID 42 without an end time gives u|42. With an end time, the result is d, the
    // end-time text and the ID, joined by "|".
    if (key.undated) return QStringLiteral("u|%1").arg(key.id);
    return QStringLiteral("d|%1|%2").arg(key.connectTime).arg(key.id);
}

std::optional<records::TRecordPageKey> ParsePageKey(const QString& text) {
    // `ok` is set only by the ID parse. A wrong prefix, a wrong part count, an end time that
    // FromDbText rejects, or a non-numeric ID (u| with nothing after it included) all give an
    // empty result.
    const QStringList parts = text.split(QLatin1Char('|'));
    records::TRecordPageKey key;
    bool ok = false;
    if (parts.size() == 2 && parts[0] == QLatin1String("u")) {
        key.undated = true;
        key.id = parts[1].toLongLong(&ok);
    } else if (parts.size() == 3 && parts[0] == QLatin1String("d") &&
               platform::FromDbText(parts[1])) {
        key.connectTime = parts[1];
        key.id = parts[2].toLongLong(&ok);
    }
    if (!ok) return std::nullopt;
    return key;
}

QJsonObject DataSetReply(qint64 seq, const TDataSet& data) {
    // Each row becomes an array of JSON values in column order. "next" is written only when
    // RunClientSearch set it, which it does only with `more` and at least one row.
    QJsonArray rows;
    for (const QVariantList& row : data.rows) {
        QJsonArray r;
        for (const QVariant& v : row) r.append(JsonValue(v));
        rows.append(r);
    }
    QJsonObject reply{{QStringLiteral("k"), QStringLiteral("dataset")},
                      {QStringLiteral("seq"), static_cast<double>(seq)},
                      {QStringLiteral("columns"), QJsonArray::fromStringList(data.columns)},
                      {QStringLiteral("rows"), rows},
                      {QStringLiteral("more"), data.more}};
    if (data.next) reply.insert(QStringLiteral("next"), PageKeyText(*data.next));
    return reply;
}

QString ResultText(const TDataSet& data) {
    const QString crlf = QStringLiteral("\r\n");
    QString text = QStringLiteral("Start") + crlf;
    // Column names are written as they are, without CsvField, each followed by a comma like the
    // values.
    for (const QString& c : data.columns) text += c + QLatin1Char(',');
    text += crlf;
    for (const QVariantList& row : data.rows) {
        for (const QVariant& v : row) text += CsvValue(v) + QLatin1Char(',');
        text += crlf;
    }
    return text + QStringLiteral("End") + crlf;
}

}  // namespace clientservice
