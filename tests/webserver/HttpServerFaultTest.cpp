// The HTTP server when its own resources fail: a connection thread that cannot be started, an
// exception inside a connection's body. Each costs that one connection, never the server.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "HttpServerFixture.h"
#include "support/WaitUntil.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace webtest {
namespace {

constexpr const char* kGet = "GET /20240105/a.wav HTTP/1.0\r\n\r\n";

// A worker is held while it runs a CGI script for its connection: here one that waits until the
// test releases it. (A client that waits, sends half a request, or does not read its answer,
// holds none.)
const std::string kHeldGet = "GET /cgi-bin/held.sh HTTP/1.0\r\nConnection: keep-alive\r\n\r\n";

class HttpServerFaultTest : public HttpServerFixture {
  protected:
    void SetUp() override {
        HttpServerFixture::SetUp();
        WriteFile("/20240105/a.wav", "RIFF....WAVEdata");
        std::filesystem::create_directories(root_ + "/cgi-bin");
        WriteFile("/cgi-bin/held.sh", "#!/bin/sh\nwhile [ ! -e " + base_ +
                                          "/release ]; do sleep 0.05; done\n"
                                          "printf 'Content-Type: text/plain\\n\\nreleased'\n");
        ::chmod((root_ + "/cgi-bin/held.sh").c_str(), 0755);
        // Two slots: a failed connection that stayed counted would soon turn every client away.
        config_.MaxConnections = 2;
    }

    // One worker to start with, room for held connections, and each worker's start counted.
    void CountWorkerStarts() {
        config_.MaxConnections = 8;
        config_.PrestartedWorkers = 1;
        config_.IdleTimeout = std::chrono::seconds(60);  // the held connections stay while tested
        config_.StartConnectionThread = [this](web::Thread& thread) {
            ++started_;
            thread.Start();
        };
    }

    // Lets every held script end, and takes the client's answer: its connection's worker is
    // free again.
    void Release(RawHttpClient& client) {
        std::ofstream(base_ + "/release").flush();
        const auto answer = client.ReadResponse();
        EXPECT_EQ(answer.statusLine, "HTTP/1.0 200 OK");
        EXPECT_EQ(answer.body, "released");
    }

    std::atomic<int> started_{0};
};

const std::string kKeepAlive = "GET /20240105/a.wav HTTP/1.0\r\nConnection: keep-alive\r\n\r\n";

// A worker that cannot be started (a thread limit) is logged and costs no connection: the one at
// hand is served by the worker that took it, and so is every later one. Without even one worker
// the server does not start.
TEST_F(HttpServerFaultTest, AWorkerThatCannotStartCostsNoConnection) {
    std::atomic<int> calls{0};
    config_.PrestartedWorkers = 1;
    config_.StartConnectionThread = [&](web::Thread& thread) {
        const int call = ++calls;
        if (call >= 2 && call <= 6) {  // the first one starts, then five fail
            throw std::system_error(EAGAIN, std::generic_category(), "injected thread limit");
        }
        thread.Start();
    };
    StartServer();
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(PollUntil([&] { return server_->IdleWorkers() >= 1; }, 20s));
        EXPECT_EQ(Fetch(port_, kGet).body, "RIFF....WAVEdata") << i;
    }
    server_->Stop();
    EXPECT_GE(calls.load(), 7);  // each connection found no other worker waiting and asked
    const std::string errors = Log("error_log");
    EXPECT_NE(errors.find("thread for 127.0.0.1 failed to start, reason: injected thread limit"),
              std::string::npos)
        << errors;

    config_.StartConnectionThread = [](web::Thread&) {
        throw std::system_error(EAGAIN, std::generic_category(), "injected thread limit");
    };
    web::HttpServer none(config_, [this](const std::string& text) { startupErrors_ += text; });
    EXPECT_FALSE(none.Start());
    EXPECT_EQ(startupErrors_.rfind("Failed to start the server threads: injected thread limit", 0),
              0u)
        << startupErrors_;
}

