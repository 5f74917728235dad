// The UDP voice receiver: the datagram rules, the socket and its thread.
#include "recording/UdpVoiceReceiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/LogSink.h"
#include "recording/VoiceRing.h"

namespace {

void Bump(std::atomic<uint64_t>& counter, uint64_t by) {
    // One writer (the receiver thread): a plain load and store is enough and costs no lock.
    counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

}  // namespace

VoiceVerdict ClassifyVoiceDatagram(bool fromPbx, const uint8_t* data, int size, bool acceptVoice,
                                   int maxChannel, int* channel) {
    if (!fromPbx) return VoiceVerdict::Foreign;
    if (size >= kVoiceMaxDatagram) return VoiceVerdict::TooLong;
    if (size == kVoiceIgnoredSize) return VoiceVerdict::Ignored48;
    if (size < kVoiceHeaderBytes) return VoiceVerdict::TooShort;
    const int ch = static_cast<int16_t>(static_cast<uint16_t>(data[kVoiceChannelOffset]) |
                                        static_cast<uint16_t>(data[kVoiceChannelOffset + 1]) << 8);
    if (channel) *channel = ch;
    if (!acceptVoice) return VoiceVerdict::NotAccepted;
    if (ch < 0 || ch > maxChannel) return VoiceVerdict::BadChannel;
    return VoiceVerdict::Audio;
}

QString VoiceHexLine(const uint8_t* data, int size) {
    static const char kDigits[] = "0123456789ABCDEF";
    QString line = QStringLiteral("Len:[%1]-> ").arg(size);
    line.reserve(line.size() + size * 3);
    for (int i = 0; i < size; ++i) {
        if (data[i] >= 16) line += QLatin1Char(kDigits[data[i] >> 4]);
        line += QLatin1Char(kDigits[data[i] & 15]);
        line += QLatin1Char(' ');
    }
    return line;
}

std::optional<uint32_t> ParsePbxAddress(const QString& text) {
    const QString t = text.trimmed();
    const QStringList parts = t.split(QLatin1Char('.'));
    if (parts.size() == 4 && !t.contains(QLatin1Char(':'))) {
        uint32_t host = 0;
        for (const QString& p : parts) {
            if (p.isEmpty() || p.size() > 3) return std::nullopt;
            bool ok = false;
            const uint v = p.toUInt(&ok, 10);
            if (!ok || v > 255) return std::nullopt;
            for (QChar c : p)
                if (!c.isDigit()) return std::nullopt;
            host = host << 8 | v;
        }
        return htonl(host);
    }
    // Otherwise only an IPv6 text of an IPv4 address; QHostAddress alone would also take
    // shorthand forms such as "1.2.3".
    QHostAddress a;
    if (!t.contains(QLatin1Char(':')) || !a.setAddress(t)) return std::nullopt;
    bool isV4 = false;
    const quint32 v4 = a.toIPv4Address(&isV4);  // also unwraps ::ffff:a.b.c.d
    if (!isV4) return std::nullopt;
    return htonl(v4);
}

TUdpVoiceReceiver::TUdpVoiceReceiver(TVoiceRings& rings, const std::atomic<bool>& acceptVoice,
                                     ILogSink& log, const std::atomic<bool>* recordingFlags)
    : rings_(rings), acceptVoice_(acceptVoice), log_(log), recordingFlags_(recordingFlags) {}

TUdpVoiceReceiver::~TUdpVoiceReceiver() { Stop(); }

bool TUdpVoiceReceiver::SetPbxAddress(const QString& hostIp) {
    const std::optional<uint32_t> a = ParsePbxAddress(hostIp);
    pbxAddr_.store(a.value_or(0), std::memory_order_relaxed);
    pbxValid_.store(a.has_value(), std::memory_order_release);
    if (!a) log_.DebugLog(QStringLiteral("UDP-> PBX address \"%1\" is not an IPv4 address").arg(hostIp));
    return a.has_value();
}

TUdpVoiceReceiver::Counters TUdpVoiceReceiver::Stats() const {
    Counters c;
    c.datagrams = datagrams_.load(std::memory_order_relaxed);
    c.audioBytes = audioBytes_.load(std::memory_order_relaxed);
    c.lostBytes = lostBytes_.load(std::memory_order_relaxed);
    return c;
}

void TUdpVoiceReceiver::HandleDatagram(uint32_t senderAddr, const uint8_t* data, int size) {
    const bool fromPbx = pbxValid_.load(std::memory_order_acquire) &&
                         senderAddr == pbxAddr_.load(std::memory_order_relaxed);
    if (!fromPbx) return;
    Bump(datagrams_, 1);
    log_.DebugLog(QStringLiteral("UDP-> len:%1").arg(size));
    int ch = -1;
    const VoiceVerdict v = ClassifyVoiceDatagram(true, data, size,
                                                 acceptVoice_.load(std::memory_order_acquire),
                                                 rings_.Count() - 1, &ch);
    switch (v) {
        case VoiceVerdict::TooLong:
            log_.DebugLog(QStringLiteral("UDP->警告:UDP数据超长!"));
            return;
        case VoiceVerdict::Foreign:
        case VoiceVerdict::Ignored48:
        case VoiceVerdict::TooShort:
            return;
        case VoiceVerdict::NotAccepted:
        case VoiceVerdict::BadChannel:
        case VoiceVerdict::Audio:
            break;
    }
    if (hexLog_.load(std::memory_order_relaxed)) {
        std::lock_guard lk(hexMutex_);
        if (hexSink_) {
            hexSink_->HexLine(QStringLiteral("---"));
            hexSink_->HexLine(VoiceHexLine(data, size));
        }
    }
    if (v != VoiceVerdict::Audio) return;
    log_.DebugLog(QStringLiteral("UDP-> len:%1 CH:%2").arg(size).arg(ch));
    push2WavBuffer(ch, data + kVoiceHeaderBytes, size - kVoiceHeaderBytes);
}

void TUdpVoiceReceiver::push2WavBuffer(int ch, const uint8_t* data, int n) {
    if (ch < 0 || ch >= rings_.Count()) return;
    log_.DebugLog(QStringLiteral("push2WavBuffer->vChID:%1 vLength:%2").arg(ch).arg(n));
    if (rings_[ch].Push(data, n)) {
        Bump(audioBytes_, static_cast<uint64_t>(n));
        return;
    }
    // The ring is full. On a channel that is not recording nobody waits for this audio (a start
    // discards it anyway); on a recording channel it is lost, which the log must show.
    if (recordingFlags_ && recordingFlags_[ch].load(std::memory_order_acquire)) {
        Bump(lostBytes_, static_cast<uint64_t>(n));
        if (overruns_++ % 1000 == 0)
            log_.DebugLog(QStringLiteral("CH:%1 voice ring full: %2 bytes of audio dropped (%3 times)")
                              .arg(ch)
                              .arg(n)
                              .arg(overruns_));
    }
}

void TUdpVoiceReceiver::QueueTestAudio(int ch, QByteArray audio) {
    if (!thread_.joinable()) {  // no producer thread: the main thread may append itself
        push2WavBuffer(ch, reinterpret_cast<const uint8_t*>(audio.constData()),
                       static_cast<int>(audio.size()));
        return;
    }
    std::lock_guard lk(testMutex_);
    testAudio_.emplace_back(ch, std::move(audio));
    testQueued_.store(true, std::memory_order_release);
}

void TUdpVoiceReceiver::PushTestAudio() {
    std::vector<std::pair<int, QByteArray>> queued;
    {
        std::lock_guard lk(testMutex_);
        queued.swap(testAudio_);
        testQueued_.store(false, std::memory_order_relaxed);
    }
    for (const auto& [ch, audio] : queued)
        push2WavBuffer(ch, reinterpret_cast<const uint8_t*>(audio.constData()),
                       static_cast<int>(audio.size()));
}

UdpStartResult TUdpVoiceReceiver::Start(const UdpVoiceConfig& config) {
    if (thread_.joinable()) return started_;
    UdpStartResult r;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        r.error = QStringLiteral("socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return r;
    }
    int buf = config.receiveBufferBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);  // best effort
    timeval tv{};
    tv.tv_sec = config.stopPollMs / 1000;
    tv.tv_usec = (config.stopPollMs % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(config.port);
    addr.sin_addr.s_addr = config.bindAddress;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        r.error = QStringLiteral("bind UDP port %1: %2")
                      .arg(config.port)
                      .arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return r;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    socklen_t blen = sizeof buf;
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, &blen);
    r.ok = true;
    r.port = ntohs(addr.sin_port);
    r.bufferBytes = buf;
    fd_ = fd;
    stopPollMs_ = config.stopPollMs;
    stop_.store(false);
    started_ = r;
    thread_ = std::thread([this, fd] { ThreadBody(fd); });
    return r;
}

