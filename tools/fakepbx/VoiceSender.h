// The simulated exchange's voice stream: A-law datagrams of known content per channel, sent over
// UDP from a loopback address at real-time pace or faster.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fakepbx {

// Byte `index` of channel `ch`'s audio stream: a fixed function, so that a test can rebuild what
// any WAV file must hold from the channel and the stream offsets alone.
uint8_t VoiceByte(int ch, uint64_t index);
std::vector<uint8_t> VoiceBytes(int ch, uint64_t from, size_t n);

// One voice datagram: 24 reserved bytes (zero), the channel as 16-bit signed little-endian,
// 2 reserved bytes, then the audio.
std::vector<uint8_t> VoiceDatagram(int ch, const uint8_t* audio, size_t n);

// Sends voice datagrams from one local address to one or more local UDP ports. One thread.
class VoiceSender {
  public:
    VoiceSender() = default;
    ~VoiceSender();
    VoiceSender(const VoiceSender&) = delete;
    VoiceSender& operator=(const VoiceSender&) = delete;

    // Binds the sending socket to `from` (another 127.x.y.z plays a foreign host). False, with
    // `error` set, when that fails.
    bool Open(const char* from = "127.0.0.1", std::string* error = nullptr);
    // Every datagram goes to each target, 127.0.0.1:port.
    void AddTarget(uint16_t port);

    // Sends the next `n` bytes of channel `ch`'s stream as one datagram.
    bool SendNext(int ch, size_t n);
    // Sends any bytes as one datagram (malformed and over-long cases).
    bool SendRaw(const void* data, size_t n);
    // Bytes of channel `ch`'s stream sent so far (0..512).
    uint64_t Offset(int ch) const { return offsets_[static_cast<size_t>(ch)]; }

    // Streams every channel of `channels` at real-time pace times `speed`: every `packetMs`
    // milliseconds (of the sped-up clock) each channel gets one datagram of packetMs x 8 bytes of
    // audio. Ends after `durationMs` of stream time (a late sender catches up, so every channel
    // gets exactly durationMs x 8 bytes) or when `stop` turns true. Returns the datagrams sent.
    uint64_t Stream(const std::vector<int>& channels, int64_t durationMs, int packetMs = 20,
                    double speed = 1.0, const std::atomic<bool>* stop = nullptr);

    uint64_t SendErrors() const { return sendErrors_; }

  private:
    bool SendBatch(const std::vector<std::vector<uint8_t>>& datagrams);

    int fd_ = -1;
    std::vector<uint16_t> targets_;
    std::vector<uint64_t> offsets_ = std::vector<uint64_t>(513, 0);
    uint64_t sendErrors_ = 0;
};

}  // namespace fakepbx
