// Building and cutting the byte stream of an exchange link for the link targets.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

using Chunks = std::vector<QByteArrayView>;

// `stream` cut into chunks whose sizes come from `sizes` in turn (each byte: 1 to 128 bytes, or
// up to about 10 KB above 127); one chunk when `sizes` is empty. The views point into `stream`.
Chunks CutIntoChunks(const QByteArray& stream, const std::string& sizes);

// A framed message of `len` bytes (12 to 10,240): magic, checksum, type, ID, len, then `body`
// cut or zero-padded to the rest.
QByteArray FramedMessage(int16_t type, int16_t id, int len, const std::string& body);

// Garbage between messages never holds the magic (it could not be told from a message start):
// the first byte of each magic in it is changed.
void BreakMagics(QByteArray& garbage);

}  // namespace fuzz