// Connections are served by workers that live on: one after another by the same two (the one
// that takes a connection starts a second to wait meanwhile). A kept-alive connection that waits
// for its next request holds no worker: six of them, each asked again in turn, are all served by
// those two (the grower, held back here, adds none).
TEST_F(HttpServerFaultTest, WorkersServeConnectionAfterConnection) {
    CountWorkerStarts();
    config_.GrowDelay = std::chrono::hours(1);
    StartServer();
    for (int i = 0; i < 20; ++i) {
        // Once every worker is back from the last connection (it closes after the client has all).
        ASSERT_TRUE(
            PollUntil([&] { return server_->IdleWorkers() == std::size_t(started_); }, 20s));
        EXPECT_EQ(Fetch(port_, kGet).body, "RIFF....WAVEdata") << i;
    }
    EXPECT_EQ(started_.load(), 2);

    std::vector<std::unique_ptr<RawHttpClient>> clients(6);
    for (int round = 0; round < 3; ++round) {
        for (auto& client : clients) {
            // Both workers wait: the connections served before hold none.
            ASSERT_TRUE(PollUntil([&] { return server_->IdleWorkers() == 2; }, 20s)) << round;
            if (!client) client = std::make_unique<RawHttpClient>(port_);
            client->Send(kKeepAlive);
            EXPECT_EQ(client->ReadResponse().body, "RIFF....WAVEdata") << round;
        }
    }
    EXPECT_EQ(started_.load(), 2);
    EXPECT_EQ(server_->Workers(), 2u);
    // Clients that leave while their connections wait: each ends there, as an empty request.
    for (auto& client : clients) client->Close();
    EXPECT_TRUE(PollUntil(
        [&] { return Count(Log("access_log"), "] \" \" 400 -\r\n") == clients.size(); }, 20s));
}

// Past EagerWorkers no worker starts merely because none is idle: short connections are served
// one after another by the workers there are. A connection that waits while every worker is held
// (here by held scripts) still gets a worker of its own, started for it, and only one: the pool
// grows by the connections that wait.
TEST_F(HttpServerFaultTest, PastTheEagerWorkersOnlyAWaitingConnectionStartsOne) {
    CountWorkerStarts();
    config_.EagerWorkers = 2;
    StartServer();
    RawHttpClient a(port_);
    a.Send(kHeldGet);  // holds the first worker; the second started at once
    ASSERT_TRUE(PollUntil([&] { return started_ == 2 && server_->IdleWorkers() == 1; }, 20s));
    for (int i = 0; i < 10; ++i) {  // one after another on the second worker: no more start
        EXPECT_EQ(Fetch(port_, kGet).body, "RIFF....WAVEdata") << i;
        ASSERT_TRUE(PollUntil([&] { return server_->IdleWorkers() == 1; }, 20s));
    }
    EXPECT_EQ(started_.load(), 2);

    RawHttpClient b(port_);  // holds the second worker
    b.Send(kHeldGet);
    ASSERT_TRUE(PollUntil([&] { return server_->IdleWorkers() == 0; }, 20s));
    EXPECT_EQ(started_.load(), 2);
    RawHttpClient c(port_);  // waits: every worker is held
    c.Send(kKeepAlive);
    EXPECT_EQ(c.ReadResponse().body, "RIFF....WAVEdata");
    EXPECT_EQ(started_.load(), 3);
    for (RawHttpClient* client : {&a, &b}) Release(*client);
    for (RawHttpClient* client : {&a, &b, &c}) {  // each still served on its connection
        client->Send(kKeepAlive);
        EXPECT_EQ(client->ReadResponse().body, "RIFF....WAVEdata");
    }
    EXPECT_EQ(started_.load(), 3);

    // Once they are gone, the pool is back to the eager two, both waiting.
    for (RawHttpClient* client : {&a, &b, &c}) client->Close();
    ASSERT_TRUE(
        PollUntil([&] { return server_->Workers() == 2 && server_->IdleWorkers() == 2; }, 20s));
    EXPECT_EQ(Fetch(port_, kGet).body, "RIFF....WAVEdata");
    EXPECT_EQ(started_.load(), 3);
}

