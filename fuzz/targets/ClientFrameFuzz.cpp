// The query service's frame reader, driven as the service drives it: it takes from the socket no
// more than the reader's room, then every whole frame, until it needs more.
//
// Input: one byte (the frame limit: 0 to 255, or the service's own limit when above), one byte n,
// n bytes of socket read sizes (used in turn), then the client's stream.
// Properties: the reader never holds more than one frame's worth (4 + limit bytes); each frame is
// at most the limit; the frames read are exactly the stream's frames, in order; once a length
// above the limit is seen the reader refuses everything after it.
#include <QByteArray>
#include <QtEndian>

#include "FuzzTarget.h"
#include "clientservice/ClientFrame.h"

using namespace clientservice;

PBXREC_FUZZ_TARGET(client_frame) {
    fuzz::ByteReader r(data, size);
    const uint8_t limitByte = r.U8();
    const std::uint32_t limit = limitByte < 0xF0 ? limitByte : kMaxRequestFrame;
    const std::string sizes = r.Bytes(r.U8() % 16);
    const QByteArray stream = QByteArray::fromStdString(r.Rest());

    TFrameReader reader(limit);
    qsizetype socketAt = 0;  // bytes the service took from the socket
    qsizetype frameAt = 0;   // where the next frame starts in the stream
    size_t turn = 0;
    for (int rounds = 0; rounds < 100000; ++rounds) {
        QByteArray body;
        const TFrameReader::Status st = reader.Next(body);
        PBXREC_FUZZ_CHECK(reader.Buffered() <= 4 + static_cast<qsizetype>(limit),
                          "the frame buffer holds more than its limit");
        if (st == TFrameReader::Status::Frame) {
            PBXREC_FUZZ_CHECK(body.size() <= static_cast<qsizetype>(limit),
                              "a frame above the limit");
            const quint32 announced = qFromBigEndian<quint32>(stream.constData() + frameAt);
            PBXREC_FUZZ_CHECK(announced == static_cast<quint32>(body.size()) &&
                                  stream.mid(frameAt + 4, body.size()) == body,
                              "a frame differs from the stream's");
            frameAt += 4 + body.size();
            continue;
        }
        if (st == TFrameReader::Status::TooLarge) {
            PBXREC_FUZZ_CHECK(qFromBigEndian<quint32>(stream.constData() + frameAt) > limit,
                              "a frame within the limit refused");
            PBXREC_FUZZ_CHECK(reader.Next(body) == TFrameReader::Status::TooLarge,
                              "the reader went on after a frame above the limit");
            return;
        }
        const qsizetype available = stream.size() - socketAt;
        const qsizetype room = reader.Room();
        if (available == 0 || room == 0) break;
        qsizetype n = std::min(available, room);
        if (!sizes.empty())
            n = std::min<qsizetype>(n, 1 + static_cast<uint8_t>(sizes[turn++ % sizes.size()]));
        reader.Append(stream.mid(socketAt, n));
        socketAt += n;
        PBXREC_FUZZ_CHECK(reader.Buffered() <= 4 + static_cast<qsizetype>(limit),
                          "the frame buffer holds more than its limit");
    }
    PBXREC_FUZZ_CHECK(reader.Buffered() == socketAt - frameAt, "bytes lost between the frames");
}
