// Building and reading the login message and the exchange's login reply.
#include "pbx/LoginMsg.h"

#include "pbx/MsgField.h"
#include "pbx/MsgHead.h"

namespace pbx {

namespace {
// The login message and its reply.
constexpr TTextField kUserName{12, 21};
// The fields follow the first 12 bytes back to back: 12+21=33, 33+21=54, 54+10=64, which is the
// full message size.
constexpr TTextField kPassword{33, 21};
constexpr TTextField kClientKind{54, 10};
// The reply's status shares offset 12 with the user name.
constexpr TTextField kStatus{12, kLoginStatusMax};
}  // namespace

// Lengths are checked first because WriteField would cut silently; for example, a 21-byte password
// gives nullopt rather than a 20-byte cut one.
std::optional<QByteArray> TLoginMsg::Build() const {
    if (UserName.size() > kLoginTextMax || Password.size() > kLoginTextMax ||
        ClientKind.size() > kClientKind.Size - 1) {
        return std::nullopt;
    }
    QByteArray msg = NewMsg(MsgType::Login, 0, kLoginMsgSize);
    WriteField(msg, kUserName, UserName);
    WriteField(msg, kPassword, Password);
    WriteField(msg, kClientKind, ClientKind);
    return FrameMessage(msg);
}

std::optional<TLoginMsg> TLoginMsg::Parse(QByteArrayView msg) {
    const auto h = TMsgHead::Read(msg);
    if (!h || h->TypeCode != static_cast<int16_t>(MsgType::Login)) return std::nullopt;
    // Bytes beyond 64 are ignored, and a shorter message reads as zero-padded through ReadField.
    const QByteArrayView body = msg.first(std::min<qsizetype>(msg.size(), kLoginMsgSize));
    TLoginMsg m;
    m.UserName = ReadField(body, kUserName);
    m.Password = ReadField(body, kPassword);
    m.ClientKind = ReadField(body, kClientKind);
    return m;
}

QByteArray ReadLoginStatus(QByteArrayView reply) {
    // Reading is bounded to the reply's first bytes, so the status cannot run past that prefix.
    const QByteArrayView first =
        reply.first(std::min<qsizetype>(reply.size(), kLoginReplyReadSize));
    return ReadField(first, kStatus);
}

QByteArray BuildLoginReply(QByteArrayView status, int16_t id) {
    QByteArray msg = NewMsg(MsgType::Login, id, kLoginReplyReadSize);
    // Status is cut to the field's size before writing.
    WriteText(msg, kStatus.Offset, kStatus.Size,
              status.first(std::min<qsizetype>(status.size(), kStatus.Size)));
    return FrameMessage(msg);
}

}  // namespace pbx
