// Frames of the client query protocol: length prefix, size limit, JSON body.
#include "clientservice/ClientFrame.h"

#include <QJsonDocument>
#include <QtEndian>

namespace clientservice {

// The body's byte count goes big-endian into the first 4 bytes: a 300-byte body gets 00 00 01 2C
// in front of it. No limit is checked here; RunSearch compares the finished frame with its reply
// limit afterwards.
QByteArray EncodeFrame(const QJsonObject& object) {
    const QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    QByteArray frame(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(body.size()), frame.data());
    frame.append(body);
    return frame;
}

// The length is judged as soon as its 4 bytes are in, so an oversized frame is refused before its
// body is buffered; the cleared buffer and broken_ make every later call answer TooLarge.
TFrameReader::Status TFrameReader::Next(QByteArray& body) {
    if (broken_) return Status::TooLarge;
    if (buffer_.size() < 4) return Status::NeedMore;
    const quint32 length = qFromBigEndian<quint32>(buffer_.constData());
    if (length > maxFrame_) {
        broken_ = true;
        buffer_.clear();
        return Status::TooLarge;
    }
    // Summed in 64 bits, so 4 + length cannot wrap even for a length near the 32-bit top.
    if (static_cast<quint64>(buffer_.size()) < 4ull + length) return Status::NeedMore;
    body = buffer_.mid(4, length);
    buffer_.remove(0, 4 + length);
    return Status::Frame;
}

// With maxFrame_ 65536, whole is 65540; holding 100 bytes leaves 65440 of room, and 0 once a whole
// frame's worth is held.
qsizetype TFrameReader::Room() const {
    const qsizetype whole = 4 + static_cast<qsizetype>(maxFrame_);
    return buffer_.size() >= whole ? 0 : whole - buffer_.size();
}

}  // namespace clientservice