void TUdpVoiceReceiver::Stop() {
    if (!thread_.joinable()) return;
    stop_.store(true, std::memory_order_release);
    thread_.join();  // the thread wakes within stopPollMs (the socket's receive time-out)
    ::close(fd_);
    fd_ = -1;
    started_ = {};
}

void TUdpVoiceReceiver::ThreadBody(int fd) {
    pthread_setname_np(pthread_self(), "udp_voice_recv");
    constexpr int kBatch = 64;
    std::vector<uint8_t> buffers(static_cast<size_t>(kBatch) * kVoiceMaxDatagram);
    mmsghdr msgs[kBatch];
    iovec iovs[kBatch];
    sockaddr_in from[kBatch];
    while (!stop_.load(std::memory_order_acquire)) {
        if (testQueued_.load(std::memory_order_acquire)) PushTestAudio();
        for (int i = 0; i < kBatch; ++i) {
            iovs[i].iov_base = buffers.data() + static_cast<size_t>(i) * kVoiceMaxDatagram;
            iovs[i].iov_len = kVoiceMaxDatagram;
            std::memset(&msgs[i], 0, sizeof msgs[i]);
            msgs[i].msg_hdr.msg_iov = &iovs[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
            msgs[i].msg_hdr.msg_name = &from[i];
            msgs[i].msg_hdr.msg_namelen = sizeof from[i];
        }
        // Waits for one datagram (or the time-out), then takes whatever else is already queued.
        // MSG_TRUNC makes msg_len the datagram's real size, so over-long ones are recognised.
        const int n = ::recvmmsg(fd, msgs, kBatch, MSG_WAITFORONE | MSG_TRUNC, nullptr);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            log_.DebugLog(QStringLiteral("UDP-> receive failed: %1")
                              .arg(QString::fromLocal8Bit(std::strerror(errno))));
            continue;
        }
        for (int i = 0; i < n; ++i) {
            if (from[i].sin_family != AF_INET) continue;
            HandleDatagram(from[i].sin_addr.s_addr,
                           static_cast<const uint8_t*>(iovs[i].iov_base),
                           static_cast<int>(msgs[i].msg_len));
        }
    }
}
