// TCP connections of the HTTP server: the connected socket, the registry that counts connections
// and reaps idle ones, and the listening socket.
#include "webserver/Socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "webserver/SystemCalls.h"

namespace web {

// ---- Socket ---------------------------------------------------------------------------------

Socket::Socket(int fd, std::uint32_t clientAddress, std::uint16_t clientPort)
    : fd_(fd), clientAddress_(clientAddress), clientPort_(clientPort) {}

// Leaves the registry before the members are destroyed, so fd_ closes only after the socket is off
// the list that Stop and the reaper walk.
Socket::~Socket() {
    LeaveRegistry();
    // fd_ closes after the socket has left the list, so the reaper never shuts a closed one down.
}

// The acquire load pairs with the release store in Admit and AdmitInPlaceOf. It is null when the
// socket was never admitted, has left, or was replaced by AdmitInPlaceOf, and then nothing is
// done.
void Socket::LeaveRegistry() {
    if (SocketRegistry* registry = registry_.load(std::memory_order_acquire))
        registry->Leave(*this);
}

// Returns 0 for both end of stream and error; ReadRaw records the error. Any call, even one that
// returns 0, resets the idle count.
std::size_t Socket::Read(void* buffer, std::size_t size) {
    const std::size_t n = ReadRaw(static_cast<char*>(buffer), size);
    idleTicks_.store(0, std::memory_order_relaxed);
    return n;
}

// Returns -1 when nothing has arrived yet, the byte count when data arrived, and 0 at end of
// stream or on error. Only EAGAIN leaves the idle count alone, because nothing happened on the
// connection.
std::ptrdiff_t Socket::ReadIfArrived(void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = sys::Recv(fd_.Get(), buffer, size, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
        idleTicks_.store(0, std::memory_order_relaxed);
        if (n >= 0) return n;
        SetLastError(errno);
        return 0;
    }
}

// Peeks at one byte without consuming it. End of stream, an error and an empty buffer all read as
// false.
bool Socket::HasUnreadBytes() const {
    char byte;
    return sys::Recv(fd_.Get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// Sends in pieces of at most kWritePiece bytes and stops at the first short piece. The caller
// compares the returned total with `length` to see whether the connection failed.
std::size_t Socket::WriteAll(const void* data, std::size_t length) {
    const char* p = static_cast<const char*>(data);
    std::size_t total = 0;
    while (length > 0) {
        const std::size_t piece = std::min(length, kWritePiece);
        const std::size_t sent = WriteRaw(p, piece);
        idleTicks_.store(0, std::memory_order_relaxed);
        total += sent;
        p += sent;
        length -= sent;
        if (sent != piece) break;
    }
    return total;
}

std::size_t Socket::WriteText(std::string_view text) { return WriteAll(text.data(), text.size()); }

// Gathers both parts into one sendmsg only when both are non-empty and together fit in one piece.
// Otherwise it makes two WriteText calls and skips the second when the first came up short.
std::size_t Socket::WriteBoth(std::string_view first, std::string_view second) {
    if (first.empty() || second.empty() || first.size() + second.size() > kWritePiece) {
        const std::size_t sent = WriteText(first);
        return sent != first.size() ? sent : sent + WriteText(second);
    }
    const std::size_t sent = SendParts(first, second);
    idleTicks_.store(0, std::memory_order_relaxed);
    return sent;
}

// MSG_MORE tells the kernel that more data follows, so it may hold this text back to join it with
// the next send instead of sending a small segment alone.
std::size_t Socket::WriteBeforeMore(std::string_view text) {
    const std::size_t sent = SendParts(text, {}, MSG_MORE);
    idleTicks_.store(0, std::memory_order_relaxed);
    return sent;
}

// Sends without blocking. It returns the bytes the socket buffer accepted (0 when it is full) and
// -1 on error or on a send that returns 0, even when some bytes had already gone. MSG_NOSIGNAL
// turns a closed peer into EPIPE instead of SIGPIPE.
std::ptrdiff_t Socket::WriteIfRoom(std::string_view text, bool more) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        iovec part{const_cast<char*>(text.data() + sent), text.size() - sent};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        const ssize_t n =
            sys::SendMsg(fd_.Get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            if (n < 0) SetLastError(errno);
            return -1;
        }
        sent += static_cast<std::size_t>(n);
    }
    // Only progress counts as activity: a full buffer does not reset the idle count.
    if (sent > 0) idleTicks_.store(0, std::memory_order_relaxed);
    return static_cast<std::ptrdiff_t>(sent);
}

// Uses shutdown rather than close, so the descriptor stays valid while another thread's blocked
// recv or send returns.
void Socket::Shutdown() {
    if (fd_.Valid()) ::shutdown(fd_.Get(), SHUT_RDWR);
}

std::size_t Socket::WriteRaw(const char* data, std::size_t length) {
    return SendParts(std::string_view(data, length), {});
}

// Repeats sendmsg until every byte is sent, then moves the iovecs past what went. For example,
// with parts of 10 and 20 bytes and a send of 14, the first iovec is dropped, leaving a step of 4,
// and the second is advanced to 16 bytes.
std::size_t Socket::SendParts(std::string_view first, std::string_view second, int moreFlags) {
    iovec parts[2] = {{const_cast<char*>(first.data()), first.size()},
                      {const_cast<char*>(second.data()), second.size()}};
    msghdr message{};
    message.msg_iov = parts;
    // With an empty second part only one iovec is passed.
    message.msg_iovlen = second.empty() ? 1 : 2;
    const std::size_t total = first.size() + second.size();
    std::size_t sent = 0;
    while (sent < total) {
        const ssize_t n = sys::SendMsg(fd_.Get(), &message, MSG_NOSIGNAL | moreFlags);
        if (n < 0) {
            if (errno == EINTR) continue;
            SetLastError(errno);
            break;
        }
        // A send of 0 bytes makes no progress, so the loop stops instead of spinning.
        if (n == 0) break;
        sent += static_cast<std::size_t>(n);
        // On from where the call stopped.
        auto step = static_cast<std::size_t>(n);
        while (message.msg_iovlen > 0 && step >= message.msg_iov->iov_len) {
            step -= message.msg_iov->iov_len;
            ++message.msg_iov;
            --message.msg_iovlen;
        }
        if (message.msg_iovlen > 0) {
            message.msg_iov->iov_base = static_cast<char*>(message.msg_iov->iov_base) + step;
            message.msg_iov->iov_len -= step;
        }
    }
    return sent;
}

// Blocks in recv and retries after a signal. It returns 0 both at end of stream and on error, and
// only the error is recorded.
std::size_t Socket::ReadRaw(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = sys::Recv(fd_.Get(), buffer, size, 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        SetLastError(errno);
        return 0;
    }
}

// ---- SocketRegistry -------------------------------------------------------------------------

SocketRegistry::SocketRegistry(Options options) : options_(options) { reaper_.Start(); }

// Blocks until every admitted socket has left, because Stop waits for that.
SocketRegistry::~SocketRegistry() { Stop(); }

// Refuses a socket when stopping, when the socket is already registered, when its peer is at
// maxPerPeer, or when the total is at maxConnections; allFull is set only in the last case. A
// limit of 0 means no limit.
bool SocketRegistry::Admit(Socket& socket, bool* allFull) {
    if (allFull != nullptr) *allFull = false;
    std::lock_guard lock(mutex_);
    if (stopping_ || socket.registry_.load(std::memory_order_relaxed) != nullptr) return false;
    if (PeerFullLocked(socket, nullptr)) return false;
    if (options_.maxConnections != 0 && sockets_.size() >= options_.maxConnections) {
        if (allFull != nullptr) *allFull = true;
        return false;
    }
    // The first connection after an idle period (the reaper waits without a time-out): tick at
    // once. While a period runs the reaper needs no wake: its tick comes at the period's end.
    if (reaperIdle_) {
        // wake_ makes the reaper's wait predicate true, so the reaper ticks at once instead of
        // staying asleep.
        wake_ = true;
        reaperIdle_ = false;
        reaperWake_.notify_one();
    }
    sockets_.push_back(&socket);
    socket.registry_.store(this, std::memory_order_release);
    return true;
}

// Swaps `leaving` for `socket` under one lock, so the total is unchanged and maxConnections is not
// checked. Clearing leaving's registry_ makes its later LeaveRegistry do nothing.
bool SocketRegistry::AdmitInPlaceOf(Socket& socket, Socket& leaving) {
    std::lock_guard lock(mutex_);
    if (stopping_ || socket.registry_.load(std::memory_order_relaxed) != nullptr) return false;
    const auto it = std::find(sockets_.begin(), sockets_.end(), &leaving);
    if (it == sockets_.end() || PeerFullLocked(socket, &leaving)) return false;
    // (The reaper ticks already: a connection was counted.)
    sockets_.erase(it);
    leaving.registry_.store(nullptr, std::memory_order_relaxed);
    sockets_.push_back(&socket);
    socket.registry_.store(this, std::memory_order_release);
    return true;
}

// Counts the sockets from the same client address, not counting `leaving`. For example, with
// maxPerPeer 4 and four sockets from the peer, Admit refuses, but AdmitInPlaceOf with one of those
// four leaving counts 3 and admits.
bool SocketRegistry::PeerFullLocked(const Socket& socket, const Socket* leaving) const {
    if (options_.maxPerPeer == 0) return false;
    const auto fromPeer = std::count_if(sockets_.begin(), sockets_.end(), [&](const Socket* s) {
        return s != leaving && s->ClientAddress() == socket.ClientAddress();
    });
    return static_cast<std::size_t>(fromPeer) >= options_.maxPerPeer;
}

// Does nothing for a socket that is not in the list, such as one already replaced through
// AdmitInPlaceOf.
void SocketRegistry::Leave(Socket& socket) {
    std::lock_guard lock(mutex_);
    const auto it = std::find(sockets_.begin(), sockets_.end(), &socket);
    if (it == sockets_.end()) return;
    sockets_.erase(it);
    socket.registry_.store(nullptr, std::memory_order_relaxed);
    // Notified under the lock: a waiter in Stop() cannot return (and destroy us) before we let go.
    if (sockets_.empty()) emptied_.notify_all();
}

std::size_t SocketRegistry::ConnectionCount() const {
    std::lock_guard lock(mutex_);
    return sockets_.size();
}

// Returns true when the list became empty within the timeout, false when the timeout ran out
// first.
bool SocketRegistry::WaitUntilEmpty(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return emptied_.wait_for(lock, timeout, [this] { return sockets_.empty(); });
}

// Shuts down every socket so that its owner's blocked reads and writes return and the socket
// leaves. Admit refuses while stopping, so the list only shrinks during the wait. The reaper is
// joined after the lock is released, because it needs the lock to see stopping_ and return.
void SocketRegistry::Stop() {
    {
        std::unique_lock lock(mutex_);
        if (!stopping_) {
            stopping_ = true;
            wake_ = true;
            reaperWake_.notify_one();
        }
        for (Socket* s : sockets_) s->Shutdown();
        emptied_.wait(lock, [this] { return sockets_.empty(); });
    }
    reaper_.Join();
}

void SocketRegistry::Tick() {
    std::lock_guard lock(mutex_);
    TickLocked();
}

std::uint64_t SocketRegistry::TickCount() const {
    std::lock_guard lock(mutex_);
    return ticks_;
}

// idleTicks_ counts the ticks since the last I/O, and -1 marks a socket already shut down, which
// is skipped from then on. For example, with idleTickLimit 3 and no I/O, the fourth tick makes the
// count 4 and shuts the socket down.
void SocketRegistry::TickLocked() {
    ++ticks_;
    for (Socket* s : sockets_) {
        int ticks = s->idleTicks_.load(std::memory_order_relaxed);
        if (ticks < 0) continue;
        if (++ticks > options_.idleTickLimit) {
            ticks = -1;
            s->Shutdown();
        }
        s->idleTicks_.store(ticks, std::memory_order_relaxed);
    }
}

// Waits without a time-out while there are no sockets and up to tickPeriod otherwise. It ticks
// after a time-out or a wake alike, except when Stop woke it.
void SocketRegistry::ReaperBody() {
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto woken = [this] { return wake_; };
        // The period is chosen at the start of each wait: a change of the count counts from the
        // next wait on, and the first connection wakes the reaper itself, only from this wait.
        if (sockets_.empty()) {
            reaperIdle_ = true;
            reaperWake_.wait(lock, woken);
            reaperIdle_ = false;
        } else
            reaperWake_.wait_for(lock, options_.tickPeriod, woken);
        wake_ = false;
        if (stopping_) return;
        TickLocked();
    }
}

