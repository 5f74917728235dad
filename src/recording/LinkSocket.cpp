// The recording link's TCP connection on a plain socket: non-blocking connect watched on the main
// thread, host names looked up on a thread of their own, then a reader thread that reads message
// by message with the kernel's receive times.
#include "recording/LinkSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QMetaObject>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "pbx/PbxWire.h"
#include "platform/QueuedCall.h"
#include "platform/ThreadGuard.h"
#include "recording/ArrivalClock.h"

namespace recording {

namespace {

QString ErrnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// The IPv4 address of `host` by a look-up (may take seconds: never on the main thread).
bool LookUp(const QString& host, in_addr* out) {
    const QByteArray h = host.trimmed().toUtf8();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(h.constData(), nullptr, &hints, &res) != 0 || !res) return false;
    *out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    ::freeaddrinfo(res);
    return true;
}

}  // namespace

TLinkMessageReader::Result TLinkMessageReader::ReadAvailable(const ReadFn& read,
                                                             TArrivalClock& clock,
                                                             std::vector<TLinkItem>* out,
                                                             int64_t* emptyAtNs) {
    char buf[pbx::kMaxMsgSize];
    for (;;) {
        const qsizetype want = std::min<qsizetype>(reassembler_.Wanted(), sizeof buf);
        int64_t wallNs = 0;
        const int64_t beforeNs = clock.NowNs();
        const ssize_t n = read(buf, static_cast<size_t>(want), &wallNs);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return Result::Failed;
            horizonNs_ = beforeNs;
            if (emptyAtNs) *emptyAtNs = beforeNs;
            return Result::WouldBlock;
        }
        if (n == 0) return Result::Closed;
        const int64_t readNs = clock.Look();
        const int64_t arrival = wallNs != 0 ? clock.FromWall(wallNs, readNs) : readNs;
        pbx::TReassembly res = reassembler_.Feed(QByteArrayView(buf, n));
        for (QString& line : res.logLines) out->push_back({QByteArray(), 0, 0, std::move(line)});
        for (QByteArray& msg : res.messages)
            out->push_back({std::move(msg), arrival, horizonNs_, QString()});
    }
}

TLinkSocket::TLinkSocket(TArrivalClock& clock, QObject* parent) : QObject(parent), clock_(clock) {}

TLinkSocket::~TLinkSocket() {
    Abort();
    {
        std::lock_guard lk(resolveMu_);
        resolverStop_ = true;
    }
    resolveCv_.notify_all();
    if (resolver_.joinable()) resolver_.join();  // waits for a look-up under way
}

void TLinkSocket::ResolverBody() {
    pthread_setname_np(pthread_self(), "record_link_dns");
    std::unique_lock lk(resolveMu_);
    for (;;) {
        resolveCv_.wait(lk, [this] { return resolverStop_ || pendingLookup_; });
        if (resolverStop_) return;
        const Lookup job = *pendingLookup_;
        pendingLookup_.reset();
        lk.unlock();
        in_addr addr{};
        const bool found = LookUp(job.host, &addr);
        lk.lock();
        if (resolverStop_) return;
        // Posted while the socket is alive (its destructor joins this thread first); dropped
        // there when a newer attempt or an abort came meanwhile.
        platform::PostQueuedCall(this, [this, job, found, addr] {
            if (job.generation != generation_) return;
            if (found)
                StartConnect(addr.s_addr, job.port, job.generation);
            else
                emit Failed(QStringLiteral("Host not found: %1").arg(job.host));
        });
    }
}

void TLinkSocket::LaterIfCurrent(uint64_t generation, std::function<void()> step) {
    // The outcome of a connection attempt is told from the event loop, as for one that completes
    // later, and only while no newer attempt or abort has replaced it.
    QMetaObject::invokeMethod(
        this,
        [this, generation, step = std::move(step)] {
            if (generation == generation_) step();
        },
        Qt::QueuedConnection);
}

void TLinkSocket::ConnectToHost(const QString& host, quint16 port) {
    Abort();
    const uint64_t gen = ++generation_;
    in_addr addr{};
    if (::inet_pton(AF_INET, host.trimmed().toUtf8().constData(), &addr) == 1) {
        StartConnect(addr.s_addr, port, gen);
        return;
    }
    // A host name: looked up on the resolver thread, the connection made when it answers.
    state_ = State::Connecting;
    {
        std::lock_guard lk(resolveMu_);
        pendingLookup_ = std::make_unique<Lookup>(Lookup{host, port, gen});
        if (!resolver_.joinable())
            resolver_ = std::thread([this] {
                platform::RunThreadGuarded(QStringLiteral("record_link_dns"),
                                           [this] { ResolverBody(); });
            });
    }
    resolveCv_.notify_all();
}

void TLinkSocket::StartConnect(uint32_t address, quint16 port, uint64_t gen) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = address;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        const QString why = ErrnoText(errno);
        state_ = State::Unconnected;
        LaterIfCurrent(gen, [this, why] { emit Failed(why); });
        return;
    }
    const int on = 1;
    // Every read says when its bytes reached the machine.
    ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    state_ = State::Connecting;
    connectBegunNs_ = clock_.NowNs();
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        LaterIfCurrent(gen, [this] { OnConnectWritable(); });
        return;
    }
    if (errno != EINPROGRESS) {
        const QString why = ErrnoText(errno);
        ::close(fd_);
        fd_ = -1;
        state_ = State::Unconnected;
        LaterIfCurrent(gen, [this, why] { emit Failed(why); });
        return;
    }
    connectNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
    connect(connectNotifier_, &QSocketNotifier::activated, this, &TLinkSocket::OnConnectWritable);
}

