// Stream helpers of the exchange-link targets.
#include "common/PbxStream.h"

#include <algorithm>
#include <cstring>

#include "pbx/MsgHead.h"
#include "pbx/PbxWire.h"

namespace fuzz {

// Each chunk is a view into `stream`, so `stream` must outlive the result; the last chunk takes
// whatever remains.
Chunks CutIntoChunks(const QByteArray& stream, const std::string& sizes) {
    Chunks out;
    qsizetype at = 0;
    size_t turn = 0;
    while (at < stream.size()) {
        qsizetype n = stream.size() - at;
        if (!sizes.empty()) {
            // The size bytes are used in turn and repeat: byte 5 gives a 6-byte chunk, and byte
            // 130 gives 1 + 2 * 80 = 161 bytes.
            const auto s = static_cast<uint8_t>(sizes[turn++ % sizes.size()]);
            // Small sizes often (splits inside a header), up to a few messages at once.
            n = std::min<qsizetype>(n, s < 128 ? 1 + s : 1 + (s - 128) * 80);
        }
        out.push_back(QByteArrayView(stream).sliced(at, n));
        at += n;
    }
    return out;
}

QByteArray FramedMessage(int16_t type, int16_t id, int len, const std::string& body) {
    // The buffer starts zero-filled, so a short body leaves zero padding; `len` must be at least
    // the header size for the copy bound to hold.
    QByteArray msg(len, '\0');
    std::memcpy(msg.data() + pbx::kMsgHeadSize, body.data(),
                std::min<size_t>(body.size(), static_cast<size_t>(len - pbx::kMsgHeadSize)));
    pbx::TMsgHead h;
    h.TypeCode = type;
    h.ID = id;
    h.len = static_cast<int16_t>(len);
    h.Write(msg);
    // The checksum is computed after the header is written, so it sees the final type, ID and
    // length.
    pbx::WriteU16(msg, 4, pbx::MsgCheckSum(msg, len));
    return msg;
}

void BreakMagics(QByteArray& garbage) {
    const QByteArray magic("\x12\x19\x10\x39", 4);
    // Searching again from `i` finds the next magic, because the byte at `i` has just been changed
    // and no longer matches.
    for (qsizetype i = garbage.indexOf(magic); i >= 0; i = garbage.indexOf(magic, i)) {
        garbage[i] = 0x13;
    }
}

}  // namespace fuzz
