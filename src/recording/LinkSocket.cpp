// The recording link's TCP connection on a plain socket: non-blocking connect watched on the main
// thread, then a reader thread that reads with the kernel's receive times.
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

#include "platform/QueuedCall.h"
#include "platform/ThreadGuard.h"

namespace recording {

namespace {

QString ErrnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

int64_t RealtimeNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The IPv4 address of `host`: dotted text at once, else a look-up.
bool Resolve(const QString& host, in_addr* out) {
    const QByteArray h = host.trimmed().toUtf8();
    if (::inet_pton(AF_INET, h.constData(), out) == 1) return true;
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

TLinkSocket::TLinkSocket(QObject* parent) : QObject(parent) {}

TLinkSocket::~TLinkSocket() { Abort(); }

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
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (!Resolve(host, &addr.sin_addr)) {
        LaterIfCurrent(
            gen, [this, host] { emit Failed(QStringLiteral("Host not found: %1").arg(host)); });
        return;
    }
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        const QString why = ErrnoText(errno);
        LaterIfCurrent(gen, [this, why] { emit Failed(why); });
        return;
    }
    const int on = 1;
    // Every read says when its bytes reached the machine.
    ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    state_ = State::Connecting;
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
        chunks_.clear();
        readyPosted_ = false;
    }
    const uint64_t gen = generation_;
    reader_ = std::thread([this, fd = fd_, wake = wakeFd_, gen] {
        platform::RunThreadGuarded(QStringLiteral("record_link_rd"),
                                   [&] { ReaderBody(fd, wake, gen); });
    });
}

void TLinkSocket::ReaderBody(int fd, int wakeFd, uint64_t generation) {
    pthread_setname_np(pthread_self(), "record_link_rd");
    constexpr int kChunk = 10240;  // the receive ring's slot size
    char buf[kChunk];
    union {
        cmsghdr align;
        char bytes[CMSG_SPACE(sizeof(timespec)) * 2];
    } control;
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            PostClosed(generation, ErrnoText(errno));
            return;
        }
        if (p[1].revents) return;  // Abort
        iovec iov{buf, sizeof buf};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control.bytes;
        msg.msg_controllen = sizeof control.bytes;
        const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            PostClosed(generation, ErrnoText(errno));  // a reset and the like
            return;
        }
        if (n == 0) {
            PostClosed(generation, QStringLiteral("closed by the exchange"));
            return;
        }
        int64_t arrival = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec ts{};
                std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                arrival = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
            }
        }
        if (arrival == 0) arrival = RealtimeNs();
        Chunk chunk{QByteArray(buf, static_cast<qsizetype>(n)), arrival};
        if (peek_) peek_(chunk.bytes, arrival);
        bool post = false;
        {
            std::lock_guard lk(mu_);
            chunks_.push_back(std::move(chunk));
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
    }
}

void TLinkSocket::PostClosed(uint64_t generation, const QString& why) {
    platform::PostQueuedCall(this, [this, generation, why] {
        if (generation != generation_ || state_ != State::Connected) return;
        // The chunks that came before the close are still processed: the owner reads them in its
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
    chunks_.clear();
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

bool TLinkSocket::TakeChunk(Chunk* out) {
    std::lock_guard lk(mu_);
    if (chunks_.empty()) return false;
    *out = std::move(chunks_.front());
    chunks_.pop_front();
    return true;
}

bool TLinkSocket::HasChunks() const {
    std::lock_guard lk(mu_);
    return !chunks_.empty();
}

}  // namespace recording
