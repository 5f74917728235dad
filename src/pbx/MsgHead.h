// The 12-byte header in front of every message on the exchange's TCP links, its checksum, and the
// completion of an outgoing message (magic and checksum) before it goes on the wire.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <optional>

#include "pbx/PbxWire.h"

namespace pbx {

// Little-endian field access within a byte buffer; reads past the end give 0, writes past the
// end are ignored. Pure helpers shared by every message layout.
uint16_t ReadU16(QByteArrayView bytes, int offset);
int16_t ReadI16(QByteArrayView bytes, int offset);
uint32_t ReadU32(QByteArrayView bytes, int offset);
void WriteU16(QByteArray& bytes, int offset, uint16_t value);
void WriteU32(QByteArray& bytes, int offset, uint32_t value);
// The NUL-terminated text of a fixed field: at most `size` bytes, stopping at the first NUL.
QByteArray ReadText(QByteArrayView bytes, int offset, int size);
// Writes `text` into a zero-filled field of `size` bytes; the caller guarantees it fits.
void WriteText(QByteArray& bytes, int offset, int size, QByteArrayView text);

struct TMsgHead {
    uint32_t Magic = kMsgMagic;
    uint16_t CheckSum = 0;
    int16_t TypeCode = 0;
    int16_t ID = 0;
    int16_t len = 0;

    // Reads the header at the start of `bytes`; empty when fewer than 12 bytes are given.
    static std::optional<TMsgHead> Read(QByteArrayView bytes);
    // Writes all five fields at the start of `bytes` (which holds at least 12 bytes).
    void Write(QByteArray& bytes) const;
};

// The checksum byte of a message of `len` bytes: 256 minus the sum of bytes 6..len-1, modulo 256.
// `len` is clamped to the bytes given.
uint8_t MsgCheckSum(QByteArrayView msg, int len);
// True when the whole message carries the right checksum at offset 4 (and 0 as its high byte).
bool ChecksumHolds(QByteArrayView msg);

// Completes a message for sending: a copy of `msg` with the magic at offset 0 and the checksum at
// offset 4 (high byte 0), computed after TypeCode, ID and len are in place. Empty when the
// message is shorter than 12, longer than the sender's 1024 bytes, or its header len differs from
// its size (such a message is a bug of the caller and is not sent).
QByteArray FrameMessage(QByteArrayView msg);

// A zero-filled message of `size` bytes whose header carries `type`, `id` and len = size; magic
// and checksum are set when it is framed. Every builder starts from this.
QByteArray NewMsg(MsgType type, int16_t id, int size);

// A header-only message of the given type (len 12), framed and ready to send.
QByteArray BuildHeaderOnly(MsgType type, int16_t id = 0);

}  // namespace pbx
