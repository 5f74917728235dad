// Framing of the client query protocol: a 4-byte big-endian length, then one UTF-8 JSON object.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <cstdint>

namespace clientservice {

// Largest frame a client may send (the JSON body, without the 4 length bytes).
inline constexpr std::uint32_t kMaxRequestFrame = 64 * 1024;
// Largest frame the server sends; a bigger reply becomes an error frame.
inline constexpr std::uint32_t kMaxReplyFrame = 16 * 1024 * 1024;

// The 4 length bytes followed by the compact JSON text of `object`.
QByteArray EncodeFrame(const QJsonObject& object);

// Cuts frames out of a byte stream. Pure: no socket inside, so it is tested with raw bytes.
class TFrameReader {
  public:
    enum class Status {
        NeedMore,  // no complete frame buffered yet
        Frame,     // `body` holds the next frame's JSON text
        TooLarge,  // the announced length is above the limit; the stream cannot be trusted further
    };

    explicit TFrameReader(std::uint32_t maxFrame) : maxFrame_(maxFrame) {}

    void Append(const QByteArray& bytes) { buffer_.append(bytes); }
    // Takes the next complete frame out of the buffer. After TooLarge the reader stays there.
    Status Next(QByteArray& body);
    // Bytes buffered and not yet taken as frames.
    qsizetype Buffered() const { return buffer_.size(); }
    // Most bytes a sender may have outstanding in one frame (length field included): a caller
    // that reads no more than this beyond the buffer never holds more than one frame's worth.
    qsizetype Room() const;

  private:
    const std::uint32_t maxFrame_;
    QByteArray buffer_;
    bool broken_ = false;
};

}  // namespace clientservice
