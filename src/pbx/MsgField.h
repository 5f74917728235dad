// The fields of the exchange's message layouts. A layout is a table of these fields; its parser
// reads and its builder writes through the same table, so each offset is written down once.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>

#include "pbx/PbxWire.h"

namespace pbx {

struct TByteField {  // one byte
    int Offset;
};
struct TI16Field {  // a little-endian signed 16-bit number
    int Offset;
};
struct TU16Field {  // a little-endian unsigned 16-bit number
    int Offset;
};
struct TTextField {  // a NUL-terminated text in a fixed field of Size bytes (the NUL included)
    int Offset;
    int Size;
};
struct TTailField {  // a NUL-terminated text from Offset to the message's end
    int Offset;
};

// Reads past the message's end give 0 or stop the text; writes past it are ignored, so a short
// message reads as if zero-padded and a builder never writes outside its message.
uint8_t ReadField(QByteArrayView msg, TByteField f);
int16_t ReadField(QByteArrayView msg, TI16Field f);
uint16_t ReadField(QByteArrayView msg, TU16Field f);
QByteArray ReadField(QByteArrayView msg, TTextField f);
QByteArray ReadField(QByteArrayView msg, TTailField f);
void WriteField(QByteArray& msg, TByteField f, uint8_t value);
void WriteField(QByteArray& msg, TI16Field f, int16_t value);
void WriteField(QByteArray& msg, TU16Field f, uint16_t value);
// The text is cut to Size - 1 bytes, so that its NUL always fits.
void WriteField(QByteArray& msg, TTextField f, QByteArrayView text);
// The text and its NUL; the message must hold TailSize(f, text) bytes.
void WriteField(QByteArray& msg, TTailField f, QByteArrayView text);
// The size of a message that ends with `text` in tail field `f`.
int TailSize(TTailField f, QByteArrayView text);

}  // namespace pbx
