// Building and reading the login message and the exchange's login reply.
#include "pbx/LoginMsg.h"

#include "pbx/MsgHead.h"

namespace pbx {

namespace {
constexpr int kUserOffset = 12;
constexpr int kPasswordOffset = 33;
constexpr int kKindOffset = 54;
constexpr int kTextField = 21;
constexpr int kKindField = 10;
constexpr int kStatusOffset = 12;
}  // namespace

std::optional<QByteArray> TLoginMsg::Build() const {
    if (UserName.size() > kLoginTextMax || Password.size() > kLoginTextMax ||
        ClientKind.size() > kKindField - 1) {
        return std::nullopt;
    }
    QByteArray msg(kLoginMsgSize, '\0');
    TMsgHead h;
    h.TypeCode = static_cast<int16_t>(MsgType::Login);
    h.len = kLoginMsgSize;
    h.Write(msg);
    WriteText(msg, kUserOffset, kTextField, UserName);
    WriteText(msg, kPasswordOffset, kTextField, Password);
    WriteText(msg, kKindOffset, kKindField, ClientKind);
    return FrameMessage(msg);
}

std::optional<TLoginMsg> TLoginMsg::Parse(QByteArrayView msg) {
    const auto h = TMsgHead::Read(msg);
    if (!h || h->TypeCode != static_cast<int16_t>(MsgType::Login)) return std::nullopt;
    const QByteArrayView body = msg.first(std::min<qsizetype>(msg.size(), kLoginMsgSize));
    TLoginMsg m;
    m.UserName = ReadText(body, kUserOffset, kTextField);
    m.Password = ReadText(body, kPasswordOffset, kTextField);
    m.ClientKind = ReadText(body, kKindOffset, kKindField);
    return m;
}

QByteArray ReadLoginStatus(QByteArrayView reply) {
    const QByteArrayView first =
        reply.first(std::min<qsizetype>(reply.size(), kLoginReplyReadSize));
    return ReadText(first, kStatusOffset, kLoginStatusMax);
}

QByteArray BuildLoginReply(QByteArrayView status, int16_t id) {
    QByteArray msg(kLoginReplyReadSize, '\0');
    TMsgHead h;
    h.TypeCode = static_cast<int16_t>(MsgType::Login);
    h.ID = id;
    h.len = kLoginReplyReadSize;
    h.Write(msg);
    WriteText(msg, kStatusOffset, kLoginStatusMax,
              status.first(std::min<qsizetype>(status.size(), kLoginStatusMax)));
    return FrameMessage(msg);
}

}  // namespace pbx
