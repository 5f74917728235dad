// TCP connections of the HTTP server: the connected socket, the registry that counts connections
// and reaps idle ones, and the listening socket.
#pragma once

// Contract:
// - Every descriptor is close-on-exec; every send uses MSG_NOSIGNAL (a vanished client never
//   raises SIGPIPE); every call resumes after EINTR.
// - A Socket belongs to one connection thread, which alone reads, writes and destroys it. Other
//   threads may only Shutdown() it (the reaper, the stop sequence): that makes the owner's blocked
//   Read/WriteAll return, and the owner then ends and destroys the socket.
// - The SocketRegistry outlives every Socket admitted to it: its Stop() waits until the last one
//   has been destroyed or has left it early (LeaveRegistry). Counting and uncounting happen in
//   one locked step each.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "webserver/Files.h"
#include "webserver/Thread.h"

namespace web {

class SocketRegistry;

// One accepted connection.
class Socket {
  public:
    static constexpr std::size_t kWritePiece = 16384;  // largest single send of WriteAll

    // Takes ownership of `fd`. `clientAddress` is the IPv4 address in network byte order (as
    // accept delivers it), `clientPort` the port in host order.
    Socket(int fd, std::uint32_t clientAddress, std::uint16_t clientPort);
    // Leaves the registry (uncounted) when admitted, then closes the descriptor.
    virtual ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Asked by the accept loop before the connection is counted; false refuses it.
    virtual bool AcceptHook() { return true; }
    // Asked by the connection thread first; false ends the connection at once.
    virtual bool StartHook() { return true; }

    // One receive of up to `size` bytes; the idle count restarts whatever the result. Returns the
    // byte count, 0 when the peer closed or the call failed (then LastError() is set).
    std::size_t Read(void* buffer, std::size_t size);
    // Read without waiting: -1 when nothing has arrived yet (the idle count is left alone then),
    // otherwise as Read.
    std::ptrdiff_t ReadIfArrived(void* buffer, std::size_t size);
    // Whether the client has sent bytes not read yet; false when it has closed or sent nothing.
    bool HasUnreadBytes() const;
    // Sends `length` bytes in pieces of at most kWritePiece, restarting the idle count after each
    // piece. Stops at the first piece that does not go out whole and returns the total sent
    // (including that short piece). Length 0 sends nothing and returns 0.
    std::size_t WriteAll(const void* data, std::size_t length);
    // WriteAll of the text's bytes; an empty text sends nothing and returns 0.
    std::size_t WriteText(std::string_view text);
    // WriteText of `first` and then `second`, in one call where the two fit in one piece (one
    // segment on the wire, and no copy to join them). Returns the bytes sent of both.
    std::size_t WriteBoth(std::string_view first, std::string_view second);
    // Sends a few bytes as WriteText does, telling the system that more follows at once
    // (MSG_MORE): they wait in the socket to go out in the same segment as the next send's.
    std::size_t WriteBeforeMore(std::string_view text);
    // Sends what the socket takes of the text now, without waiting for room (with `more`, telling
    // the system that more follows at once, as WriteBeforeMore does). Returns the bytes sent,
    // fewer than the text's when the socket is full, or -1 when the send failed (LastError).
    std::ptrdiff_t WriteIfRoom(std::string_view text, bool more = false);
    // Shuts the connection down in both directions (thread-safe; the descriptor stays open).
    void Shutdown();
    // Leaves the registry now (uncounted, no longer reaped or cut by its Stop) instead of at
    // destruction: for an owner whose last answer has gone out and that only closes the socket
    // next, so that the client's next connection, which may come before the close, finds the
    // slot free. The owner must not block on the socket afterwards. Idempotent.
    void LeaveRegistry();
    // Counts as a completed write for the reaper: for an owner that sends a file body straight
    // from the file (sendfile) instead of through WriteAll, after each piece that went out.
    void MarkActive() { idleTicks_.store(0, std::memory_order_relaxed); }

    int Fd() const { return fd_.Get(); }
    // When the socket was made (for an accepted one, its accept).
    std::chrono::steady_clock::time_point Made() const { return made_; }
    std::uint32_t ClientAddress() const { return clientAddress_; }
    std::uint16_t ClientPort() const { return clientPort_; }
    // errno of the last failed send or receive; 0 until one fails. Sticky.
    int LastError() const { return lastError_.load(std::memory_order_relaxed); }
    // Reaper ticks since the last completed read or write; -1 once the reaper shut it down.
    int IdleTicks() const { return idleTicks_.load(std::memory_order_relaxed); }

  protected:
    // One piece of WriteAll: sends all of it unless an error comes first (resuming after partial
    // sends and EINTR). Returns the bytes sent; on error sets LastError. Tests override it.
    virtual std::size_t WriteRaw(const char* data, std::size_t length);
    // One receive (resuming after EINTR). Returns the bytes read, 0 on end or error (LastError).
    virtual std::size_t ReadRaw(char* buffer, std::size_t size);
    void SetLastError(int error) { lastError_.store(error, std::memory_order_relaxed); }

  private:
    friend class SocketRegistry;
    // Sends `first` and then `second` (which may be empty) as WriteRaw does: all of them unless an
    // error comes first, each call from both parts while both have bytes left; `moreFlags`
    // (0 or MSG_MORE) is added to each call's flags.
    std::size_t SendParts(std::string_view first, std::string_view second, int moreFlags = 0);
    UniqueFd fd_;
    const std::chrono::steady_clock::time_point made_ = std::chrono::steady_clock::now();
    std::uint32_t clientAddress_;
    std::uint16_t clientPort_;
    std::atomic<int> idleTicks_{0};
    std::atomic<int> lastError_{0};
    std::atomic<SocketRegistry*> registry_{nullptr};  // set while admitted
};

// While it lives, a blocking socket's calls do not wait (they fail with EAGAIN instead); it blocks
// again when the scope ends. Set(): whether the switch worked (if not, nothing changed).
class NonBlockingScope {
  public:
    explicit NonBlockingScope(int fd);
    ~NonBlockingScope();
    NonBlockingScope(const NonBlockingScope&) = delete;
    NonBlockingScope& operator=(const NonBlockingScope&) = delete;
    bool Set() const { return set_; }