// A kept-alive connection waits for the workers of its room (the rooms take its connections in
// turn). When every one of them is held (here by connections of that room whose scripts are
// held), a waiting connection there still gets a worker of its own, started in its room, although
// the other room has workers waiting and serving all along.
TEST_F(HttpServerFaultTest, AConnectionWhoseRoomIsHeldGetsAWorkerThere) {
    config_.MaxConnections = 16;
    config_.EagerWorkers = 8;  // two rooms of four workers
    config_.PrestartedWorkers = 8;
    config_.IdleTimeout = std::chrono::seconds(60);
    StartServer();
    // Ten kept-alive connections, one after another: in rooms 0, 1, 0, 1, ...
    std::vector<std::unique_ptr<RawHttpClient>> clients;
    for (int i = 0; i < 10; ++i) {
        clients.push_back(std::make_unique<RawHttpClient>(port_));
        clients.back()->Send(kKeepAlive);
        ASSERT_EQ(clients.back()->ReadResponse().body, "RIFF....WAVEdata") << i;
        // Its worker is back once the connection waits.
        ASSERT_TRUE(PollUntil([&] { return server_->IdleWorkers() == 8; }, 20s)) << i;
    }
    for (int i : {0, 2, 4, 6}) clients[i]->Send(kHeldGet);  // room 0's four workers held
    ASSERT_TRUE(PollUntil([&] { return server_->IdleWorkers() == 4; }, 20s));
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread other([&] {  // room 1 serves on
        while (!done) {
            clients[1]->Send(kKeepAlive);
            if (clients[1]->ReadResponse().body != "RIFF....WAVEdata") ++wrong;
        }
    });
    clients[8]->Send(kKeepAlive);  // a connection of room 0
    EXPECT_EQ(clients[8]->ReadResponse().body, "RIFF....WAVEdata");
    done = true;
    other.join();
    EXPECT_EQ(wrong.load(), 0);
    for (int i : {0, 2, 4, 6}) Release(*clients[i]);  // held until now
}

// A worker that wakes to several ready connections takes their events together and serves the
// first; the others are passed on to the workers of its room. When the one it serves holds it
// (a held script) and every other worker of the room is held too, a connection passed on
// still gets a worker of its own, started for it, as one that waits for its event would.
TEST_F(HttpServerFaultTest, AConnectionPassedOnWhileEveryWorkerIsHeldGetsAWorker) {
    CountWorkerStarts();
    config_.EagerWorkers = 1;  // one room, one worker to start with
    // Long enough for both of the requests below to have come before a worker is started for
    // them, so that the one started takes their events together.
    config_.GrowDelay = 200ms;
    StartServer();
    const auto keptAlive = [&] {  // served, then waiting in the room
        auto client = std::make_unique<RawHttpClient>(port_);
        client->Send(kKeepAlive);
        EXPECT_EQ(client->ReadResponse().body, "RIFF....WAVEdata");
        EXPECT_TRUE(PollUntil([&] { return server_->IdleWorkers() == 1; }, 20s));
        return client;
    };
    const std::unique_ptr<RawHttpClient> a = keptAlive();
    const std::unique_ptr<RawHttpClient> b = keptAlive();
    RawHttpClient c(port_);
    c.Send(kHeldGet);  // holds the first worker
    ASSERT_TRUE(PollUntil([&] { return server_->IdleWorkers() == 0; }, 20s));
    a->Send(kHeldGet);    // will hold the worker started for the two
    b->Send(kKeepAlive);  // passed on by it
    EXPECT_EQ(b->ReadResponse().body, "RIFF....WAVEdata");
    EXPECT_EQ(started_.load(), 3);
    for (RawHttpClient* client : {a.get(), &c}) Release(*client);  // held until now
}

// The pool starts at once as many workers as twice the processors the server may run on: a server
// confined to one processor (as by taskset, or a container's share of the machine) has two, not
// two for each processor of the machine.
TEST_F(HttpServerFaultTest, TheEagerWorkersCountTheProcessorsTheServerMayUse) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    // The server takes the processors of the thread that starts it, which it confines here.
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    struct Unconfine {
        cpu_set_t set;
        ~Unconfine() { sched_setaffinity(0, sizeof set, &set); }
    } unconfine{allowed};
    CountWorkerStarts();
    config_.GrowDelay = std::chrono::hours(1);
    StartServer();
    RawHttpClient a(port_);
    a.Send(kHeldGet);  // holds the first worker; the second started at once
    ASSERT_TRUE(PollUntil([&] { return started_ == 2 && server_->IdleWorkers() == 1; }, 20s));
    RawHttpClient b(port_);
    b.Send(kHeldGet);  // holds the second: no third starts, two are all that are eager here
    ASSERT_TRUE(PollUntil([&] { return server_->IdleWorkers() == 0; }, 20s));
    EXPECT_EQ(started_.load(), 2);
    EXPECT_EQ(server_->Workers(), 2u);
    for (RawHttpClient* client : {&a, &b}) Release(*client);
}

