// The HTTP server against clients that take a large answer slowly or not at all: while its socket
// is full, an answer waits for room without a worker, so that the others are served meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "HttpServerFixture.h"
#include "support/WaitUntil.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace webtest {
namespace {

class HttpServerSendTest : public HttpServerFixture {
  protected:
    // More than the socket buffers of both ends hold (the client's receive buffer is small).
    static constexpr std::size_t kBig = 4u << 20;
    static constexpr int kReceiveBuffer = 4096;
    const std::string big_ = Pattern(kBig);
    const std::string bigRequest_ =
        "GET /20240105/big.wav HTTP/1.0\r\nConnection: keep-alive\r\n\r\n";
    const std::string smallRequest_ =
        "GET /20240105/a.wav HTTP/1.0\r\nConnection: keep-alive\r\n\r\n";

    void SetUp() override {
        HttpServerFixture::SetUp();
        WriteFile("/20240105/a.wav", "RIFF....WAVEdata");
        WriteFile("/20240105/big.wav", big_);
        // The pool at its least: one worker to begin with, more only while all are held up.
        config_.PrestartedWorkers = 1;
        config_.EagerWorkers = 1;
        config_.SendTimeout = 60s;  // a worker that waited for room would be held that long
        config_.IdleTimeout = 60s;
    }
    // A client from `source` that asks for the large file and takes its first bytes only.
    std::unique_ptr<RawHttpClient> StalledReader(const char* source = nullptr) {
        auto client = std::make_unique<RawHttpClient>(port_, source, kReceiveBuffer);
        EXPECT_TRUE(client->Send(bigRequest_));
        EXPECT_TRUE(client->Fill());  // the answer has begun
        return client;
    }
    // Every worker waits for work: the answers on their way hold none.
    bool NoWorkerHeld() {
        return PollUntil([&] { return server_->IdleWorkers() == server_->Workers(); });
    }
};

TEST_F(HttpServerSendTest, ReadersThatDoNotTakeTheirAnswersHoldNoWorker) {
    StartServer();
    std::vector<std::unique_ptr<RawHttpClient>> readers;
    for (int i = 0; i < 4; ++i) readers.push_back(StalledReader());
    ASSERT_TRUE(NoWorkerHeld());
    EXPECT_EQ(server_->Connections(), readers.size());
    // Other clients are served meanwhile.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Fetch(port_, smallRequest_).body, "RIFF....WAVEdata") << i;
    // Once they read, each gets its whole file, byte for byte, and keeps its connection.
    for (std::size_t i = 0; i < readers.size(); ++i) {
        const auto r = readers[i]->ReadResponse();
        EXPECT_TRUE(r.complete) << i;
        EXPECT_EQ(r.headers.at("Content-Length"), std::to_string(kBig)) << i;
        EXPECT_TRUE(r.body == big_) << i;
        readers[i]->Send(smallRequest_);
        EXPECT_EQ(readers[i]->ReadResponse().body, "RIFF....WAVEdata") << i;
    }
}

// A client that stops reading altogether loses its connection once it has taken nothing for the
// send time-out, although no worker waits for it.
TEST_F(HttpServerSendTest, AReaderThatNeverReadsIsClosedAtTheSendDeadline) {
    config_.SendTimeout = 300ms;
    StartServer();
    std::vector<std::unique_ptr<RawHttpClient>> readers;
    for (int i = 0; i < 2; ++i) readers.push_back(StalledReader());
    ASSERT_TRUE(PollUntil([&] { return server_->Connections() == 0; }, 60s));
    for (std::size_t i = 0; i < readers.size(); ++i) {
        EXPECT_TRUE(readers[i]->ClosedByServer()) << i;
        EXPECT_LT(readers[i]->Buffered().size(), kBig) << i;  // cut short
    }
    EXPECT_EQ(Fetch(port_, smallRequest_).body, "RIFF....WAVEdata");
}

// The slot of a connection whose answer waits for room is not the one a newcomer takes at the
// cap, although it has waited longer than the idle kept-alive connection.
TEST_F(HttpServerSendTest, AnAnswerOnItsWayIsNotEvictedAsIdle) {
    config_.MaxConnections = 2;
    StartServer();
    RawHttpClient sender(port_, "127.0.0.2", kReceiveBuffer);
    RawHttpClient idle(port_, "127.0.0.3");
    for (RawHttpClient* client : {&sender, &idle}) {
        client->Send(smallRequest_);
        ASSERT_EQ(client->ReadResponse().body, "RIFF....WAVEdata");
    }
    sender.Send(bigRequest_);
    ASSERT_TRUE(sender.Fill());
    ASSERT_TRUE(NoWorkerHeld());
    RawHttpClient newcomer(port_, "127.0.0.4");
    newcomer.Send("GET /20240105/a.wav HTTP/1.0\r\n\r\n");
    EXPECT_EQ(newcomer.ReadResponse().body, "RIFF....WAVEdata");
    EXPECT_TRUE(idle.ClosedByServer());
    EXPECT_EQ(idle.Buffered(), "");
    const auto r = sender.ReadResponse();
    EXPECT_TRUE(r.complete);
    EXPECT_TRUE(r.body == big_);
}

// The stop ends the answers waiting for room, and their requests are logged as sent so far.
TEST_F(HttpServerSendTest, StopEndsTheAnswersWaitingForRoom) {
    StartServer();
    std::vector<std::unique_ptr<RawHttpClient>> readers;
    for (int i = 0; i < 3; ++i) readers.push_back(StalledReader());
    ASSERT_TRUE(NoWorkerHeld());
    server_->Stop();
    EXPECT_FALSE(server_->Running());
    for (std::size_t i = 0; i < readers.size(); ++i) {
        EXPECT_TRUE(readers[i]->ClosedByServer()) << i;
        EXPECT_LT(readers[i]->Buffered().size(), kBig) << i;
    }
    EXPECT_EQ(
        Count(Log("access_log"), "\"GET /20240105/big.wav HTTP/1.0\" 200 " + std::to_string(kBig)),
        readers.size());
}

}  // namespace
}  // namespace webtest
