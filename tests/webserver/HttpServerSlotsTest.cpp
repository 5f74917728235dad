// The HTTP server against clients that hold on: error answers that must arrive although the client
// is still sending, partial requests from one peer, a head that never ends, a reader that trickles.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HttpServerFixture.h"
#include "support/WaitUntil.h"

using namespace testsupport;

namespace webtest {
namespace {

class HttpServerSlotsTest : public HttpServerFixture {
  protected:
    void SetUp() override {
        HttpServerFixture::SetUp();
        WriteFile("/20240105/a.wav", "RIFF....WAVEdata");
        config_.ReadTimeout = std::chrono::seconds(20);
        config_.HeadTimeout = std::chrono::seconds(20);
        config_.LingerTime = std::chrono::seconds(20);  // generous: the client must get its answer
    }
};

TEST_F(HttpServerSlotsTest, ErrorAnswersArriveWhileTheClientIsStillSending) {
    // More than the socket buffers of both ends hold, so the server must read it for the client's
    // send to finish.
    config_.LingerBytes = 64u << 20;
    StartServer();
    const std::string body(24u << 20, 'x');
    const std::string requests[] = {
        "POST /20240105/a.wav HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body,
        "POST /20240105/a.wav HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n" + body,
        "POST /20240105/a.wav HTTP/1.0\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n" + body,
    };
    const char* const expected[] = {"HTTP/1.0 413 Request Entity Too Large",
                                    "HTTP/1.0 411 Length Required", "HTTP/1.0 400 Bad Request"};
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < 3; ++i) {
            // Like many simple clients, it sends the whole request before it reads.
            RawHttpClient c(port_);
            EXPECT_TRUE(c.Send(requests[i])) << round << " " << expected[i];
            const auto r = c.ReadResponse();
            EXPECT_TRUE(r.complete) << round << " " << expected[i];
            EXPECT_EQ(r.statusLine, expected[i]) << round;
            EXPECT_TRUE(c.ClosedByServer());
        }
    }
}

