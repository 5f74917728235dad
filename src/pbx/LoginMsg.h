// The login message (64 bytes, us -> exchange) on both links, and the exchange's login reply.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

#include "pbx/PbxWire.h"

namespace pbx {

// Texts are bytes in the exchange's code page (the caller converts).
struct TLoginMsg {
    QByteArray UserName;    // at most 20 bytes
    QByteArray Password;    // at most 20 bytes
    QByteArray ClientKind;  // "08" recording link, "02" console link

    // The framed 64-byte message (TypeCode 16, ID 0, len 64, zero-filled). Empty when the user
    // name or password is longer than 20 bytes or the kind longer than 9: such a login is refused
    // rather than cut, since a cut password can never log in.
    std::optional<QByteArray> Build() const;
    // Reads a login message (as the simulated exchange receives it); fields bounded by their sizes,
    // a short message read zero-padded. Empty when the header is missing or not a login.
    static std::optional<TLoginMsg> Parse(QByteArrayView msg);
};

// The exchange's reply: the status text at offset 12 (at most 8 bytes, NUL-terminated) of the first
// 20 bytes of the message; a shorter message is read zero-padded.
QByteArray ReadLoginStatus(QByteArrayView reply);
// A framed 20-byte login reply carrying `status` (cut to 8 bytes) and the session ID.
QByteArray BuildLoginReply(QByteArrayView status, int16_t id = 0);

}  // namespace pbx
