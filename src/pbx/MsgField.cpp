// Reading and writing the fields of a message layout.
#include "pbx/MsgField.h"

#include "pbx/MsgHead.h"

namespace pbx {

uint8_t ReadField(QByteArrayView msg, TByteField f) {
    // A negative or past-end offset reads 0, as if the message were zero-padded.
    return f.Offset >= 0 && f.Offset < msg.size() ? static_cast<uint8_t>(msg[f.Offset]) : 0;
}

int16_t ReadField(QByteArrayView msg, TI16Field f) { return ReadI16(msg, f.Offset); }

uint16_t ReadField(QByteArrayView msg, TU16Field f) { return ReadU16(msg, f.Offset); }

QByteArray ReadField(QByteArrayView msg, TTextField f) { return ReadText(msg, f.Offset, f.Size); }

QByteArray ReadField(QByteArrayView msg, TTailField f) {
    // A tail that starts at or past the end is empty; otherwise the text may run to the message's
    // end.
    if (f.Offset >= msg.size()) return {};
    return ReadText(msg, f.Offset, static_cast<int>(msg.size()) - f.Offset);
}

void WriteField(QByteArray& msg, TByteField f, uint8_t value) {
    if (f.Offset >= 0 && f.Offset < msg.size()) msg[f.Offset] = static_cast<char>(value);
}

void WriteField(QByteArray& msg, TI16Field f, int16_t value) {
    WriteU16(msg, f.Offset, static_cast<uint16_t>(value));
}

void WriteField(QByteArray& msg, TU16Field f, uint16_t value) { WriteU16(msg, f.Offset, value); }

void WriteField(QByteArray& msg, TTextField f, QByteArrayView text) {
    // At most Size - 1 bytes are written, leaving room for the NUL: a 21-byte field holds 20 text
    // bytes.
    WriteText(msg, f.Offset, f.Size, text.first(std::min<qsizetype>(text.size(), f.Size - 1)));
}

void WriteField(QByteArray& msg, TTailField f, QByteArrayView text) {
    // The field is sized to the text plus its NUL, so nothing is cut; the caller sizes msg with
    // TailSize.
    WriteText(msg, f.Offset, static_cast<int>(text.size()) + 1, text);
}

// Example: offset 12 and text "abc" give 12 + 3 + 1 = 16 bytes.
int TailSize(TTailField f, QByteArrayView text) {
    return f.Offset + static_cast<int>(text.size()) + 1;
}

}  // namespace pbx