void TLinkSocket::OnConnectWritable() {
    if (connectNotifier_) {
        connectNotifier_->setEnabled(false);
        connectNotifier_->deleteLater();
        connectNotifier_ = nullptr;
    }
    if (state_ != State::Connecting || fd_ < 0) return;
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
        ::close(fd_);
        fd_ = -1;
        state_ = State::Unconnected;
        emit Failed(ErrnoText(err));
        return;
    }
    state_ = State::Connected;
    StartReader();
    emit Connected();
}

void TLinkSocket::StartReader() {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    {
        std::lock_guard lk(mu_);
        items_.clear();
        readyPosted_ = false;
    }
    const uint64_t gen = generation_;
    // Nothing of this connection can have arrived before it was begun; the reader's first read
    // moves the horizon on.
    if (horizon_) horizon_(connectBegunNs_);
    reader_ = std::thread([this, fd = fd_, wake = wakeFd_, gen] {
        platform::RunThreadGuarded(QStringLiteral("record_link_rd"),
                                   [&] { ReaderBody(fd, wake, gen); });
    });
}

void TLinkSocket::ReaderBody(int fd, int wakeFd, uint64_t generation) {
    pthread_setname_np(pthread_self(), "record_link_rd");
    TLinkMessageReader reader;
    reader.SetHorizon(connectBegunNs_);
    const TLinkMessageReader::ReadFn recv = [fd](char* buf, size_t max, int64_t* wallNs) {
        union {
            cmsghdr align;
            char bytes[CMSG_SPACE(sizeof(timespec)) * 2];
        } control;
        iovec iov{buf, max};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control.bytes;
        msg.msg_controllen = sizeof control.bytes;
        const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
        *wallNs = 0;
        if (n <= 0) return n;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec ts{};
                std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                *wallNs = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
            }
        }
        return n;
    };
    // However the reader ends, the link is no longer read: no stop can come, no horizon holds.
    struct HorizonOff {
        const Horizon& horizon;
        ~HorizonOff() {
            if (horizon) horizon(-1);
        }
    } horizonOff{horizon_};
    std::vector<TLinkItem> items;
    for (;;) {
        items.clear();
        int64_t emptyAtNs = 0;
        const TLinkMessageReader::Result r = reader.ReadAvailable(recv, clock_, &items, &emptyAtNs);
        const int err = errno;
        if (peek_)
            for (const TLinkItem& item : items)
                if (!item.message.isEmpty()) peek_(item.message, item.arrivalNs);
        // Only after the stops read are noted.
        if (horizon_ && r == TLinkMessageReader::Result::WouldBlock) horizon_(emptyAtNs);
        bool post = false;
        if (!items.empty()) {
            std::lock_guard lk(mu_);
            for (TLinkItem& item : items) items_.push_back(std::move(item));
            post = !readyPosted_;
            readyPosted_ = true;
        }
        if (post) {
            platform::PostQueuedCall(this, [this, generation] {
                {
                    std::lock_guard lk(mu_);
                    readyPosted_ = false;
                }
                if (generation == generation_ && state_ == State::Connected) emit ReadyRead();
            });
        }
        if (r == TLinkMessageReader::Result::Closed) {
            PostClosed(generation, QStringLiteral("closed by the exchange"));
            return;
        }
        if (r == TLinkMessageReader::Result::Failed) {
            PostClosed(generation, ErrnoText(err));  // a reset and the like
            return;
        }
        // Wakes at least every kHorizonPollMs so that the horizon moves on while the link is idle.
        pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(p, 2, kHorizonPollMs) < 0) {
            if (errno == EINTR) continue;
            PostClosed(generation, ErrnoText(errno));
            return;
        }
        if (p[1].revents) return;  // Abort
    }
}

void TLinkSocket::PostClosed(uint64_t generation, const QString& why) {
    platform::PostQueuedCall(this, [this, generation, why] {
        if (generation != generation_ || state_ != State::Connected) return;
        // The messages that came before the close are still processed: the owner reads them in its
        // Closed handler or drops them with Abort.
        emit Closed(why);
    });
}

void TLinkSocket::Abort() {
    ++generation_;
    if (connectNotifier_) {
        connectNotifier_->setEnabled(false);
        delete connectNotifier_;
        connectNotifier_ = nullptr;
    }
    if (reader_.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t w = ::write(wakeFd_, &one, sizeof one);
        reader_.join();
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    state_ = State::Unconnected;
    std::lock_guard lk(mu_);
    items_.clear();
    readyPosted_ = false;
}

bool TLinkSocket::Write(const QByteArray& bytes) {
    if (state_ != State::Connected || fd_ < 0) return false;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::send(fd_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done),
                   MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;  // a full send buffer on a link of a few small messages: a dead link
        }
        done += n;
    }
    return true;
}

bool TLinkSocket::Take(TLinkItem* out) {
    std::lock_guard lk(mu_);
    if (items_.empty()) return false;
    *out = std::move(items_.front());
    items_.pop_front();
    return true;
}

bool TLinkSocket::HasItems() const {
    std::lock_guard lk(mu_);
    return !items_.empty();
}

}  // namespace recording
