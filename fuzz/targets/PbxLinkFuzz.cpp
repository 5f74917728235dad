// The recording link's receive path: the exchange's byte stream, cut into chunks of any size, goes
// through message reassembly into the recording-control processing.
//
// Input: one byte n, then n bytes of chunk sizes (used in turn), then the stream.
//  1. The stream as it is, in those chunks, through the link's reader and the processing: no crash,
//     no sanitizer report, no channel left recording after the link drops.
//  2. The stream read as a script of whole messages (recording control, heartbeat, login reply,
//     any type; any length the exchange may send) and runs of garbage between them: every message
//     comes out of reassembly whole and in order, whatever the chunking, and the processing behind
//     it only ever records into a file directly inside a day folder of the voice-file root.
//  3. The same chunks read as the link's reader reads the socket (message by message, each read
//     stamped with the last chunk it took bytes from): the same messages, each with the time of
//     the chunk that holds its last byte.
#include <QDir>
#include <QRegularExpression>
#include <vector>

#include "FuzzSupport.h"
#include "FuzzTarget.h"
#include "common/PbxStream.h"
#include "pbx/MsgReassembler.h"
#include "pbx/PbxWire.h"
#include "platform/Clock.h"
#include "recording/ArrivalClock.h"
#include "recording/LinkSocket.h"
#include "recording/ProcessRecordMsg.h"
#include "recording/RecordingFakes.h"

using namespace platform;
using namespace recording;

namespace {

using fuzz::BreakMagics;
using fuzz::Chunks;
using fuzz::CutIntoChunks;

// Clocks that stand still and are never set: a wall stamp w is the ordering time w - kOffset.
class StillClocks final : public IClockSource {
  public:
    static constexpr int64_t kMono = int64_t{1} << 40;
    static constexpr int64_t kOffset = int64_t{1} << 50;
    int64_t WallNs() override { return kMono + kOffset; }
    int64_t MonotonicNs() override { return kMono; }
    bool WallClockWasSet() override { return false; }
};

// The link's reader over `chunks` as the kernel's segments: chunk i arrived at ordering time
// kMono - (count - i). Returns the messages it cut with their times.
std::vector<TLinkItem> ReadAsTheLink(const Chunks& chunks) {
    NullLogSink log;
    TArrivalClock clock(log, std::make_unique<StillClocks>());
    const auto count = static_cast<int64_t>(chunks.size());
    size_t chunk = 0;
    qsizetype offset = 0;
    const TLinkMessageReader::ReadFn read = [&](char* buf, size_t max, int64_t* wallNs) {
        size_t n = 0;
        while (n < max && chunk < chunks.size()) {
            const QByteArrayView c = chunks[chunk];
            const auto take =
                std::min<qsizetype>(static_cast<qsizetype>(max - n), c.size() - offset);
            std::memcpy(buf + n, c.data() + offset, static_cast<size_t>(take));
            n += static_cast<size_t>(take);
            offset += take;
            *wallNs =
                StillClocks::kMono + StillClocks::kOffset - (count - static_cast<int64_t>(chunk));
            if (offset == c.size()) {
                ++chunk;
                offset = 0;
            }
        }
        if (n == 0) {
            errno = EAGAIN;
            return ssize_t{-1};
        }
        return static_cast<ssize_t>(n);
    };
    TLinkMessageReader reader;
    std::vector<TLinkItem> items;
    const TLinkMessageReader::Result r = reader.ReadAvailable(read, clock, &items);
    PBXREC_FUZZ_CHECK(r == TLinkMessageReader::Result::WouldBlock, "the reader stopped early");
    PBXREC_FUZZ_CHECK(chunk == chunks.size(), "the reader left bytes unread");
    std::erase_if(items, [](const TLinkItem& i) { return i.message.isEmpty(); });
    return items;
}

struct Processing {
    FakeClock clock{QDateTime(QDate(2026, 3, 14), QTime(10, 20, 30))};
    NullLogSink log;
    FakeVoiceRecorder voice;
    FakeRecordSink records;
    FakeLinkControl link;
    QString root = fuzz::ScratchDir() + QStringLiteral("/voiceFile");
    TProcessRecordMsg proc{Params(), clock, log, voice, records};

