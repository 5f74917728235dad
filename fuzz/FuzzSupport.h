// Helpers shared by the fuzz targets that need Qt: the application object and a scratch folder.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstddef>
#include <cstdint>

namespace fuzz {

// Makes the process's QCoreApplication on first use (timers and sockets of the code under test
// need one; no event loop runs). It lives until the process ends.
void EnsureCoreApp();

// An empty folder private to this process, removed when the process ends.
QString ScratchDir();

// The input as a byte array over the fuzzer's own buffer (no copy): a read past its end is a read
// past the buffer, which the address sanitizer reports.
inline QByteArray RawBytes(const uint8_t* data, size_t size) {
    return QByteArray::fromRawData(reinterpret_cast<const char*>(data),
                                   static_cast<qsizetype>(size));
}

}  // namespace fuzz
