// Requests and replies of the client query protocol as JSON objects (the frame bodies).
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <optional>

namespace clientservice {

// A named parameter list in the client's order ("username" -> "u", ...).
using TParamList = QList<QPair<QString, QString>>;

// Coded message and parameter-list IDs the service answers.
enum class TClientCode : qint64 {
    LoginMessage = 1,    // coded message: "user\r\npassword" -> "OK" / "Error"
    LoginParams = 1001,  // parameter list: username, password -> res, hostInfo
    SearchText = 1002,   // parameter list: the record search -> res = the result text
};

// Name of the one business method.
inline constexpr const char* kSearchRecordMethod = "searchRecord";
// Most parameters one request may carry.
inline constexpr int kMaxParams = 32;

struct TClientRequest {
    enum class Kind { Msg, Params, Call };
    Kind kind = Kind::Msg;
    qint64 id = 0;   // message or list ID; the call's "seq"
    QString text;    // Msg: the message text
    QString method;  // Call: the method name
    TParamList params;
};

// A parsed request, or the reason the body is not one (then `request` is empty).
struct TParsedRequest {
    std::optional<TClientRequest> request;
    QString error;
};

// Parses one frame body: a JSON object with "k" = "msg" (id, text), "params" (id, params) or
// "call" (seq, method, params); params are [name, value] pairs of texts. Pure.
TParsedRequest ParseRequest(const QByteArray& body);

// The value of parameter `name` (names compare without case); empty when absent.
std::optional<QString> FindParam(const TParamList& params, const QString& name);
// The lines of a coded message's text, split at CR LF, LF or CR; a line break at the very end
// ends the last line and starts no new one.
QStringList SplitLines(const QString& text);

QJsonObject MsgReply(qint64 id, const QString& text);
QJsonObject ParamsReply(qint64 id, const TParamList& params);
// An error frame. `re` names what it answers ("msg", "params", "call" or "frame"); `id` is the
// message/list ID or the call's seq (left out when absent).
QJsonObject ErrorReply(const QString& re, std::optional<qint64> id, const QString& message);

}  // namespace clientservice
