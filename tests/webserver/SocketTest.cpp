// Connected sockets, write chunking, the connection registry with its idle reaper, and listening.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/WaitUntil.h"
#include "webserver/Socket.h"
#include "webserver/Text.h"

using namespace web;
using namespace std::chrono_literals;
using namespace testsupport;

namespace {

struct SocketPair {
    int ours = -1, theirs = -1;
    SocketPair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            ours = fds[0];
            theirs = fds[1];
        }
    }
    ~SocketPair() {
        if (theirs >= 0) ::close(theirs);
    }
};

// Records every piece WriteAll hands to the raw send, and can cut one piece short.
class RecordingSocket : public Socket {
  public:
    using Socket::Socket;
    std::vector<std::size_t> pieces;
    std::size_t shortAt = SIZE_MAX;  // index of the piece that goes out only half
    bool fake = false;               // true: do not touch the descriptor at all

  protected:
    std::size_t WriteRaw(const char* data, std::size_t length) override {
        pieces.push_back(length);
        if (pieces.size() - 1 == shortAt) return length / 2;
        return fake ? length : Socket::WriteRaw(data, length);
    }
};

std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
    return s;
}

// Reads what arrives on `fd` into `into` until the other end shuts down or closes.
std::thread ReadUntilEnd(int fd, std::string& into) {
    return std::thread([fd, &into] {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            into.append(buf, static_cast<std::size_t>(n));
        }
    });
}

}  // namespace

TEST(Socket, WriteAllSendsPiecesOverASocketPair) {
    SocketPair pair;
    ASSERT_GE(pair.ours, 0);
    RecordingSocket socket(pair.ours, 0, 0);
    const std::string data = Pattern(40000);
    std::string received;
    std::thread reader = ReadUntilEnd(pair.theirs, received);
    EXPECT_EQ(socket.WriteAll(data.data(), data.size()), data.size());
    socket.Shutdown();
    reader.join();
    EXPECT_EQ(socket.pieces, (std::vector<std::size_t>{16384, 16384, 7232}));
    EXPECT_EQ(received, data);
    EXPECT_EQ(socket.WriteText(""), 0u);
    EXPECT_EQ(socket.pieces.size(), 3u);  // nothing sent for an empty text
}

TEST(Socket, AShortPieceEndsWriteAllWithTheTotalSoFar) {
    RecordingSocket socket(-1, 0, 0);
    socket.fake = true;
    socket.shortAt = 1;
    const std::string data = Pattern(50000);
    EXPECT_EQ(socket.WriteAll(data.data(), data.size()), 16384u + 8192u);
    EXPECT_EQ(socket.pieces.size(), 2u);
    EXPECT_EQ(socket.WriteAll(data.data(), 0), 0u);
    EXPECT_EQ(socket.pieces.size(), 2u);
}

// Both parts arrive whole and in order, in one piece where they fit in one, as two texts where
// they do not (or where one is empty).
TEST(Socket, ANonBlockingScopeLastsAsLongAsItself) {
    SocketPair pair;
    char byte = 0;
    {
        const NonBlockingScope scope(pair.ours);
        ASSERT_TRUE(scope.Set());
        EXPECT_EQ(::recv(pair.ours, &byte, 1, 0), -1);  // nothing sent: no wait
        EXPECT_EQ(errno, EAGAIN);
    }
    EXPECT_EQ(::fcntl(pair.ours, F_GETFL) & O_NONBLOCK, 0);  // blocking again
    ASSERT_EQ(::send(pair.theirs, "x", 1, 0), 1);
    EXPECT_EQ(::recv(pair.ours, &byte, 1, 0), 1);
    const NonBlockingScope none(-1);  // no descriptor: nothing to switch, nothing to switch back
    EXPECT_FALSE(none.Set());
    ::close(pair.ours);
}

