// Header, checksum and little-endian field helpers of the exchange's message framing.
#include "pbx/MsgHead.h"

#include <algorithm>

namespace pbx {

namespace {
// Out-of-range offsets, negative ones included, read as 0, so every reader sees a short buffer as
// if it were zero-padded.
uint8_t ByteAt(QByteArrayView bytes, int offset) {
    if (offset < 0 || offset >= bytes.size()) return 0;
    return static_cast<uint8_t>(bytes[offset]);
}
// Writes outside the buffer are dropped, so a field that runs past the end is written only in
// part.
void SetByte(QByteArray& bytes, int offset, uint8_t value) {
    if (offset < 0 || offset >= bytes.size()) return;
    bytes[offset] = static_cast<char>(value);
}
}  // namespace

// Low byte first: bytes 34 12 read as 0x1234.
uint16_t ReadU16(QByteArrayView bytes, int offset) {
    return static_cast<uint16_t>(ByteAt(bytes, offset) | (ByteAt(bytes, offset + 1) << 8));
}

int16_t ReadI16(QByteArrayView bytes, int offset) {
    return static_cast<int16_t>(ReadU16(bytes, offset));
}

// Two 16-bit reads, low half first: bytes 12 19 10 39 read as 0x39101912.
uint32_t ReadU32(QByteArrayView bytes, int offset) {
    return static_cast<uint32_t>(ReadU16(bytes, offset)) |
           (static_cast<uint32_t>(ReadU16(bytes, offset + 2)) << 16);
}

void WriteU16(QByteArray& bytes, int offset, uint16_t value) {
    SetByte(bytes, offset, static_cast<uint8_t>(value & 0xFF));
    SetByte(bytes, offset + 1, static_cast<uint8_t>(value >> 8));
}

void WriteU32(QByteArray& bytes, int offset, uint32_t value) {
    WriteU16(bytes, offset, static_cast<uint16_t>(value & 0xFFFF));
    WriteU16(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}

// Stops at the first NUL, after `size` bytes, or at the buffer's end, because ByteAt gives 0
// there.
QByteArray ReadText(QByteArrayView bytes, int offset, int size) {
    QByteArray out;
    for (int i = 0; i < size; ++i) {
        const uint8_t b = ByteAt(bytes, offset + i);
        if (b == 0) break;
        out.append(static_cast<char>(b));
    }
    return out;
}

// Bytes after the text are zeroed. A text of `size` bytes or more is cut, and the field then holds
// no NUL.
void WriteText(QByteArray& bytes, int offset, int size, QByteArrayView text) {
    for (int i = 0; i < size; ++i) {
        SetByte(bytes, offset + i, i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
    }
}

// Only the length is checked; magic, checksum and len are taken as found.
std::optional<TMsgHead> TMsgHead::Read(QByteArrayView bytes) {
    if (bytes.size() < kMsgHeadSize) return std::nullopt;
    TMsgHead h;
    h.Magic = ReadU32(bytes, 0);
    h.CheckSum = ReadU16(bytes, 4);
    h.TypeCode = ReadI16(bytes, 6);
    h.ID = ReadI16(bytes, 8);
    h.len = ReadI16(bytes, 10);
    return h;
}

void TMsgHead::Write(QByteArray& bytes) const {
    WriteU32(bytes, 0, Magic);
    WriteU16(bytes, 4, CheckSum);
    WriteU16(bytes, 6, static_cast<uint16_t>(TypeCode));
    WriteU16(bytes, 8, static_cast<uint16_t>(ID));
    WriteU16(bytes, 10, static_cast<uint16_t>(len));
}

// Bytes from offset 6 on are summed, so the magic and the checksum field itself are left out. For
// example, a sum of 0x1A3 keeps 0xA3 (163), giving 256 - 163 = 93. A sum of 0 gives 0.
uint8_t MsgCheckSum(QByteArrayView msg, int len) {
    const int end = std::min<qsizetype>(len, msg.size());
    unsigned sum = 0;
    for (int i = 6; i < end; ++i) sum += static_cast<uint8_t>(msg[i]);
    return static_cast<uint8_t>((256 - (sum & 0xFF)) & 0xFF);
}

// The checksum is written as a 16-bit field, so byte 5 must be its zero high byte.
bool ChecksumHolds(QByteArrayView msg) {
    if (msg.size() < kMsgHeadSize) return false;
    return MsgCheckSum(msg, static_cast<int>(msg.size())) == static_cast<uint8_t>(msg[4]) &&
           msg[5] == 0;
}

// Magic and checksum lie outside the summed bytes, so writing the magic first does not change the
// checksum.
QByteArray FrameMessage(QByteArrayView msg) {
    if (msg.size() < kMsgHeadSize || msg.size() > kMaxSendSize) return {};
    if (ReadI16(msg, 10) != msg.size()) return {};
    QByteArray out = msg.toByteArray();
    WriteU32(out, 0, kMsgMagic);
    WriteU16(out, 4, MsgCheckSum(out, static_cast<int>(out.size())));
    return out;
}

// Magic comes from TMsgHead's default and the checksum stays 0 until FrameMessage. A size below 12
// keeps only the header bytes that fit.
QByteArray NewMsg(MsgType type, int16_t id, int size) {
    QByteArray msg(size, '\0');
    TMsgHead head;
    head.TypeCode = static_cast<int16_t>(type);
    head.ID = id;
    head.len = static_cast<int16_t>(size);
    head.Write(msg);
    return msg;
}

QByteArray BuildHeaderOnly(MsgType type, int16_t id) {
    return FrameMessage(NewMsg(type, id, kMsgHeadSize));
}

}  // namespace pbx
