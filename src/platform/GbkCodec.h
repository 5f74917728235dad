// Conversion between GBK (code page 936) bytes, as the exchange and older settings files carry
// them, and the program's own Unicode text.
#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// GBK bytes to text. Bytes that are not valid GBK become U+FFFD.
QString DecodeGbk(const QByteArray& bytes);
// Text to GBK bytes. Characters that GBK cannot hold become '?'.
QByteArray EncodeGbk(const QString& text);
// True when the bytes are well-formed UTF-8 (plain ASCII is).
bool IsUtf8(const QByteArray& bytes);
// Text of a file that may be UTF-8 or GBK: UTF-8 when the bytes are well-formed UTF-8, else GBK.
// A leading UTF-8 byte-order mark is dropped.
QString DecodeUtf8OrGbk(const QByteArray& bytes);

}  // namespace platform