  private:
    int fd_;
    bool set_ = false;
};

// The list of open connections, their count, and the idle reaper thread.
//
// The reaper waits without a time-out while no connection is open. The first connection after such
// an idle wait wakes it at once (one tick), and while connections exist it ticks every
// `tickPeriod`; connections that come and go while a period runs wake nobody (a connection per
// request costs no reaper wake-up), and the period's tick comes at its end. A tick adds one to
// every admitted socket's idle count (skipping those at -1); a socket whose count exceeds
// `idleTickLimit` gets -1 and is shut down (the owner then ends). With the defaults a silent
// connection is cut after 5 to 6 minutes.
class SocketRegistry {
  public:
    struct Options {
        std::chrono::milliseconds tickPeriod{60000};
        int idleTickLimit = 5;
        std::size_t maxConnections = 0;  // 0: no limit
        std::size_t maxPerPeer = 0;      // connections from one client address; 0: no limit
    };

    // Starts the reaper thread; throws std::system_error when the system refuses a thread.
    explicit SocketRegistry(Options options);
    SocketRegistry() : SocketRegistry(Options{}) {}
    ~SocketRegistry();  // Stop()
    SocketRegistry(const SocketRegistry&) = delete;
    SocketRegistry& operator=(const SocketRegistry&) = delete;

    // Counts and lists a new connection. False (nothing changed; the caller destroys the socket)
    // when the limit of connections, or of connections from the socket's client address, is
    // reached, the registry is stopping, or the socket is already admitted somewhere. `allFull`,
    // when given, tells whether it was the limit of all connections (the address's own is looked
    // at first).
    bool Admit(Socket& socket, bool* allFull = nullptr);
    // Counts and lists a new connection in the place of `leaving`, which leaves in the same step
    // (as LeaveRegistry): at the limit of all connections, the slot goes straight from a
    // connection that gives way to the newcomer, and no other connection can take it between the
    // two. False (nothing changed) when `leaving` is not admitted here, the newcomer's address has
    // reached its own limit (`leaving` aside), the registry is stopping, or `socket` is already
    // admitted somewhere.
    bool AdmitInPlaceOf(Socket& socket, Socket& leaving);
    // Connections admitted and not yet destroyed.
    std::size_t ConnectionCount() const;
    // Ends the reaper, shuts every listed connection down, waits until every admitted socket has
    // been destroyed, and joins the reaper. Admit refuses from the first moment on. Idempotent.
    void Stop();
    // Waits up to `timeout` for the count to reach 0; true when it did.
    bool WaitUntilEmpty(std::chrono::milliseconds timeout) const;
    // One reaper pass now (the reaper's own work; tests call it directly).
    void Tick();
    // Reaper passes so far (for tests).
    std::uint64_t TickCount() const;

  private:
    friend class Socket;
    void Leave(Socket& socket);  // from the socket: unlist and uncount in one step
    // Under mutex_: whether the socket's client address has all the connections it may have,
    // `leaving` (when given) not counted.
    bool PeerFullLocked(const Socket& socket, const Socket* leaving) const;
    void TickLocked();
    void ReaperBody();

    const Options options_;
    mutable std::mutex mutex_;
    mutable std::condition_variable reaperWake_;
    mutable std::condition_variable emptied_;
    std::vector<Socket*> sockets_;  // in admission order
    bool wake_ = false;
    bool reaperIdle_ = true;  // the reaper waits (or is about to) without a time-out
    bool stopping_ = false;
    std::uint64_t ticks_ = 0;
    // TResetterThread, the idle reaper. Last: it starts once everything above exists.
    BodyThread reaper_{[this] { ReaperBody(); }};
};

// Opens a listening TCP socket (SO_REUSEADDR, close-on-exec) on the IPv4 `bindAddress` ("" means
// every interface) and `port` (0: a free port, see LocalPort). On failure the result is invalid
// and `error` holds errno (EADDRINUSE = 98 when the port is taken; EINVAL for a bad address).
UniqueFd ListenTcp(const std::string& bindAddress, std::uint16_t port, int backlog, int& error);
// The local port of a bound socket (host order); 0 when unknown.
std::uint16_t LocalPort(int fd);
// Connections that wait in a listening socket's queue for accept; 0 when unknown.
std::size_t PendingConnections(int listenFd);
// Sets how long a send on `fd` may wait (SO_SNDTIMEO, to the millisecond); false when refused.
bool SetSendTimeout(int fd, std::chrono::milliseconds wait);

struct AcceptedConnection {
    UniqueFd fd;                // close-on-exec
    std::uint32_t address = 0;  // IPv4, network byte order
    std::uint16_t port = 0;     // host order
};
// Waits for the next connection (resuming after EINTR). On failure `fd` is invalid and `error`
// holds errno. ShutdownListener from another thread makes a waiting call fail (EINVAL).
AcceptedConnection AcceptConnection(int listenFd, int& error);
// True for accept errors after which the loop should go on (aborted handshakes, out of
// descriptors or memory for a moment); false when the listener is gone or shut down.
bool IsTransientAcceptError(int error);
// Wakes a thread blocked in AcceptConnection on `listenFd`; the descriptor stays open.
void ShutdownListener(int listenFd);

}  // namespace web
