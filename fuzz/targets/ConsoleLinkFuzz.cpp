// The console link's receive path: the exchange's byte stream, cut into chunks of any size, goes
// through reassembly into the console dispatcher and every handler behind it (own phone state,
// call log, port manager replies and events).
//
// Input: one byte n, then n bytes of chunk sizes (used in turn), then the stream.
//  1. The stream as it is, in those chunks, before the console has logged in.
//  2. The stream read as a script of whole console messages (each message type the exchange sends
//     the console, any length up to the console's limit), after a login: no crash, no sanitizer
//     report, no hang.
#include "FuzzSupport.h"
#include "FuzzTarget.h"
#include "common/PbxStream.h"
#include "console/ConsoleRig.h"
#include "pbx/PbxWire.h"

namespace {

QByteArray ConsoleScript(fuzz::ByteReader& r) {
    static const int16_t kTypes[] = {1, 16, 17, 19, 21, 22, 24, 32, 34, 35, 36};
    QByteArray stream;
    while (!r.Empty() && stream.size() < 256 * 1024) {
        const uint8_t pick = r.U8();
        const int16_t type = pick < 11 * 20 ? kTypes[pick % 11] : static_cast<int16_t>(r.U16());
        const uint8_t lenPick = r.U8();
        const int len = lenPick < 0xF0 ? pbx::kMsgHeadSize + lenPick
                                       : pbx::kMsgHeadSize +
                                             r.U16() % (pbx::kMaxMsgSize - pbx::kMsgHeadSize + 1);
        const std::string body =
            r.Bytes(std::min<size_t>(r.U8(), static_cast<size_t>(len - pbx::kMsgHeadSize)));
        stream.append(fuzz::FramedMessage(type, 9, len, body));
    }
    return stream;
}

}  // namespace

PBXREC_FUZZ_TARGET(console_link) {
    fuzz::EnsureCoreApp();
    fuzz::ByteReader r(data, size);
    const std::string sizes = r.Bytes(r.U8() % 16);
    const std::string rest = r.Rest();
    const QByteArray stream = QByteArray::fromStdString(rest);
    {
        console::test::ConsoleRig rig;
        for (QByteArrayView c : fuzz::CutIntoChunks(stream, sizes)) rig.dispatcher.Reassemble(c);
    }
    fuzz::ByteReader script(reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
    const QByteArray messages = ConsoleScript(script);
    console::test::ConsoleRig rig;
    rig.LogIn();
    for (QByteArrayView c : fuzz::CutIntoChunks(messages, sizes)) rig.dispatcher.Reassemble(c);
}