    Processing() { proc.SetLinkControl(&link); }
    TRecordCtrlParams Params() const {
        TRecordCtrlParams p;
        p.voiceFileRoot = root;
        return p;
    }
    // The chunks as the recording link takes them: its reader cuts the messages, the processing
    // takes each one.
    void Run(const Chunks& chunks) {
        for (const TLinkItem& item : ReadAsTheLink(chunks))
            proc.ProcessMessage(item.message, item.arrivalNs);
        proc.StopAllRecordings();
        for (int ch = 0; ch < TProcessRecordMsg::kChannels; ++ch) {
            PBXREC_FUZZ_CHECK(!proc.Channel(ch).Recording, "a channel records after the link drop");
        }
        PBXREC_FUZZ_CHECK(voice.begins.size() == voice.finishes.size(),
                          "a begun recording was never finished");
        static const QRegularExpression kDayFolder(QStringLiteral("^\\d{8}$"));
        for (const auto& b : voice.begins) {
            const QString rel = b.path.mid(root.size() + 1);
            const QStringList parts = rel.split(QLatin1Char('/'));
            PBXREC_FUZZ_CHECK(b.path.startsWith(root + QLatin1Char('/')) && parts.size() == 2 &&
                                  kDayFolder.match(parts[0]).hasMatch() && parts[1] != "." &&
                                  parts[1] != ".." && !parts[1].isEmpty(),
                              "a voice file outside its day folder");
        }
    }
};

struct Script {
    QByteArray stream;
    std::vector<QByteArray> messages;
    std::vector<qsizetype> ends;  // the stream offset after each message
};

Script ReadScript(const std::string& text) {
    constexpr qsizetype kMaxStream = 256 * 1024;
    fuzz::ByteReader r(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    Script s;
    QByteArray garbage;
    while (!r.Empty() && s.stream.size() < kMaxStream) {
        const uint8_t op = r.U8();
        if (op % 4 == 3) {
            garbage.append(QByteArray::fromStdString(r.Bytes(r.U8() % 40)));
            continue;
        }
        BreakMagics(garbage);
        s.stream.append(garbage);
        garbage.clear();
        int16_t type = static_cast<int16_t>(pbx::MsgType::RecordControl);
        int len = pbx::kRecordControlMsgSize;
        std::string body;
        switch (op % 4) {
            case 0: {  // recording control on one of a few channels, so that calls meet
                static const uint16_t kSubtypes[] = {9, 7, 8, 16};
                const uint8_t pick = r.U8();
                const uint16_t sub = kSubtypes[pick % 4];
                const int16_t ch = (pick & 0x80) ? static_cast<int16_t>(r.U16()) : (pick >> 2) % 6;
                // subtype at 12, channel at 16 (the prefix, direction and texts follow)
                body = std::string{
                    static_cast<char>(sub & 0xFF), static_cast<char>(sub >> 8),        0, 0,
                    static_cast<char>(ch & 0xFF),  static_cast<char>((ch >> 8) & 0xFF)};
                body += r.Bytes(pbx::kRecordControlMsgSize - pbx::kMsgHeadSize - 6);
                if (pick & 0x40) len = pbx::kMsgHeadSize + 6 + (r.U8() % 120);  // short or long
                break;
            }
            case 1: {  // heartbeat or login reply
                const uint8_t pick = r.U8();
                type =
                    static_cast<int16_t>(pick & 1 ? pbx::MsgType::Login : pbx::MsgType::Heartbeat);
                len = pbx::kMsgHeadSize + (pick >> 1) % 24;
                body = r.Bytes(static_cast<size_t>(len - pbx::kMsgHeadSize));
                break;
            }
            default: {  // any type, any length the exchange may send
                type = static_cast<int16_t>(r.U16());
                len = pbx::kMsgHeadSize + r.U16() % (pbx::kMaxMsgSize - pbx::kMsgHeadSize + 1);
                body = r.Bytes(static_cast<size_t>(r.U8()));
                break;
            }
        }
        const QByteArray msg = fuzz::FramedMessage(type, static_cast<int16_t>(r.U8()), len, body);
        s.stream.append(msg);
        s.messages.push_back(msg);
        s.ends.push_back(s.stream.size());
    }
    BreakMagics(garbage);
    s.stream.append(garbage);
    return s;
}

}  // namespace

PBXREC_FUZZ_TARGET(pbx_link) {
    fuzz::ByteReader r(data, size);
    const std::string sizes = r.Bytes(r.U8() % 16);
    const std::string rest = r.Rest();
    const QByteArray stream = QByteArray::fromStdString(rest);

    {
        Processing raw;
        raw.Run(CutIntoChunks(stream, sizes));
    }

    const Script script = ReadScript(rest);
    const Chunks chunks = CutIntoChunks(script.stream, sizes);
    pbx::TMsgReassembler reassembler;
    std::vector<QByteArray> out;
    for (QByteArrayView c : chunks) {
        for (QByteArray& m : reassembler.Feed(c).messages) out.push_back(std::move(m));
    }
    PBXREC_FUZZ_CHECK(out.size() == script.messages.size(), "a message was lost or invented");
    for (size_t i = 0; i < out.size(); ++i) {
        PBXREC_FUZZ_CHECK(out[i] == script.messages[i],
                          "a message came out changed or out of order");
    }
    PBXREC_FUZZ_CHECK(reassembler.CarryLen() <= 3, "bytes held back after the last whole message");

    Processing framed;
    framed.Run(chunks);

    const std::vector<TLinkItem> read = ReadAsTheLink(chunks);
    PBXREC_FUZZ_CHECK(read.size() == script.messages.size(),
                      "the link's reader lost or invented a message");
    size_t holder = 0;  // the chunk that holds the message's last byte
    qsizetype chunkEnd = chunks.empty() ? 0 : chunks[0].size();
    for (size_t i = 0; i < read.size(); ++i) {
        PBXREC_FUZZ_CHECK(read[i].message == script.messages[i],
                          "the link's reader changed or reordered a message");
        while (chunkEnd < script.ends[i]) chunkEnd += chunks[++holder].size();
        PBXREC_FUZZ_CHECK(
            read[i].arrivalNs == StillClocks::kMono - static_cast<int64_t>(chunks.size() - holder),
            "a message has not the time of the chunk that completed it");
    }
}
