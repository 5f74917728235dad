// Parsing of client requests and building of replies for the client query protocol.
#include "clientservice/ClientMessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

namespace clientservice {

namespace {

// A JSON number that is a whole number in the range of qint64's exact doubles.
std::optional<qint64> WholeNumber(const QJsonValue& v) {
    // Only JSON numbers pass: the string "5" gives nullopt. NaN fails both comparisons of the
    // range test below, so the negated test refuses it too; ±9e15 lies within the span where every
    // whole number is exact in a double.
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    // The range first: converting a double beyond qint64 is undefined.
    if (!(d >= -9.0e15 && d <= 9.0e15)) return std::nullopt;
    // The cast truncates, so 2.5 becomes 2, which differs from 2.5 and is refused; 3.0 comes back
    // as 3.
    const auto whole = static_cast<qint64>(d);
    if (d != static_cast<double>(whole)) return std::nullopt;
    return whole;
}

// An absent "params" key means no parameters, but "params": null is not undefined and fails the
// array test. Pairs are appended to out, which is not cleared first.
bool ReadParams(const QJsonValue& v, TParamList& out, QString& error) {
    if (v.isUndefined()) return true;
    if (!v.isArray()) {
        error = QStringLiteral("params must be an array of [name, value] pairs");
        return false;
    }
    const QJsonArray list = v.toArray();
    if (list.size() > kMaxParams) {
        error = QStringLiteral("too many params (at most %1)").arg(kMaxParams);
        return false;
    }
    for (const QJsonValue& item : list) {
        const QJsonArray pair = item.toArray();
        // The first bad item fails the whole list, leaving the pairs before it already appended to
        // out. ["a", 1] fails because both members must be strings, and a three-member item fails
        // on its size.
        if (!item.isArray() || pair.size() != 2 || !pair[0].isString() || !pair[1].isString()) {
            error = QStringLiteral("params must be an array of [name, value] pairs");
            return false;
        }
        out.append({pair[0].toString(), pair[1].toString()});
    }
    return true;
}

}  // namespace

// The checks run in a fixed order (JSON object, kind, number, then the kind's own fields), and the
// first that fails fills error and returns with request still empty.
TParsedRequest ParseRequest(const QByteArray& body) {
    TParsedRequest result;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        result.error = QStringLiteral("frame is not a JSON object");
        return result;
    }
    const QJsonObject o = doc.object();
    const QString k = o.value(QLatin1String("k")).toString();
    TClientRequest r;
    const char* idKey = "id";
    if (k == QLatin1String("msg")) {
        r.kind = TClientRequest::Kind::Msg;
    } else if (k == QLatin1String("params")) {
        r.kind = TClientRequest::Kind::Params;
    } else if (k == QLatin1String("call")) {
        r.kind = TClientRequest::Kind::Call;
        // A call carries its number under "seq"; msg and params carry it under "id", and the error
        // text names whichever key was expected.
        idKey = "seq";
    } else {
        // Only the first 40 characters of an unknown kind are echoed, so a huge value does not
        // make a huge error reply.
        result.error = QStringLiteral("unknown kind \"%1\"").arg(k.left(40));
        return result;
    }
    const std::optional<qint64> id = WholeNumber(o.value(QLatin1String(idKey)));
    if (!id) {
        result.error = QStringLiteral("%1 must be a whole number").arg(QLatin1String(idKey));
        return result;
    }
    r.id = *id;
    if (r.kind == TClientRequest::Kind::Msg) {
        const QJsonValue text = o.value(QLatin1String("text"));
        if (!text.isString()) {
            result.error = QStringLiteral("text must be a string");
            return result;
        }
        r.text = text.toString();
    } else {
        if (r.kind == TClientRequest::Kind::Call) {
            const QJsonValue method = o.value(QLatin1String("method"));
            if (!method.isString()) {
                result.error = QStringLiteral("method must be a string");
                return result;
            }
            r.method = method.toString();
        }
        // Msg requests never read "params"; Params and Call both do, Call after its method is
        // checked.
        if (!ReadParams(o.value(QLatin1String("params")), r.params, result.error)) return result;
    }
    result.request = std::move(r);
    return result;
}

// The first match wins when a name repeats: with [["UserName","a"],["username","b"]], "username"
// gives "a".
std::optional<QString> FindParam(const TParamList& params, const QString& name) {
    for (const auto& p : params)
        if (p.first.compare(name, Qt::CaseInsensitive) == 0) return p.second;
    return std::nullopt;
}

QStringList SplitLines(const QString& text) {
    // The CR LF alternative comes first, so "a\r\nb" splits into two lines, not three.
    // "alice\r\nsecret\r\n" gives "alice", "secret" and an empty last piece that is dropped; an
    // empty text gives an empty list.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    QStringList lines = text.split(lineBreak);
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// The id goes out as a JSON number; it stays exact because ParseRequest only accepts ids within
// ±9e15.
QJsonObject MsgReply(qint64 id, const QString& text) {
    return {{QStringLiteral("k"), QStringLiteral("msg")},
            {QStringLiteral("id"), static_cast<double>(id)},
            {QStringLiteral("text"), text}};
}

QJsonObject ParamsReply(qint64 id, const TParamList& params) {
    QJsonArray list;
    for (const auto& p : params) list.append(QJsonArray{p.first, p.second});
    return {{QStringLiteral("k"), QStringLiteral("params")},
            {QStringLiteral("id"), static_cast<double>(id)},
            {QStringLiteral("params"), list}};
}

// The number is written back under the same key the request used, "seq" for calls and "id"
// otherwise; frame errors pass nullopt since no number was read.
QJsonObject ErrorReply(const QString& re, std::optional<qint64> id, const QString& message) {
    QJsonObject o{{QStringLiteral("k"), QStringLiteral("error")},
                  {QStringLiteral("re"), re},
                  {QStringLiteral("message"), message}};
    if (id)
        o.insert(re == QLatin1String("call") ? QStringLiteral("seq") : QStringLiteral("id"),
                 static_cast<double>(*id));
    return o;
}

}  // namespace clientservice
