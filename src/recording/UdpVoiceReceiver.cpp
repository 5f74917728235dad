// The UDP voice receiver: the datagram rules, the socket and its thread.
#include "recording/UdpVoiceReceiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "platform/LogSink.h"
#include "recording/Channels.h"
#include "recording/VoiceRing.h"

namespace recording {

namespace {

void Bump(std::atomic<uint64_t>& counter, uint64_t by) {
    // One writer (the receiver thread): a plain load and store is enough and costs no lock.
    counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

}  // namespace

// The checks run in a fixed order, so a 48-byte datagram is Ignored48 although it is long enough
// for a header, and a datagram of 2,048 bytes or more is TooLong before its size is looked at
// further. The channel is read before the accept flag is checked, so a NotAccepted verdict still
// reports which channel the audio was for.
VoiceVerdict ClassifyVoiceDatagram(bool fromPbx, const uint8_t* data, int size, bool acceptVoice,
                                   int maxChannel, int* channel) {
    if (!fromPbx) return VoiceVerdict::Foreign;
    if (size >= kVoiceMaxDatagram) return VoiceVerdict::TooLong;
    if (size == kVoiceIgnoredSize) return VoiceVerdict::Ignored48;
    if (size < kVoiceHeaderBytes) return VoiceVerdict::TooShort;
    // The two channel bytes are joined little-endian and then read as signed: bytes 05 00 give
    // channel 5, while FF FF give -1, which is refused as BadChannel.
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
        // A byte of 16 or more gets its high digit; a smaller byte gets only its low digit, so
        // 0x0A prints as "A " and 0xA0 as "A0 ".
        if (data[i] >= 16) line += QLatin1Char(kDigits[data[i] >> 4]);
        line += QLatin1Char(kDigits[data[i] & 15]);
        line += QLatin1Char(' ');
    }
    return line;
}

std::optional<uint32_t> ParsePbxAddress(const QString& text) {
    const QString t = text.trimmed();
    const QStringList parts = t.split(QLatin1Char('.'));
    // Four dot-separated parts with no colon are read as dotted decimal; any other text is tried
    // as an IPv6 form below.
    if (parts.size() == 4 && !t.contains(QLatin1Char(':'))) {
        uint32_t host = 0;
        for (const QString& p : parts) {
            // Each part must have one to three characters. Leading zeros are read as decimal, so
            // "010" is 10.
            if (p.isEmpty() || p.size() > 3) return std::nullopt;
            bool ok = false;
            const uint v = p.toUInt(&ok, 10);
            if (!ok || v > 255) return std::nullopt;
            // The digit check refuses text that toUInt would still accept, such as a sign.
            for (QChar c : p)
                if (!c.isDigit()) return std::nullopt;
            host = host << 8 | v;
        }
        return htonl(host);
    }
    // Otherwise only an IPv6 text of an IPv4 address; QHostAddress alone would also take
    // shorthand forms such as "1.2.3".
    QHostAddress a;
    // Text that contains a colon but is not a valid address, or text with no colon that failed the
    // four-part form, is refused.
    if (!t.contains(QLatin1Char(':')) || !a.setAddress(t)) return std::nullopt;
    bool isV4 = false;
    const quint32 v4 = a.toIPv4Address(&isV4);  // also unwraps ::ffff:a.b.c.d
    if (!isV4) return std::nullopt;
    return htonl(v4);
}

TUdpVoiceReceiver::TUdpVoiceReceiver(TVoiceRings& rings, const std::atomic<bool>& acceptVoice,
                                     platform::ILogSink& log,
                                     const std::atomic<bool>* recordingFlags,
                                     std::unique_ptr<IClockSource> clockSource)
    : rings_(rings),
      acceptVoice_(acceptVoice),
      log_(log),
      recordingFlags_(recordingFlags),
      clock_(log, std::move(clockSource)),
      counters_(std::make_unique<ChannelCounters[]>(static_cast<size_t>(rings.Count()))) {}

// Stop joins the receiver thread, so the thread never runs on a destroyed receiver.
TUdpVoiceReceiver::~TUdpVoiceReceiver() { Stop(); }

bool TUdpVoiceReceiver::SetPbxAddress(const QString& hostIp) {
    const std::optional<uint32_t> a = ParsePbxAddress(hostIp);
    // The address is stored before the valid flag, which is stored with release. HandleArrived
    // loads the flag with acquire, so once it sees the flag it also sees the matching address. A
    // text that does not parse leaves the flag false, and from then on every sender counts as
    // foreign.
    pbxAddr_.store(a.value_or(0), std::memory_order_relaxed);
    pbxValid_.store(a.has_value(), std::memory_order_release);
    {
        std::lock_guard lk(foreignMutex_);
        // The text is kept even when it did not parse, so notices can show what was configured.
        pbxText_ = hostIp;
    }
    if (!a)
        log_.DebugLog(
            QStringLiteral("UDP-> PBX address \"%1\" is not an IPv4 address").arg(hostIp));
    return a.has_value();
}

QString TUdpVoiceReceiver::PbxAddressText() const {
    std::lock_guard lk(foreignMutex_);
    return pbxText_;
}

std::vector<TUdpVoiceReceiver::ForeignSender> TUdpVoiceReceiver::ForeignSenders() const {
    std::lock_guard lk(foreignMutex_);
    return foreign_;
}

void TUdpVoiceReceiver::CountForeign(uint32_t senderAddr) {
    // Rare (a misconfigured voice card, another device): a lock per datagram is cheap enough.
    std::lock_guard lk(foreignMutex_);
    // A sender already named is counted under its own entry. After the list is full, any later
    // sender falls through to the last entry.
    for (ForeignSender& f : foreign_) {
        if (f.address == senderAddr) {
            ++f.datagrams;
            return;
        }
    }
    // Named entries stop at kMaxForeign - 1 (63). With 63 entries, the next new sender adds the
    // catch-all entry at address 0 as the 64th, and every later new sender is counted there, so
    // the list never grows past 64.
    if (foreign_.size() + 1 < kMaxForeign) {
        foreign_.push_back({senderAddr, 1});
        return;
    }
    // Too many senders to name each: the rest under address 0.
    if (foreign_.size() + 1 == kMaxForeign) foreign_.push_back({0, 0});
    ++foreign_.back().datagrams;
}

TUdpVoiceReceiver::Counters TUdpVoiceReceiver::ChannelStats(int ch) const {
    Counters c;
    // A channel outside the rings returns all-zero counters instead of indexing past counters_.
    if (ch < 0 || ch >= rings_.Count()) return c;
    const ChannelCounters& k = counters_[static_cast<size_t>(ch)];
    c.datagrams = k.datagrams.load(std::memory_order_relaxed);
    c.audioBytes = k.audioBytes.load(std::memory_order_relaxed);
    c.lostBytes = k.lostBytes.load(std::memory_order_relaxed);
    c.idleBytes = k.idleBytes.load(std::memory_order_relaxed);
    return c;
}

TUdpVoiceReceiver::Counters TUdpVoiceReceiver::Stats() const {
    Counters c;
    for (int ch = 0; ch < rings_.Count(); ++ch) {
        const Counters k = ChannelStats(ch);
        c.datagrams += k.datagrams;
        c.audioBytes += k.audioBytes;
        c.lostBytes += k.lostBytes;
        c.idleBytes += k.idleBytes;
    }
    // Datagrams from the exchange that had no valid channel are kept apart and added only to the
    // total, so the per-channel sums plus this give every datagram from the exchange.
    c.datagrams += otherDatagrams_.load(std::memory_order_relaxed);
    c.tooLong = tooLong_.load(std::memory_order_relaxed);
    return c;
}

void TUdpVoiceReceiver::HandleDatagram(uint32_t senderAddr, const uint8_t* data, int size,
                                       int64_t wallNs) {
    const int64_t readNs = clock_.Look();
    // Without a kernel stamp, the time of this look at the clocks is used as the arrival.
    HandleArrived(senderAddr, data, size, wallNs != 0 ? clock_.FromWall(wallNs, readNs) : readNs);
}

void TUdpVoiceReceiver::HandleArrived(uint32_t senderAddr, const uint8_t* data, int size,
                                      int64_t arrivalNs) {
    const bool fromPbx = pbxValid_.load(std::memory_order_acquire) &&
                         senderAddr == pbxAddr_.load(std::memory_order_relaxed);
    if (!fromPbx) {
        // Never silent: counted per sender and reported (TVoiceLossReport).
        CountForeign(senderAddr);
        return;
    }
    // No log line per datagram: the counters are summarised (TVoiceLossReport).
    int ch = -1;
    // The highest accepted channel is bounded both by the number of rings and by kChannelCount, so
    // a channel that passes classification always has a ring and a counter slot.
    const int maxChannel = std::min(rings_.Count(), kChannelCount) - 1;
    const VoiceVerdict v = ClassifyVoiceDatagram(
        true, data, size, acceptVoice_.load(std::memory_order_acquire), maxChannel, &ch);
    const bool validChannel = ch >= 0 && ch <= maxChannel;
    // TooLong, Ignored48 and TooShort never read a channel, so ch stays -1 and they, like
    // BadChannel, go to otherDatagrams_.
    if (validChannel && v != VoiceVerdict::TooLong)
        Bump(counters_[static_cast<size_t>(ch)].datagrams, 1);
    else
        Bump(otherDatagrams_, 1);
    switch (v) {
        case VoiceVerdict::TooLong: {
            const uint64_t n = tooLong_.load(std::memory_order_relaxed) + 1;
            tooLong_.store(n, std::memory_order_relaxed);
            // Only the first over-long datagram and every thousandth after it are logged, which
            // keeps a flood of them from filling the log.
            if (n == 1 || n % 1000 == 0)
                log_.DebugLog(QStringLiteral("UDP->警告:UDP数据超长! (%1)").arg(n));
            return;
        }
        case VoiceVerdict::Foreign:
        case VoiceVerdict::Ignored48:
        case VoiceVerdict::TooShort:
            return;
        case VoiceVerdict::NotAccepted:
        case VoiceVerdict::BadChannel:
        case VoiceVerdict::Audio:
            break;
    }
    // Only datagrams with a full header are dumped: NotAccepted, BadChannel and Audio. The mutex
    // keeps SetHexSink from swapping the sink while a line is being written.
    if (hexLog_.load(std::memory_order_relaxed)) {
        std::lock_guard lk(hexMutex_);
        if (hexSink_) {
            hexSink_->HexLine(QStringLiteral("---"));
            hexSink_->HexLine(VoiceHexLine(data, size));
        }
    }
    // While the link is down, the audio of a datagram on a valid channel is counted as idle bytes,
    // without its 28-byte header.
    if (v == VoiceVerdict::NotAccepted && validChannel)
        Bump(counters_[static_cast<size_t>(ch)].idleBytes,
             static_cast<uint64_t>(size - kVoiceHeaderBytes));
    if (v != VoiceVerdict::Audio) return;
    push2WavBuffer(ch, data + kVoiceHeaderBytes, size - kVoiceHeaderBytes, arrivalNs);
}

void TUdpVoiceReceiver::push2WavBuffer(int ch, const uint8_t* data, int n, int64_t arrivalNs) {
    if (ch < 0 || ch >= rings_.Count()) return;
    ChannelCounters& k = counters_[static_cast<size_t>(ch)];
    // An arrival of 0 means now on the ordering clock. A false return means the ring had no room
    // for the whole block, and nothing was appended.
    if (rings_[ch].PushArrived(data, n, arrivalNs != 0 ? arrivalNs : clock_.NowNs())) {
        Bump(k.audioBytes, static_cast<uint64_t>(n));
        return;
    }
    // The ring is full. On a channel that is not recording nobody waits for this audio (a start
    // keeps only what arrived after it); on a recording channel it is lost, which the log must
    // show.
    if (recordingFlags_ && recordingFlags_[ch].load(std::memory_order_acquire)) {
        Bump(k.lostBytes, static_cast<uint64_t>(n));
        // The first overrun and every thousandth after it are logged. The count printed is taken
        // after the increment, so it reads 1, 1001, 2001 and so on.
        if (overruns_++ % 1000 == 0)
            log_.DebugLog(
                QStringLiteral("CH:%1 voice ring full: %2 bytes of audio dropped (%3 times)")
                    .arg(ch)
                    .arg(n)
                    .arg(overruns_));
    } else {
        Bump(k.idleBytes, static_cast<uint64_t>(n));
    }
}

bool TUdpVoiceReceiver::WaitPushedUpTo(int64_t arrivalNs, int timeoutMs) const {
    const int fd = runningFd_.load(std::memory_order_acquire);
    // A fd of -1 means no receiver thread is running, so there is nothing to wait for.
    if (fd < 0 || arrivalNs <= 0) return true;  // no thread: whoever pushes has pushed
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // caughtUpNs_ only moves forward once the thread has handled every datagram that arrived
        // before that time.
        if (caughtUpNs_.load(std::memory_order_acquire) >= arrivalNs) return true;
        // Idle throughout an empty-queue look: nothing that arrived is waiting.
        const uint64_t s1 = idleState_.load(std::memory_order_acquire);
        // An odd idleState_ means the thread is in its poll. If the socket queue is empty and
        // idleState_ is unchanged after that check, the thread did not wake in between, so no
        // datagram is waiting to be handled.
        if (s1 % 2 == 1) {
            int queued = 0;
            const bool ok = ::ioctl(fd, FIONREAD, &queued) == 0;
            if (ok && queued == 0 && idleState_.load(std::memory_order_acquire) == s1) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // A busy yield without sleeping; the wait lasts at most timeoutMs.
        std::this_thread::yield();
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
    // The flag lets the receiver thread skip the mutex on every pass when no test audio is queued.
    testQueued_.store(true, std::memory_order_release);
}

void TUdpVoiceReceiver::PushTestAudio() {
    std::vector<std::pair<int, QByteArray>> queued;
    {
        std::lock_guard lk(testMutex_);
        // The queue is swapped out under the lock, and the audio is appended after the lock is
        // released, so QueueTestAudio is never held up by ring appends.
        queued.swap(testAudio_);
        testQueued_.store(false, std::memory_order_relaxed);
    }
    for (const auto& [ch, audio] : queued)
        push2WavBuffer(ch, reinterpret_cast<const uint8_t*>(audio.constData()),
                       static_cast<int>(audio.size()));
}

UdpStartResult TUdpVoiceReceiver::Start(const UdpVoiceConfig& config) {
    // While running, the first result is returned and config is ignored.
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
    // Every datagram carries the kernel's receive time: a start or stop message is matched to
    // the audio by when each reached the machine, not by when it was processed.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(config.port);
    // A bindAddress of 0 is INADDR_ANY, which is every local address.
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
    // runningFd_ is published before the thread starts, so WaitPushedUpTo waits from the first
    // datagram on.
    runningFd_.store(fd, std::memory_order_release);
    stopPollMs_ = config.stopPollMs;
    stop_.store(false);
    started_ = r;
    thread_ = std::thread([this, fd] { ThreadBody(fd); });
    return r;
}

void TUdpVoiceReceiver::Stop() {
    if (!thread_.joinable()) return;
    stop_.store(true, std::memory_order_release);
    // The socket is closed only after the join, so the thread never reads from a closed or reused
    // descriptor.
    thread_.join();  // the thread wakes within stopPollMs (its poll's time-out)
    runningFd_.store(-1, std::memory_order_release);
    ::close(fd_);
    fd_ = -1;
    started_ = {};
}

void TUdpVoiceReceiver::ThreadBody(int fd) {
    pthread_setname_np(pthread_self(), "udp_voice_recv");
    constexpr int kBatch = 64;
    // There is one 2,048-byte slot per message, 128 KiB in all, allocated once for the thread's
    // lifetime.
    std::vector<uint8_t> buffers(static_cast<size_t>(kBatch) * kVoiceMaxDatagram);
    mmsghdr msgs[kBatch];
    iovec iovs[kBatch];
    sockaddr_in from[kBatch];
    // The union gives the control buffer the alignment that cmsghdr needs.
    union Control {
        cmsghdr align;
        char buf[CMSG_SPACE(sizeof(timespec))];
    };
    Control control[kBatch];
    while (!stop_.load(std::memory_order_acquire)) {
        if (testQueued_.load(std::memory_order_acquire)) PushTestAudio();
        for (int i = 0; i < kBatch; ++i) {
            iovs[i].iov_base = buffers.data() + static_cast<size_t>(i) * kVoiceMaxDatagram;
            iovs[i].iov_len = kVoiceMaxDatagram;
            // recvmmsg writes back into each header's name and control lengths, so every header is
            // reset before each call.
            std::memset(&msgs[i], 0, sizeof msgs[i]);
            msgs[i].msg_hdr.msg_iov = &iovs[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
            msgs[i].msg_hdr.msg_name = &from[i];
            msgs[i].msg_hdr.msg_namelen = sizeof from[i];
            msgs[i].msg_hdr.msg_control = control[i].buf;
            msgs[i].msg_hdr.msg_controllen = sizeof control[i].buf;
        }
        // Takes whatever is queued without waiting; only an empty queue makes the thread wait
        // (idle) for the next datagram or the stop poll. MSG_TRUNC makes msg_len the datagram's
        // real size, so over-long ones are recognised.
        const int64_t before = clock_.NowNs();
        const int n = ::recvmmsg(fd, msgs, kBatch, MSG_DONTWAIT | MSG_TRUNC, nullptr);
        if (n < 0) {
            // An empty queue is the only path to the wait. caughtUpNs_ is set first, then
            // idleState_ is made odd for the duration of the poll, which returns early as soon as
            // a datagram arrives.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Every datagram that arrived before `before` has been handled.
                caughtUpNs_.store(before, std::memory_order_release);
                idleState_.fetch_add(1, std::memory_order_acq_rel);  // odd: idle
                pollfd p{fd, POLLIN, 0};
                ::poll(&p, 1, stopPollMs_);
                idleState_.fetch_add(1, std::memory_order_acq_rel);  // even: busy
                continue;
            }
            if (errno == EINTR) continue;
            // Any other receive error is logged, and the loop tries again.
            log_.DebugLog(QStringLiteral("UDP-> receive failed: %1")
                              .arg(QString::fromLocal8Bit(std::strerror(errno))));
            continue;
        }
        // One look at the clocks per batch: a step of the wall clock is learnt here, and every
        // stamp of the batch is turned into ordering time.
        const int64_t readNs = clock_.Look();
        for (int i = 0; i < n; ++i) {
            // Entries that do not carry an IPv4 sender are skipped.
            if (from[i].sin_family != AF_INET) continue;
            // A datagram without a kernel stamp falls back to the time of this batch's look at the
            // clocks.
            int64_t arrival = readNs;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msgs[i].msg_hdr); c;
                 c = CMSG_NXTHDR(&msgs[i].msg_hdr, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec ts{};
                    std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                    arrival = clock_.FromWall(
                        static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec, readNs);
                }
            }
            // Because of MSG_TRUNC, a datagram larger than its slot reports its full length here.
            // ClassifyVoiceDatagram refuses any size of 2,048 or more before reading the data, so
            // the slot is never read past its end.
            HandleArrived(from[i].sin_addr.s_addr, static_cast<const uint8_t*>(iovs[i].iov_base),
                          static_cast<int>(msgs[i].msg_len), arrival);
        }
        // Fewer than a batch: the queue was empty at the end of the call, so everything that
        // arrived before it began is in the rings now.
        if (n < kBatch) caughtUpNs_.store(before, std::memory_order_release);
    }
}

}  // namespace recording