// ---- Listening ------------------------------------------------------------------------------

UniqueFd ListenTcp(const std::string& bindAddress, std::uint16_t port, int backlog, int& error) {
    // Listens on IPv4 only. An empty address binds all interfaces; an address that is not IPv4
    // text gives EINVAL before any socket is made. On failure it returns an empty UniqueFd with
    // errno in `error`.
    error = 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (bindAddress.empty()) {
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (::inet_pton(AF_INET, bindAddress.c_str(), &addr.sin_addr) != 1) {
        error = EINVAL;
        return UniqueFd();
    }
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        error = errno;
        return fd;
    }
    const int on = 1;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd.Get(), backlog) != 0) {
        error = errno;
        return UniqueFd();
    }
    return fd;
}

// Useful after listening on port 0, to learn the port the system chose. It returns 0 when
// getsockname fails or the socket is not IPv4.
std::uint16_t LocalPort(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        addr.sin_family != AF_INET)
        return 0;
    return ntohs(addr.sin_port);
}

std::size_t PendingConnections(int listenFd) {
    // For a listening socket the system reports its accept queue's length as the unacknowledged
    // count.
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(listenFd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
        info.tcpi_state != TCP_LISTEN)
        return 0;
    // Any socket that is not listening reads as 0 pending connections.
    return info.tcpi_unacked;
}