// A kept-alive connection's next request that comes while its answer is still going out (here
// the client sends it after the first bytes of a large answer, which its small receive buffer
// holds back) is answered after it, not left waiting for the idle time-out.
TEST_F(HttpServerFaultTest, ARequestThatComesDuringTheAnswerIsServedNext) {
    config_.IdleTimeout = std::chrono::seconds(60);
    config_.SendTimeout = std::chrono::seconds(60);
    const std::string large(16u << 20, 'v');
    WriteFile("/20240105/large.wav", large);
    StartServer();
    RawHttpClient c(port_, nullptr, 4096);
    c.Send(kKeepAlive);  // a first answer: the connection has waited for a request before
    EXPECT_EQ(c.ReadResponse().body, "RIFF....WAVEdata");
    c.Send("GET /20240105/large.wav HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    ASSERT_TRUE(c.Fill());  // the answer has begun; most of it cannot have gone out yet
    c.Send(kKeepAlive);
    const auto answer = c.ReadResponse();
    EXPECT_EQ(answer.body.size(), large.size());
    EXPECT_TRUE(answer.body == large);  // (not printed: 16 MB)
    EXPECT_EQ(c.ReadResponse().body, "RIFF....WAVEdata");
}

// Many clients at once over few workers, each asking again and again on its kept-alive
// connection, some leaving and coming back, one pipelining two requests: every answer is whole and
// in order on its own connection, and the server then stops with connections still waiting.
TEST_F(HttpServerFaultTest, ManyKeptAliveClientsAreServedOverFewWorkers) {
    config_.MaxConnections = 64;
    config_.EagerWorkers = 2;
    config_.IdleTimeout = std::chrono::seconds(60);
    WriteFile("/20240105/b.wav", Pattern(70000));
    StartServer();
    constexpr int kClients = 12;
    constexpr int kRequests = 40;
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    std::vector<std::unique_ptr<RawHttpClient>> left(kClients);
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            auto client = std::make_unique<RawHttpClient>(port_);
            for (int r = 0; r < kRequests; ++r) {
                if (r % 15 == 14) client = std::make_unique<RawHttpClient>(port_);  // comes back
                const bool large = (r + c) % 3 == 0;
                const std::string get = std::string("GET /20240105/") +
                                        (large ? "b.wav" : "a.wav") +
                                        " HTTP/1.0\r\nConnection: keep-alive\r\n\r\n";
                client->Send(c == 0 ? get + get : get);  // the first client pipelines
                for (int i = 0; i < (c == 0 ? 2 : 1); ++i) {
                    const std::string body = client->ReadResponse().body;
                    if (body != (large ? Pattern(70000) : std::string("RIFF....WAVEdata"))) ++wrong;
                }
            }
            left[c] = std::move(client);  // still open at the stop
        });
    }
    for (auto& client : clients) client.join();
    EXPECT_EQ(wrong.load(), 0);
    server_->Stop();
    for (const auto& client : left) EXPECT_TRUE(client->ClosedByServer());
}

// Throws inside the connection's body for one path.
class ThrowingPolicy final : public web::IHttpAccessPolicy {
  public:
    bool MayFetch(std::uint32_t, std::string_view path) const override {
        if (path == "/20240105/boom.wav") throw std::runtime_error("policy store unreadable");
        return true;
    }
};

TEST_F(HttpServerFaultTest, AnExceptionInAConnectionEndsThatConnectionOnly) {
    StartServer(std::make_shared<ThrowingPolicy>());
    for (int i = 0; i < 5; ++i) {
        RawHttpClient c(port_);
        c.Send("GET /20240105/boom.wav HTTP/1.0\r\nUser-Agent: boom/1\r\n\r\n");
        EXPECT_TRUE(c.ClosedByServer()) << i;
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(PollUntil([&] { return Fetch(port_, kGet).body == "RIFF....WAVEdata"; }, 20s))
            << i;
    }
    server_->Stop();
    EXPECT_NE(
        Log("error_log").find("connection of 127.0.0.1 failed, reason: policy store unreadable"),
        std::string::npos);
    // Each failed request got as far as its mapping: its agent line is written all the same.
    EXPECT_EQ(Count(Log("agent_log"), "boom/1\r\n"), 5u);
}

}  // namespace
}  // namespace webtest
