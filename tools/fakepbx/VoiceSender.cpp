// The simulated exchange's voice stream over UDP.
#include "fakepbx/VoiceSender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fakepbx {

uint8_t VoiceByte(int ch, uint64_t index) {
    // Mixes channel and position so that a byte out of order or from another channel shows.
    uint64_t x =
        index * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(ch + 1) * 0xBF58476D1CE4E5B9ull;
    // Folds the high bits into the low ones, and the result byte is bits 17 to 24 of the mixed
    // value. Adding 1 to the channel keeps channel 0's term nonzero.
    x ^= x >> 29;
    return static_cast<uint8_t>(x >> 17);
}

std::vector<uint8_t> VoiceBytes(int ch, uint64_t from, size_t n) {
    std::vector<uint8_t> v(n);
    // Byte i is VoiceByte(ch, from + i), so the bytes depend only on their stream position, not on
    // how the stream was cut into datagrams.
    for (size_t i = 0; i < n; ++i) v[i] = VoiceByte(ch, from + i);
    return v;
}

std::vector<uint8_t> VoiceDatagram(int ch, const uint8_t* audio, size_t n) {
    std::vector<uint8_t> d(28 + n, 0);
    // The channel passes through int16, so a negative channel keeps its two's-complement bits: 300
    // gives bytes 0x2C, 0x01 and -1 gives 0xFF, 0xFF.
    const auto c = static_cast<uint16_t>(static_cast<int16_t>(ch));
    d[24] = static_cast<uint8_t>(c & 0xFF);
    d[25] = static_cast<uint8_t>(c >> 8);
    if (n > 0) std::memcpy(d.data() + 28, audio, n);
    return d;
}

VoiceSender::~VoiceSender() {
    if (fd_ >= 0) ::close(fd_);
}

bool VoiceSender::Open(const char* from, std::string* error) {
    // The address is left with port 0, so bind picks a free port; SOCK_CLOEXEC keeps the socket
    // out of child processes.
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (fd_ < 0 || ::inet_pton(AF_INET, from, &a.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (error) *error = std::string("voice sender bind ") + from + ": " + std::strerror(errno);
        return false;
    }
    int buf = 4 * 1024 * 1024;
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    return true;
}

void VoiceSender::AddTarget(uint16_t port) { targets_.push_back(port); }

bool VoiceSender::SendRaw(const void* data, size_t n) {
    std::vector<std::vector<uint8_t>> one(1);
    one[0].assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
    return SendBatch(one);
}

bool VoiceSender::SendNext(int ch, size_t n) {
    // The channel's offset advances before the send, so a failed send still counts those bytes as
    // sent.
    const auto audio = VoiceBytes(ch, offsets_[static_cast<size_t>(ch)], n);
    offsets_[static_cast<size_t>(ch)] += n;
    std::vector<std::vector<uint8_t>> one{VoiceDatagram(ch, audio.data(), n)};
    return SendBatch(one);
}

bool VoiceSender::SendBatch(const std::vector<std::vector<uint8_t>>& datagrams) {
    bool ok = true;
    // Each target gets the whole batch in turn; a failure on one target does not stop the others,
    // but it makes the result false.
    for (uint16_t port : targets_) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::vector<mmsghdr> msgs(datagrams.size());
        std::vector<iovec> iovs(datagrams.size());
        for (size_t i = 0; i < datagrams.size(); ++i) {
            iovs[i].iov_base = const_cast<uint8_t*>(datagrams[i].data());
            iovs[i].iov_len = datagrams[i].size();
            std::memset(&msgs[i], 0, sizeof msgs[i]);
            msgs[i].msg_hdr.msg_iov = &iovs[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
            msgs[i].msg_hdr.msg_name = &to;
            msgs[i].msg_hdr.msg_namelen = sizeof to;
        }
        size_t done = 0;
        // sendmmsg may send fewer datagrams than asked, so the loop resumes from the first unsent
        // one.
        while (done < msgs.size()) {
            const int n =
                ::sendmmsg(fd_, msgs.data() + done, static_cast<unsigned>(msgs.size() - done), 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == ENOBUFS ||
                    errno == EAGAIN) {  // the socket's queue is full: wait a moment
                    const timespec pause{0, 200000};
                    ::nanosleep(&pause, nullptr);
                    continue;
                }
                // Any other error abandons the rest of this target's batch and is counted once per
                // target, not once per datagram.
                ++sendErrors_;
                ok = false;
                break;
            }
            done += static_cast<size_t>(n);
        }
    }
    return ok;
}

uint64_t VoiceSender::Stream(const std::vector<int>& channels, int64_t durationMs, int packetMs,
                             double speed, const std::atomic<bool>* stop) {
    // At 8 bytes per millisecond, a 20 ms packet carries 160 bytes, and durationMs 1010 gives 50
    // ticks, the remainder dropped.
    const size_t perPacket = static_cast<size_t>(packetMs) * 8;
    const int64_t ticks = durationMs / packetMs;
    const int64_t tickNs = static_cast<int64_t>(packetMs * 1e6 / speed);
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    const int64_t startNs = start.tv_sec * 1000000000ll + start.tv_nsec;
    uint64_t sent = 0;
    std::vector<std::vector<uint8_t>> batch;
    batch.reserve(channels.size());
    for (int64_t t = 0; t < ticks; ++t) {
        if (stop && stop->load(std::memory_order_relaxed)) break;
        // Deadlines are absolute from the start, so a late tick fires at once and the sender
        // catches up instead of drifting; a sleep cut by a signal is resumed.
        const int64_t due = startNs + t * tickNs;
        const timespec at{static_cast<time_t>(due / 1000000000ll),
                          static_cast<long>(due % 1000000000ll)};
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
        batch.clear();
        for (int ch : channels) {
            auto& off = offsets_[static_cast<size_t>(ch)];
            const auto audio = VoiceBytes(ch, off, perPacket);
            off += perPacket;
            batch.push_back(VoiceDatagram(ch, audio.data(), perPacket));
        }
        // Send failures show only in sendErrors_; the return counts every datagram built.
        SendBatch(batch);
        sent += batch.size();
    }
    return sent;
}

}  // namespace fakepbx
