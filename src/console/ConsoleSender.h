// The one way a console message leaves for the exchange: the link's sender and the session test
// that every console command makes before it sends.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>

#include "pbx/PbxWire.h"

namespace console {

inline constexpr int16_t kNoSession = -1;

// Implemented by the console link (TConsoleLink); tests use a recording fake. Main thread only.
class IConsoleSender {
  public:
    virtual ~IConsoleSender() = default;

    // The session ID of the exchange's login reply "1000"; kNoSession (-1) while there is none.
    virtual int16_t SessionId() const = 0;

    // Frames `message` (magic and checksum) and writes it at once. The caller has filled TypeCode,
    // ID, len and the body; the sender checks no session. A failed write is handled by the link
    // (it disconnects and tells the operator) and is not reported to the caller.
    virtual void SendPacket(QByteArrayView message) = 0;

    bool HasSession() const { return SessionId() != kNoSession; }

    // A zero-filled console message of `size` bytes with TypeCode `type`, ID = SessionId() and
    // len = size; the caller fills the body.
    QByteArray NewMessage(pbx::MsgType type, int size) const;

    // Sends a console command: sets ID to the session and len to the message's size, then sends
    // it. Sends nothing and returns false while there is no session.
    bool SendCommand(QByteArray message);
};

}  // namespace console
