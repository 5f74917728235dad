// Session-checked sending of console commands over the link's sender.
#include "console/ConsoleSender.h"

#include "pbx/MsgField.h"
#include "pbx/MsgHead.h"

namespace console {

QByteArray IConsoleSender::NewMessage(pbx::MsgType type, int size) const {
    return pbx::NewMsg(type, SessionId(), size);
}

bool IConsoleSender::SendCommand(QByteArray message) {
    // A message shorter than the header is refused, because ID and len are written at offsets 8
    // and 10.
    if (!HasSession() || message.size() < pbx::kMsgHeadSize) return false;
    // Overwrites whatever ID and len the caller built, so the message always carries the current
    // session and its real size.
    pbx::WriteU16(message, 8, static_cast<uint16_t>(SessionId()));
    pbx::WriteU16(message, 10, static_cast<uint16_t>(message.size()));
    SendPacket(message);
    return true;
}

}  // namespace console