TEST_F(HttpServerSlotsTest, PartialRequestsFromOnePeerDoNotStopAnother) {
    config_.ListenBacklog = 512;
    StartServer();
    std::vector<std::unique_ptr<RawHttpClient>> stalled;
    for (int i = 0; i < 300; ++i) {
        stalled.push_back(std::make_unique<RawHttpClient>(port_));
        stalled.back()->Send("GET /20240105/a.wav HTTP/1.0\r\nHost: x\r\n");
    }
    // This peer has all its slots; it gets 503 at once. Another peer is served.
    RawHttpClient more(port_);
    EXPECT_EQ(more.ReadResponse().statusLine, "HTTP/1.0 503 Service Unavailable");
    RawHttpClient other(port_, "127.0.0.2");
    ASSERT_TRUE(other.Connected());
    other.Send("GET /20240105/a.wav HTTP/1.0\r\n\r\n");
    const auto r = other.ReadResponse();
    EXPECT_EQ(r.statusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(r.body, "RIFF....WAVEdata");
}

// Clients from many addresses, each in its own slot until every slot is taken.
std::string Address(int i) { return "127.0.0." + std::to_string(2 + i); }

// Every slot is held by a kept-alive connection that waits for its next request: a newcomer is
// served, the one that has waited longest closing (without an answer) to make room for it.
TEST_F(HttpServerSlotsTest, IdleKeptAliveConnectionsGiveWayToANewcomer) {
    config_.MaxConnections = 4;
    config_.IdleTimeout = std::chrono::seconds(60);
    StartServer();
    const std::string keepAlive = "GET /20240105/a.wav HTTP/1.0\r\nConnection: keep-alive\r\n\r\n";
    std::vector<std::unique_ptr<RawHttpClient>> kept;
    for (int i = 0; i < 4; ++i) {
        kept.push_back(std::make_unique<RawHttpClient>(port_, Address(i).c_str()));
        kept.back()->Send(keepAlive);
        EXPECT_EQ(kept.back()->ReadResponse().body, "RIFF....WAVEdata") << i;
        // It waits for its next request, without a worker (and so has waited longer than the
        // next one will).
        ASSERT_TRUE(PollUntil([&] { return server_->IdleWorkers() == server_->Workers(); }));
    }
    ASSERT_EQ(server_->Connections(), 4u);
    RawHttpClient newcomer(port_, Address(4).c_str());
    newcomer.Send("GET /20240105/a.wav HTTP/1.0\r\n\r\n");
    EXPECT_EQ(newcomer.ReadResponse().body, "RIFF....WAVEdata");
    EXPECT_TRUE(kept[0]->ClosedByServer());
    EXPECT_EQ(kept[0]->Buffered(), "");
    for (int i = 1; i < 4; ++i) {  // the others keep their connections
        kept[i]->Send(keepAlive);
        EXPECT_EQ(kept[i]->ReadResponse().body, "RIFF....WAVEdata") << i;
    }
}

// Every slot is held by a client that sends half a request head and waits, each from an address
// of its own (under the per-address cap): none holds a worker, and newcomers are served, the heads
// that have waited longest answered 408 to make room for them. The others finish as usual.
TEST_F(HttpServerSlotsTest, SlowHeadsFromManyAddressesDoNotKeepANewcomerOut) {
    config_.MaxConnections = 8;
    config_.PrestartedWorkers = 1;
    config_.EagerWorkers = 2;
    StartServer();
    std::vector<std::unique_ptr<RawHttpClient>> slow;
    for (std::size_t i = 0; i < 8; ++i) {
        slow.push_back(std::make_unique<RawHttpClient>(port_, Address(int(i)).c_str()));
        slow.back()->Send("GET /20240105/a.wav HTTP/1.0\r\nHost: x\r\n");
        // (Admitted one after another: the first is the one that has waited longest.)
        ASSERT_TRUE(PollUntil([&] { return server_->Connections() == i + 1; })) << i;
    }
    ASSERT_TRUE(PollUntil([&] { return server_->IdleWorkers() == server_->Workers(); }));
    EXPECT_LE(server_->Workers(), 2u);
    // A newcomer whose head is still coming, and then another: each takes the slot of the oldest
    // head, not the first newcomer's (whose head is unfinished too, but only just begun).
    RawHttpClient newcomer(port_, Address(8).c_str());
    newcomer.Send("GET /20240105/a.wav HTTP/1.0\r\n");
    EXPECT_EQ(slow[0]->ReadResponse().statusLine, "HTTP/1.0 408 Request Time-out");
    EXPECT_TRUE(slow[0]->ClosedByServer());
    ASSERT_TRUE(PollUntil([&] { return server_->Connections() == 8; }));  // the newcomer's slot
    RawHttpClient second(port_, Address(9).c_str());
    second.Send("GET /20240105/a.wav HTTP/1.0\r\n\r\n");
    EXPECT_EQ(second.ReadResponse().body, "RIFF....WAVEdata");
    EXPECT_EQ(slow[1]->ReadResponse().statusLine, "HTTP/1.0 408 Request Time-out");
    newcomer.Send("\r\n");
    EXPECT_EQ(newcomer.ReadResponse().body, "RIFF....WAVEdata");
    for (std::size_t i = 2; i < slow.size(); ++i) {
        slow[i]->Send("\r\n");
        EXPECT_EQ(slow[i]->ReadResponse().body, "RIFF....WAVEdata") << i;
    }
}

// The slot a waiting connection gives up goes to the newcomer it gives way to, in one step: a
// client that comes meanwhile, while the one giving way is still being closed, finds the server
// full (and gets its 503) instead of taking the slot, which would leave the newcomer refused.
TEST_F(HttpServerSlotsTest, TheSlotGivenUpForANewcomerIsNotTakenByAnotherMeanwhile) {
    config_.MaxConnections = 1;
    config_.PrestartedWorkers = 2;  // one makes room, the other accepts who comes meanwhile
    config_.EagerWorkers = 2;
    std::unique_ptr<RawHttpClient> meanwhile;
    RawHttpClient::Response meanwhileGot;
    std::atomic<int> roomsMade{0};
    std::atomic<bool> meanwhileDone{false};
    config_.OnRoomMade = [&] {
        if (roomsMade++ != 0) return;
        // Its request is answered with bytes of its own still unread: if it got the slot, it
        // would hold it in its lingering close, which gives way to nobody.
        meanwhile = std::make_unique<RawHttpClient>(server_->Port(), Address(2).c_str());
        meanwhile->Send("GET /20240105/a.wav HTTP/1.0\r\n\r\nmore");
        meanwhileGot = meanwhile->ReadResponse();
        meanwhileDone = true;
    };
    config_.IdleTimeout = std::chrono::seconds(60);
    StartServer();
    RawHttpClient kept(port_, Address(0).c_str());
    kept.Send("GET /20240105/a.wav HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(kept.ReadResponse().body, "RIFF....WAVEdata");
    // It waits for its next request, without a worker.
    ASSERT_TRUE(PollUntil([&] { return server_->IdleWorkers() == server_->Workers(); }));
    RawHttpClient newcomer(port_, Address(1).c_str());
    newcomer.Send("GET /20240105/a.wav HTTP/1.0\r\n\r\n");
    EXPECT_EQ(newcomer.ReadResponse().body, "RIFF....WAVEdata");
    EXPECT_TRUE(kept.ClosedByServer());
    EXPECT_EQ(roomsMade.load(), 1);
    ASSERT_TRUE(PollUntil([&] { return meanwhileDone.load(); }));
    EXPECT_EQ(meanwhileGot.statusLine, "HTTP/1.0 503 Service Unavailable");
}

TEST_F(HttpServerSlotsTest, AHeadThatNeverEndsGets408AtItsDeadline) {
    config_.HeadTimeout = std::chrono::milliseconds(300);
    StartServer();
    RawHttpClient partial(port_), silent(port_);
    partial.Send("GET /20240105/a.wav HTTP/1.0\r\nHost: x\r\n");
    // The whole-request time-out is 20 s; the answer comes before the client's own 20 s wait.
    EXPECT_EQ(partial.ReadResponse().statusLine, "HTTP/1.0 408 Request Time-out");
    EXPECT_TRUE(partial.ClosedByServer());
    EXPECT_TRUE(silent.ClosedByServer());
    EXPECT_EQ(silent.Buffered(), "");

    // A kept-alive connection: the next head's time counts from its first byte.
    RawHttpClient kept(port_);
    kept.Send(
        "GET /20240105/a.wav HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /20240105/a.wav "
        "HTTP/1.0\r\n");
    EXPECT_EQ(kept.ReadResponse().statusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(kept.ReadResponse().statusLine, "HTTP/1.0 408 Request Time-out");
}

TEST_F(HttpServerSlotsTest, AReaderThatTricklesLosesItsConnection) {
    const std::size_t size = 16u << 20;  // more than the socket buffers hold
    WriteFile("/20240105/big.wav", std::string(size, 'w'));
    config_.MaxConnections = 1;  // the slow reader's slot is the only one
    config_.SendTimeout = std::chrono::seconds(1);
    config_.MinSendRate = 4 << 20;  // the whole file would have to go within 1 s + 4 s
    StartServer();

    RawHttpClient slow(port_, nullptr, 4096);
    slow.Send("GET /20240105/big.wav HTTP/1.0\r\n\r\n");
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> received{0};
    std::thread reader([&] {  // 1 KB every 10 ms: a little progress, far below the minimum rate
        char chunk[1024];
        while (!stop) {
            const ssize_t n = ::recv(slow.Fd(), chunk, sizeof chunk, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
            if (n > 0) received += static_cast<std::size_t>(n);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // The slot comes free long before the slow reader could have taken the file.
    EXPECT_TRUE(PollUntil(
        [&] {
            return Fetch(port_, "GET /20240105/a.wav HTTP/1.0\r\n\r\n").statusLine ==
                   "HTTP/1.0 200 OK";
        },
        std::chrono::seconds(60)));
    stop = true;
    reader.join();
    EXPECT_LT(received.load(), size);
}

// A reader that stops reading a large file altogether: once the server has had no room to send
// for the whole send wait, the connection ends and its slot is free, long before the deadline the
// file's size allows at the minimum rate.
TEST_F(HttpServerSlotsTest, AReaderThatStopsReadingLosesItsConnection) {
    WriteFile("/20240105/big.wav", std::string(16u << 20, 'w'));  // more than the buffers hold
    config_.MaxConnections = 1;  // the stalled reader's slot is the only one
    config_.SendTimeout = std::chrono::milliseconds(300);
    StartServer();

    RawHttpClient stalled(port_, nullptr, 4096);
    stalled.Send("GET /20240105/big.wav HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(stalled.Fill());  // the answer has begun; nothing more is read from now on
    EXPECT_TRUE(PollUntil(
        [&] {
            return Fetch(port_, "GET /20240105/a.wav HTTP/1.0\r\n\r\n").statusLine ==
                   "HTTP/1.0 200 OK";
        },
        std::chrono::seconds(60)));
}

}  // namespace
}  // namespace webtest