TEST(Socket, WriteBothSendsTheFirstPartThenTheSecond) {
    struct Case {
        std::size_t first, second;
        std::vector<std::size_t> rawPieces;  // what went through the one-piece path: none
    };
    const Case cases[] = {
        {300, 4096, {}},                  // a response head and a file's first bytes
        {0, 4096, {4096}},                // nothing to join
        {300, 0, {300}},                  //
        {4000, 12384, {}},                // exactly one piece together
        {4000, 12385, {4000, 12385}},     // one byte over: each sent as a text of its own
        {20000, 100, {16384, 3616, 100}}  //
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " + " << c.second);
        SocketPair pair;
        ASSERT_GE(pair.ours, 0);
        RecordingSocket socket(pair.ours, 0, 0);
        const std::string all = Pattern(c.first + c.second);
        std::string received;
        std::thread reader = ReadUntilEnd(pair.theirs, received);
        const std::string_view view(all);
        EXPECT_EQ(socket.WriteBoth(view.substr(0, c.first), view.substr(c.first)), all.size());
        socket.Shutdown();
        reader.join();
        EXPECT_EQ(received, all);
        EXPECT_EQ(socket.pieces, c.rawPieces);
    }
}

// A send that a signal cuts short after part of it went out goes on from where it stopped,
// within the first part or the second: the reader gets every byte once, in order.
TEST(Socket, WriteBothGoesOnAfterASendCutShort) {
    struct sigaction interrupt {};
    interrupt.sa_handler = [](int) {};  // no SA_RESTART: the send returns what went out
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGUSR1, &interrupt, &before), 0);
    for (const std::size_t firstBytes : {1000u, 9000u}) {
        SCOPED_TRACE(firstBytes);
        SocketPair pair;
        ASSERT_GE(pair.ours, 0);
        const int small = 4096;  // far less than the 12,000 bytes sent: the writer blocks
        ASSERT_EQ(::setsockopt(pair.ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
        Socket socket(pair.ours, 0, 0);
        const std::string all = Pattern(12000);
        const std::string_view view(all);
        std::atomic<bool> done{false};
        std::size_t sent = 0;
        std::thread writer([&] {
            sent = socket.WriteBoth(view.substr(0, firstBytes), view.substr(firstBytes));
            done = true;
        });
        // The socket's buffer holds what fits; the writer waits for room. Cut its send short.
        ASSERT_TRUE(PollUntil([&] {
            int queued = 0;
            return ::ioctl(pair.theirs, FIONREAD, &queued) == 0 && queued > 0;
        }));
        for (int i = 0; i < 3 && !done; ++i) {
            ::pthread_kill(writer.native_handle(), SIGUSR1);
            std::this_thread::sleep_for(10ms);
        }
        // Everything the writer sends, until it has returned and nothing more is queued.
        std::string received;
        char buf[4096];
        for (;;) {
            const bool finished = done;
            const ssize_t n = ::recv(pair.theirs, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                received.append(buf, static_cast<std::size_t>(n));
            } else if (finished) {
                break;
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
        writer.join();
        EXPECT_EQ(sent, all.size());
        EXPECT_EQ(received, all);
    }
    ::sigaction(SIGUSR1, &before, nullptr);
}

TEST(Socket, SendToAVanishedPeerFailsWithoutSignal) {
    SocketPair pair;
    Socket socket(pair.ours, 0, 0);
    ::close(pair.theirs);
    pair.theirs = -1;
    const std::string data = Pattern(100000);
    EXPECT_LT(socket.WriteAll(data.data(), data.size()),
              data.size());  // SIGPIPE would end the test
    EXPECT_EQ(socket.LastError(), EPIPE);
    char c;
    EXPECT_EQ(socket.Read(&c, 1), 0u);
}

// On a blocking socket whose peer reads nothing: what fits goes, the rest is left without a wait,
// and the bytes arrive in order once the peer reads; a vanished peer is an error.
TEST(Socket, WriteIfRoomSendsWhatFitsWithoutWaiting) {
    SocketPair pair;
    Socket socket(pair.ours, 0, 0);
    const std::string data = Pattern(8u << 20);  // more than the pair's buffers hold
    const std::ptrdiff_t first = socket.WriteIfRoom(data);
    ASSERT_GT(first, 0);
    ASSERT_LT(static_cast<std::size_t>(first), data.size());
    EXPECT_EQ(socket.WriteIfRoom(std::string_view(data).substr(first), true), 0);
    EXPECT_EQ(socket.LastError(), 0);
    std::string received;
    std::thread reader = ReadUntilEnd(pair.theirs, received);
    std::size_t sent = static_cast<std::size_t>(first);
    while (sent < data.size()) {
        const std::ptrdiff_t n = socket.WriteIfRoom(std::string_view(data).substr(sent));
        if (n < 0) break;
        sent += static_cast<std::size_t>(n);
        pollfd room{pair.ours, POLLOUT, 0};
        if (n == 0) ::poll(&room, 1, 1000);
    }
    EXPECT_EQ(sent, data.size());
    ::shutdown(pair.ours, SHUT_WR);
    reader.join();
    EXPECT_TRUE(received == data);

    ::close(pair.theirs);
    pair.theirs = -1;
    EXPECT_EQ(socket.WriteIfRoom("x"), -1);  // SIGPIPE would end the test
    EXPECT_EQ(socket.LastError(), EPIPE);
}

TEST(SocketRegistry, TickRuleShutsAnIdleConnectionDownOnce) {
    SocketRegistry registry({std::chrono::hours(1), 5, 0});
    SocketPair pair;
    Socket socket(pair.ours, 0, 0);
    ASSERT_TRUE(registry.Admit(socket));
    EXPECT_FALSE(registry.Admit(socket));  // already admitted
    ASSERT_TRUE(PollUntil(
        [&] { return registry.TickCount() == 1; }));  // the first connection wakes the reaper
    EXPECT_EQ(socket.IdleTicks(), 1);
    for (int i = 0; i < 4; ++i) registry.Tick();
    EXPECT_EQ(socket.IdleTicks(), 5);  // more than 5 is needed
    registry.Tick();
    EXPECT_EQ(socket.IdleTicks(), -1);
    registry.Tick();
    EXPECT_EQ(socket.IdleTicks(), -1);  // skipped from now on, not shut down again
    char c;
    EXPECT_EQ(socket.Read(&c, 1), 0u);  // shut down: the owner sees the end
    EXPECT_EQ(socket.IdleTicks(), 0);   // a completed read restarts the count
    EXPECT_EQ(registry.ConnectionCount(), 1u);
}

TEST(SocketRegistry, ConnectionWithIoEveryFiveTicksStaysOpen) {
    SocketRegistry registry({std::chrono::hours(1), 5, 0});
    SocketPair pair;
    Socket socket(pair.ours, 0, 0);
    ASSERT_TRUE(registry.Admit(socket));
    ASSERT_TRUE(PollUntil([&] { return registry.TickCount() == 1; }));
    for (int round = 0; round < 10; ++round) {
        while (socket.IdleTicks() < 5) registry.Tick();
        EXPECT_EQ(socket.WriteText("x"), 1u);
        EXPECT_EQ(socket.IdleTicks(), 0);
    }
    EXPECT_EQ(socket.LastError(), 0);
}

TEST(SocketRegistry, ReaperOnAMillisecondPeriodWakesABlockedReader) {
    SocketRegistry registry({1ms, 5, 0});
    SocketPair pair;
    auto socket = std::make_unique<Socket>(pair.ours, 0, 0);
    ASSERT_TRUE(registry.Admit(*socket));
    EXPECT_EQ(registry.ConnectionCount(), 1u);
    char c;
    auto read = std::async(std::launch::async, [&] { return socket->Read(&c, 1); });
    ASSERT_EQ(read.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(read.get(), 0u);
    socket.reset();
    EXPECT_EQ(registry.ConnectionCount(), 0u);
    // With no connection left the reaper ticks at most once more, then waits for the next one.
    const std::uint64_t before = registry.TickCount();
    std::this_thread::sleep_for(50ms);
    EXPECT_LE(registry.TickCount(), before + 1);
}

// Connections that come and go while a period runs (a new connection per request) wake nobody:
// only the first one after the reaper's wait without a time-out does.
TEST(SocketRegistry, OnlyTheFirstConnectionAfterAnIdleWaitWakesTheReaper) {
    SocketRegistry registry({std::chrono::hours(1), 5, 0});
    {
        SocketPair pair;
        Socket first(pair.ours, 0, 0);
        ASSERT_TRUE(registry.Admit(first));
        ASSERT_TRUE(PollUntil([&] { return registry.TickCount() == 1; }));
    }
    for (int i = 0; i < 20; ++i) {
        SocketPair pair;
        Socket next(pair.ours, 0, 0);
        ASSERT_TRUE(registry.Admit(next));
    }
    std::this_thread::sleep_for(30ms);  // time enough for a wrong wake-up to tick
    EXPECT_EQ(registry.TickCount(), 1u);
}

TEST(SocketRegistry, NoTicksWhileNoConnectionExists) {
    SocketRegistry registry({1ms, 5, 0});
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(registry.TickCount(), 0u);
}

TEST(SocketRegistry, LimitRefusesAndDestroyingUncounts) {
    SocketRegistry registry({std::chrono::hours(1), 5, 2});
    SocketPair a, b, c;
    auto s1 = std::make_unique<Socket>(a.ours, 0, 0);
    Socket s2(b.ours, 0, 0);
    Socket s3(c.ours, 0, 0);
    EXPECT_TRUE(registry.Admit(*s1));
    EXPECT_TRUE(registry.Admit(s2));
    EXPECT_FALSE(registry.Admit(s3));
    EXPECT_EQ(registry.ConnectionCount(), 2u);
    s1.reset();
    EXPECT_EQ(registry.ConnectionCount(), 1u);
    EXPECT_TRUE(registry.Admit(s3));
    EXPECT_EQ(registry.ConnectionCount(), 2u);
    {
        SocketPair d;
        Socket never(d.ours, 0, 0);  // never admitted: destroying it changes no count
    }
    EXPECT_EQ(registry.ConnectionCount(), 2u);
}

TEST(SocketRegistry, ASocketThatLeavesEarlyFreesItsSlotAndIsNoLongerWaitedFor) {
    auto registry =
        std::make_unique<SocketRegistry>(SocketRegistry::Options{std::chrono::hours(1), 5, 0, 1});
    SocketPair a, b;
    Socket answered(a.ours, 0, 0);
    Socket next(b.ours, 0, 0);
    ASSERT_TRUE(registry->Admit(answered));
    EXPECT_FALSE(registry->Admit(next));  // one per address
    answered.LeaveRegistry();
    answered.LeaveRegistry();  // a second time changes nothing
    EXPECT_EQ(registry->ConnectionCount(), 0u);
    EXPECT_TRUE(registry->Admit(next));
    EXPECT_EQ(registry->ConnectionCount(), 1u);
    // Stop waits for `next` only; `answered`, still open, is neither cut nor waited for.
    std::thread owner([&next] {
        char buf[16];
        while (next.Read(buf, sizeof buf) > 0) {
        }
        next.LeaveRegistry();
    });
    registry->Stop();
    owner.join();
    EXPECT_EQ(registry->ConnectionCount(), 0u);
    registry.reset();
    // Still connected: the peer sees no end, and the socket is destroyed without its registry.
    EXPECT_EQ(::send(a.theirs, "x", 1, MSG_NOSIGNAL), 1);
    char c = 0;
    EXPECT_EQ(answered.Read(&c, 1), 1u);
    EXPECT_EQ(c, 'x');
}

// A newcomer at the limit of all connections takes the slot of one that gives way, in one step:
// the count never drops, so no other connection can take the slot between the two.
TEST(SocketRegistry, ANewcomerTakesTheSlotOfOneThatGivesWayInOneStep) {
    SocketRegistry registry({std::chrono::hours(1), 5, 2, 1});
    SocketPair a, b, c, d, e, f;
    auto held = std::make_unique<Socket>(a.ours, 1, 0);
    Socket other(b.ours, 2, 0);
    Socket newcomer(c.ours, 3, 0);
    Socket late(d.ours, 4, 0);
    ASSERT_TRUE(registry.Admit(*held));
    ASSERT_TRUE(registry.Admit(other));
    bool allFull = false;
    EXPECT_FALSE(registry.Admit(newcomer, &allFull));
    EXPECT_TRUE(allFull);
    EXPECT_TRUE(registry.AdmitInPlaceOf(newcomer, *held));
    EXPECT_EQ(registry.ConnectionCount(), 2u);
    EXPECT_FALSE(registry.Admit(late, &allFull));  // the slot is the newcomer's
    EXPECT_TRUE(allFull);
    EXPECT_FALSE(registry.AdmitInPlaceOf(late, *held));  // it has left already
    held.reset();                                        // and its end changes no count
    EXPECT_EQ(registry.ConnectionCount(), 2u);

    // The newcomer's own address at its cap (the one giving way aside): nothing changes.
    Socket sameAddress(e.ours, 3, 0);
    EXPECT_FALSE(registry.AdmitInPlaceOf(sameAddress, other));
    Socket sameAsLeaving(f.ours, 2, 0);
    EXPECT_TRUE(registry.AdmitInPlaceOf(sameAsLeaving, other));
    EXPECT_EQ(registry.ConnectionCount(), 2u);
    newcomer.LeaveRegistry();
    EXPECT_EQ(registry.ConnectionCount(), 1u);
    sameAsLeaving.LeaveRegistry();
}

TEST(SocketRegistry, StopShutsLiveConnectionsAndWaitsForTheirOwners) {
    auto registry =
        std::make_unique<SocketRegistry>(SocketRegistry::Options{std::chrono::hours(1), 5, 0});
    std::vector<SocketPair> pairs(4);
    std::vector<std::thread> owners;
    for (SocketPair& p : pairs) {
        auto socket = std::make_unique<Socket>(p.ours, 0, 0);
        ASSERT_TRUE(registry->Admit(*socket));
        owners.emplace_back([s = std::move(socket)]() mutable {
            char buf[64];
            while (s->Read(buf, sizeof buf) > 0) {
            }
            std::this_thread::sleep_for(5ms);  // the owner takes a moment before it lets go
            s.reset();
        });
    }
    registry->Stop();
    EXPECT_EQ(registry->ConnectionCount(), 0u);
    SocketPair late;
    Socket refused(late.ours, 0, 0);
    EXPECT_FALSE(registry->Admit(refused));
    registry.reset();
    for (std::thread& t : owners) t.join();
}

TEST(Listener, AcceptsOnLoopbackWithCloseOnExec) {
    int error = 0;
    UniqueFd listener = ListenTcp("127.0.0.1", 0, 8, error);
    ASSERT_TRUE(listener) << SystemErrorText(error);
    const std::uint16_t port = LocalPort(listener.Get());
    ASSERT_NE(port, 0);
    EXPECT_NE(::fcntl(listener.Get(), F_GETFD) & FD_CLOEXEC, 0);

    UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    AcceptedConnection conn = AcceptConnection(listener.Get(), error);
    ASSERT_TRUE(conn.fd) << SystemErrorText(error);
    EXPECT_NE(::fcntl(conn.fd.Get(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(IPv4ToDotted(conn.address), "127.0.0.1");
    EXPECT_NE(conn.port, 0);

    Socket socket(conn.fd.Release(), conn.address, conn.port);
    EXPECT_EQ(socket.WriteText("hello"), 5u);
    char buf[8] = {};
    EXPECT_EQ(::read(client.Get(), buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf), "hello");

    // The port is taken: a second listener is refused with EADDRINUSE.
    UniqueFd second = ListenTcp("127.0.0.1", port, 8, error);
    EXPECT_FALSE(second);
    EXPECT_EQ(error, EADDRINUSE);
    ListenTcp("not-an-address", 0, 8, error);
    EXPECT_EQ(error, EINVAL);
}

TEST(Listener, ShutdownWakesABlockedAccept) {
    int error = 0;
    UniqueFd listener = ListenTcp("127.0.0.1", 0, 8, error);
    ASSERT_TRUE(listener);
    auto accepted = std::async(std::launch::async, [&] {
        int e = 0;
        AcceptedConnection c = AcceptConnection(listener.Get(), e);
        return std::make_pair(c.fd.Valid(), e);
    });
    std::this_thread::sleep_for(20ms);
    ShutdownListener(listener.Get());
    ASSERT_EQ(accepted.wait_for(10s), std::future_status::ready);
    const auto [valid, e] = accepted.get();
    EXPECT_FALSE(valid);
    EXPECT_FALSE(IsTransientAcceptError(e));
    EXPECT_TRUE(IsTransientAcceptError(ECONNABORTED));
    EXPECT_TRUE(IsTransientAcceptError(EMFILE));
}