// Splits milliseconds into seconds and microseconds; for example, 1500 ms becomes 1 s and 500000
// µs.
bool SetSendTimeout(int fd, std::chrono::milliseconds wait) {
    const timeval tv{static_cast<time_t>(wait.count() / 1000),
                     static_cast<suseconds_t>((wait.count() % 1000) * 1000)};
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

// Retries after a signal. On failure the returned fd is empty and `error` holds errno. The address
// stays in network byte order while the port is converted to host order.
AcceptedConnection AcceptConnection(int listenFd, int& error) {
    error = 0;
    AcceptedConnection out;
    for (;;) {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        const int fd =
            sys::Accept4(listenFd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
        if (fd >= 0) {
            out.fd.Reset(fd);
            if (addr.sin_family == AF_INET) {
                out.address = addr.sin_addr.s_addr;
                out.port = ntohs(addr.sin_port);
            }
            return out;
        }
        if (errno == EINTR) continue;
        error = errno;
        return out;
    }
}

// True for the listed errno values, which concern one aborted connection, a shortage of
// descriptors or memory, or the network. Any other value, such as EBADF or EINVAL, is false.
bool IsTransientAcceptError(int error) {
    switch (error) {
        case ECONNABORTED:
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
        case EPROTO:
        case EPERM:
        case EAGAIN:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

// Shutting down the listening socket makes a thread blocked in accept on it return with an error.
void ShutdownListener(int listenFd) { ::shutdown(listenFd, SHUT_RDWR); }

// set_ records whether the switch to non-blocking worked, so the destructor switches the socket
// back to blocking only in that case.
NonBlockingScope::NonBlockingScope(int fd) : fd_(fd) {
    int on = 1;
    set_ = ::ioctl(fd_, FIONBIO, &on) == 0;
}

NonBlockingScope::~NonBlockingScope() {
    int off = 0;
    if (set_) ::ioctl(fd_, FIONBIO, &off);
}

}  // namespace web
