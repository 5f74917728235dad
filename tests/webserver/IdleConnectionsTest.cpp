// Where kept-alive connections wait between requests: what happens to the client's bytes, close
// or reset that come while the connection is being served, and whose event is dropped then.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/WaitUntil.h"
#include "webserver/IdleConnections.h"
#include "webserver/Socket.h"

using namespace testsupport;
using web::IdleConnections;

namespace {

// A loopback TCP connection: the server's end in a connection record, the client's end here.
struct Connected {
    web::UniqueFd client;
    std::unique_ptr<web::THTTPServerThread> connection;
};

Connected Connect(const web::HttpServerContext& context) {
    Connected c;
    int error = 0;
    const web::UniqueFd listener = web::ListenTcp("127.0.0.1", 0, 4, error);
    if (!listener) return c;
    c.client.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(web::LocalPort(listener.Get()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(c.client.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return c;
    web::AcceptedConnection accepted = web::AcceptConnection(listener.Get(), error);
    if (!accepted.fd) return c;
    c.connection = std::make_unique<web::THTTPServerThread>(
        context,
        std::make_unique<web::Socket>(accepted.fd.Release(), accepted.address, accepted.port));
    return c;
}

struct WhileServedCase {
    const char* what;
    void (*client)(web::UniqueFd& fd);  // what the client does while its connection is served
    IdleConnections::Parked expected;   // at the connection's next wait
};

TEST(IdleConnections, WhatCameWhileTheConnectionWasServedIsLookedForAtItsNextWait) {
    const WhileServedCase cases[] = {
        {"nothing", [](web::UniqueFd&) {}, IdleConnections::Parked::Waiting},
        {"its next request",
         [](web::UniqueFd& fd) { ASSERT_EQ(::send(fd.Get(), "GET", 3, MSG_NOSIGNAL), 3); },
         IdleConnections::Parked::Arrived},
        {"its close", [](web::UniqueFd& fd) { fd.Reset(); }, IdleConnections::Parked::Arrived},
        // A reset leaves an error, not bytes: the connection must not wait for an event that has
        // come and gone, holding its slot until the idle time-out.
        {"its reset",
         [](web::UniqueFd& fd) {
             const linger abort{1, 0};
             ASSERT_EQ(::setsockopt(fd.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
             fd.Reset();
         },
         IdleConnections::Parked::Arrived},
    };
    web::HttpServerContext context;  // nothing is served here
    context.IdleTimeout = std::chrono::seconds(60);
    for (const WhileServedCase& c : cases) {
        SCOPED_TRACE(c.what);
        IdleConnections idle(1);
        Connected connected = Connect(context);
        ASSERT_TRUE(connected.connection);
        const int fd = connected.connection->Fd();
        web::THTTPServerThread* const record = connected.connection.get();
        // Its first wait, then a worker takes it to serve its request.
        ASSERT_EQ(idle.Park(connected.connection), IdleConnections::Parked::Waiting);
        const std::uint64_t key = record->WaitKey();
        std::unique_ptr<web::THTTPServerThread> served = idle.Take(key);
        ASSERT_EQ(served.get(), record);

        c.client(connected.client);
        if (c.expected == IdleConnections::Parked::Arrived) {
            // The event comes while it is served: the worker it wakes finds nothing to take.
            ASSERT_TRUE(PollUntil([fd] {
                pollfd pfd{fd, POLLIN, 0};
                return ::poll(&pfd, 1, 0) == 1;
            }));
        }
        EXPECT_EQ(idle.Take(key), nullptr);
        EXPECT_EQ(idle.Park(served), c.expected);
        EXPECT_EQ(served != nullptr, c.expected == IdleConnections::Parked::Arrived);
        idle.Close();
    }
}

// Waiting connections are shared among the rooms in turn, each watched in its own home only: the
// client's bytes wake that room and no other.
TEST(IdleConnections, EachWaitingConnectionWakesItsHomeRoomAndTheRoomsShareThem) {
    web::HttpServerContext context;  // nothing is served here
    context.IdleTimeout = std::chrono::seconds(60);
    IdleConnections idle(2);
    std::vector<Connected> connected(4);
    std::vector<std::uint64_t> keys;
    for (Connected& c : connected) {
        c = Connect(context);
        ASSERT_TRUE(c.connection);
        web::THTTPServerThread* const record = c.connection.get();
        ASSERT_EQ(idle.Park(c.connection), IdleConnections::Parked::Waiting);
        keys.push_back(record->WaitKey());
    }
    std::vector<std::size_t> homes;
    for (std::size_t i = 0; i < connected.size(); ++i) {
        ASSERT_EQ(::send(connected[i].client.Get(), "GET", 3, MSG_NOSIGNAL), 3);
        // The connection events each room has (its idle timer aside).
        std::vector<std::pair<std::size_t, std::uint64_t>> woken;
        ASSERT_TRUE(PollUntil([&] {
            for (std::size_t room = 0; room < 2; ++room) {
                epoll_event events[4];
                const int n = ::epoll_wait(idle.PollFd(room), events, 4, 0);
                for (int k = 0; k < n; ++k) {
                    const std::uint64_t key = events[k].data.u64;
                    if (key != IdleConnections::kTimerKey) woken.emplace_back(room, key);
                }
            }
            return !woken.empty();
        }));
        ASSERT_EQ(woken.size(), 1u) << i;  // one room only
        EXPECT_EQ(woken[0].second, keys[i]);
        ASSERT_NE(idle.Take(keys[i]), nullptr);
        homes.push_back(woken[0].first);
    }
    EXPECT_EQ(homes, (std::vector<std::size_t>{0, 1, 0, 1}));
    idle.Close();
}

// Each room's idle timer ends that room's waiting connections, and is watched by that room only.
TEST(IdleConnections, EachRoomsTimerEndsItsOwnConnections) {
    web::HttpServerContext context;                      // nothing is served here
    context.IdleTimeout = std::chrono::milliseconds(0);  // due as soon as they wait
    IdleConnections idle(2);
    std::vector<Connected> connected(2);
    std::vector<web::THTTPServerThread*> records;
    for (Connected& c : connected) {
        c = Connect(context);
        ASSERT_TRUE(c.connection);
        records.push_back(c.connection.get());
        ASSERT_EQ(idle.Park(c.connection), IdleConnections::Parked::Waiting);
    }
    for (const std::size_t room : {std::size_t{1}, std::size_t{0}}) {
        SCOPED_TRACE(room);
        ASSERT_TRUE(PollUntil([&] {
            epoll_event event{};
            return ::epoll_wait(idle.PollFd(room), &event, 1, 0) == 1 &&
                   event.data.u64 == IdleConnections::kTimerKey;
        }));
        const auto expired = idle.TakeExpired(room, std::chrono::steady_clock::now());
        ASSERT_EQ(expired.size(), 1u);
        EXPECT_EQ(expired[0].get(), records[room]);  // homes 0 and 1 in turn
    }
    EXPECT_TRUE(idle.Close().empty());
}

// Events a worker took beside its own are passed on: the room's workers take their connections
// in the order they came, skipping one that its own later event (or the stop) took meanwhile. A
// nudged room wakes its waiting workers for as long as passed-on events wait there, whichever
// worker takes the first: three passed on while workers wait need three of them, not one.
TEST(IdleConnections, PassedOnEventsAreTakenInTurnAndTheRoomStaysNudgedUntilTheyAre) {
    web::HttpServerContext context;  // nothing is served here
    context.IdleTimeout = std::chrono::seconds(60);
    IdleConnections idle(2);
    std::vector<Connected> connected(7);
    std::vector<web::THTTPServerThread*> records;
    std::vector<std::uint64_t> keys;
    for (Connected& c : connected) {
        c = Connect(context);
        ASSERT_TRUE(c.connection);
        records.push_back(c.connection.get());
        ASSERT_EQ(idle.Park(c.connection), IdleConnections::Parked::Waiting);
        keys.push_back(records.back()->WaitKey());
    }
    // A waiting worker's wake: how many of the events it could take are the nudge.
    const auto nudged = [&idle](std::size_t room) {
        epoll_event events[4];
        const int n = ::epoll_wait(idle.PollFd(room), events, 4, 0);
        int nudges = 0;
        for (int k = 0; k < n; ++k) nudges += events[k].data.u64 == IdleConnections::kNudgeKey;
        return nudges;
    };
    // Homes 0, 1, 0, 1, 0, 1, 0: room 0 has connections 0, 2, 4 and 6.
    idle.Nudge(0);  // nothing passed on: nothing to wake for
    EXPECT_EQ(nudged(0), 0);
    const std::uint64_t passed[] = {keys[4], keys[0], keys[2], keys[6]};
    idle.PassOn(0, passed, 4);
    EXPECT_EQ(idle.Passed(0), 4u);
    EXPECT_EQ(idle.Passed(1), 0u);
    EXPECT_EQ(idle.TakePassed(1), nullptr);
    EXPECT_EQ(nudged(0), 0);  // not nudged yet
    idle.Nudge(0);
    idle.Nudge(0);
    EXPECT_EQ(nudged(1), 0);
    EXPECT_EQ(nudged(0), 1);
    EXPECT_EQ(nudged(0), 1);                 // the next waiting worker wakes as well
    ASSERT_NE(idle.Take(keys[0]), nullptr);  // its own later event came first
    std::unique_ptr<web::THTTPServerThread> first = idle.TakePassed(0);
    EXPECT_EQ(first.get(), records[4]);
    EXPECT_EQ(nudged(0), 1);  // two still wait
    std::unique_ptr<web::THTTPServerThread> second = idle.TakePassed(0);
    EXPECT_EQ(second.get(), records[2]);
    EXPECT_EQ(nudged(0), 1);
    std::unique_ptr<web::THTTPServerThread> third = idle.TakePassed(0);
    EXPECT_EQ(third.get(), records[6]);
    EXPECT_EQ(nudged(0), 0);  // all taken: the workers sleep on
    EXPECT_EQ(idle.TakePassed(0), nullptr);
    EXPECT_EQ(idle.Passed(0), 0u);
    idle.PassOn(0, &keys[4], 1);  // being served now: found gone, and the room not nudged
    idle.Nudge(0);
    EXPECT_EQ(idle.TakePassed(0), nullptr);
    EXPECT_EQ(nudged(0), 0);

    // The stop: what was passed on is gone with the connections.
    idle.PassOn(1, &keys[1], 1);
    idle.Nudge(1);
    EXPECT_EQ(idle.Close().size(), 3u);  // connections 1, 3 and 5
    EXPECT_EQ(idle.Passed(1), 0u);
    EXPECT_EQ(idle.TakePassed(1), nullptr);
    EXPECT_EQ(nudged(1), 0);
}

}  // namespace
