// The HTTP server over real loopback connections: requests, keep-alive, conditional and HEAD
// requests, limits and time-outs, start and stop.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "HttpServerFixture.h"
#include "support/WaitUntil.h"
#include "webserver/HttpDate.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace webtest {
namespace {

class HttpServerTest : public HttpServerFixture {
  protected:
    void SetUp() override {
        HttpServerFixture::SetUp();
        WriteFile("/20240105/a.wav", "RIFF....WAVEdata");
        WriteFile("/20240105/B.WAV", "riff");
        WriteFile("/20240105/notes.xyz", "x");
        std::filesystem::create_directories(root_ + "/withindex");
        WriteFile("/withindex/index.html", "<p>index</p>");
        StartServer();
    }
};

struct StatusCase {
    std::string request;
    std::string statusLine;
};

TEST_F(HttpServerTest, RequestTable) {
    const StatusCase cases[] = {
        {"GET /20240105/a.wav HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK"},
        {"get /20240105/a.wav HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.0 200 OK"},
        {"GET /20240105/a.wav HTTP/1.0 \r\n\r\n", "HTTP/1.0 200 OK"},
        {"GET /20240105/a.wav http/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request"},
        {"GET  /20240105/a.wav HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request"},
        {"GET /20240105/a.wav HTTP/1.0\r\nHost x\r\n\r\n", "HTTP/1.0 400 Bad Request"},
        {"PUT /20240105/a.wav HTTP/1.0\r\nContent-Length:10\r\n\r\n0123456789",
         "HTTP/1.0 403 Forbidden"},
        {"POST /20240105/a.wav HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n",
         "HTTP/1.0 411 Length Required"},
        {"POST /x HTTP/1.0\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
         "HTTP/1.0 400 Bad Request"},
        {"POST /x HTTP/1.0\r\nContent-Length: 99999999999\r\n\r\n",
         "HTTP/1.0 413 Request Entity Too Large"},
        {"GET /" + std::string(9000, 'a') + " HTTP/1.0\r\n\r\n",
         "HTTP/1.0 414 Request-URI Too Large"},
        {"GET /20240105 HTTP/1.0\r\n\r\n", "HTTP/1.0 302 Moved Temporarily"},
        {"GET /20240105/ HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found"},
        {"GET /withindex/ HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK"},
        {"GET /20240105/missing.wav HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found"},
        {"GET /20240105/../20240105/a.wav HTTP/1.0\r\n\r\n", "HTTP/1.0 403 Forbidden"},
        {"GET /20240105/%2e%2e/20240105/a.wav HTTP/1.0\r\n\r\n", "HTTP/1.0 403 Forbidden"},
        {"GET /20240105%5ca.wav HTTP/1.0\r\n\r\n", "HTTP/1.0 403 Forbidden"},
        {"GET /20240105/a.wav%00.txt HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request"},
        {"GET /a%0d%0aSet-Cookie:%20x HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request"},
        {"GET /cgi-bin/env.sh HTTP/1.0\r\n\r\n", "HTTP/1.0 500 Internal Server Error"},
        {"GET /20240105/a.wav?x=1 HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK"},
        {"GET /20240105/a.wav;p HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK"},
    };
    for (const auto& c : cases) {
        const auto r = Fetch(port_, c.request);
        EXPECT_TRUE(r.complete) << c.request.substr(0, 60);
        EXPECT_EQ(r.statusLine, c.statusLine) << c.request.substr(0, 60);
    }
}

TEST_F(HttpServerTest, ResponseShapes) {
    auto r = Fetch(port_, "GET /20240105/a.wav HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.body, "RIFF....WAVEdata");
    EXPECT_EQ(r.headers["Content-Type"], "audio/wav");
    EXPECT_EQ(r.headers["Content-Length"], "16");
    EXPECT_EQ(r.headers["Server"], "Pebbleserv/1.9");
    EXPECT_NE(web::ParseHttpDate(r.headers["Last-Modified"]), -1);
    EXPECT_NE(web::ParseHttpDate(r.headers["Date"]), -1);
    EXPECT_EQ(r.headers.count("Connection"), 0u);

    EXPECT_EQ(Fetch(port_, "GET /20240105/B.WAV HTTP/1.0\r\n\r\n").headers["Content-Type"],
              "audio/wav");
    EXPECT_EQ(Fetch(port_, "GET /20240105/notes.xyz HTTP/1.0\r\n\r\n").headers["Content-Type"],
              "text/plain");

    r = Fetch(port_, "GET /20240105 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.head,
              "HTTP/1.0 302 Moved Temporarily\r\nLocation: /20240105/\r\nServer: Pebbleserv/1.9\r\n"
              "Content-Length: 88\r\nContent-Type: text/html\r\n\r\n");
    EXPECT_EQ(
        r.body,
        "<HTML><TITLE>302 Moved Temporarily</TITLE><BODY><H1>Moved Temporarily</H1></BODY></HTML>");

    r = Fetch(port_, "GET /a%20b%e4 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.headers["Location"], "/a%20b%E4/");

    r = Fetch(port_, "GET /20240105/missing.wav HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.body, "<HTML><TITLE>404 Not Found</TITLE><BODY><H1>Not Found</H1></BODY></HTML>");
    EXPECT_EQ(r.headers["Content-Length"], "72");
    // (The line reaches the file a moment after the answer.)
    EXPECT_TRUE(PollUntil(
        [&] {
            return Log("error_log")
                       .find("access to " + root_ +
                             "/20240105/missing.wav failed for 127.0.0.1, "
                             "reason: No such file or directory") != std::string::npos;
        },
        20s));
}

TEST_F(HttpServerTest, KeepAliveMatrix) {
    {  // kept alive, two requests in one packet: both answered in order
        RawHttpClient c(port_);
        c.Send(
            "GET /20240105/a.wav HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
            "HEAD /20240105/B.WAV HTTP/1.0\r\nConnection: KEEP-ALIVE\r\n\r\n");
        auto r1 = c.ReadResponse();
        EXPECT_EQ(r1.headers["Connection"], "Keep-Alive");
        EXPECT_EQ(r1.body, "RIFF....WAVEdata");
        auto r2 = c.ReadResponse(true);
        EXPECT_EQ(r2.statusLine, "HTTP/1.0 200 OK");
        EXPECT_EQ(r2.headers["Content-Length"], "4");
        c.Send("GET /20240105/a.wav HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
        EXPECT_EQ(c.ReadResponse().body, "RIFF....WAVEdata");
        // Then the client is silent: the idle time-out closes without a word.
        EXPECT_TRUE(c.ClosedByServer());
        EXPECT_EQ(c.Buffered(), "");
    }
    const std::string notKept[] = {
        "GET /20240105/missing.wav HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
        "GET /20240105/a.wav HTTP/1.0\r\nConnection: keep-alive, x\r\n\r\n",
        "GET /20240105/a.wav HTTP/1.1\r\n\r\n",
    };
    for (const auto& request : notKept) {
        RawHttpClient c(port_);
        c.Send(request);
        auto r = c.ReadResponse();
        EXPECT_EQ(r.headers.count("Connection"), 0u) << request;
        EXPECT_TRUE(c.ClosedByServer()) << request;
    }
    server_->Stop();
    const std::string access = Log("access_log");
    // The first connection ended without a further request: one empty 400 line for it, and none
    // for the connections that closed after their answer.
    EXPECT_EQ(Count(access, "] \" \" 400 -\r\n"), 1u) << access;
    EXPECT_NE(access.find("127.0.0.1 - - ["), std::string::npos);
    EXPECT_NE(access.find("] \"GET /20240105/a.wav HTTP/1.0\" 200 16\r\n"), std::string::npos);
    EXPECT_NE(access.find("] \"GET /20240105/missing.wav HTTP/1.0\" 404 -\r\n"), std::string::npos);
}

TEST_F(HttpServerTest, IfModifiedSinceAndHead) {
    const auto full = Fetch(port_, "GET /20240105/a.wav HTTP/1.0\r\n\r\n");
    const std::string lastModified = full.headers.at("Last-Modified");

    // The 304 stands for the file's 200: its headers but no body and no length other than the
    // file's (here none); the connection stays when it was asked to.
    RawHttpClient c(port_);
    const std::string conditional =
        "GET /20240105/a.wav HTTP/1.0\r\nConnection: keep-alive\r\n"
        "If-Modified-Since: " +
        lastModified + "\r\n\r\n";
    c.Send(conditional);
    auto r = c.ReadResponse();
    EXPECT_EQ(r.statusLine, "HTTP/1.0 304 Not Modified");
    EXPECT_EQ(r.headers.count("Content-Length"), 0u) << r.head;
    EXPECT_EQ(r.headers["Last-Modified"], lastModified);
    EXPECT_EQ(r.headers["Content-Type"], "audio/wav");
    EXPECT_EQ(r.headers["Connection"], "Keep-Alive");
    c.Send("GET /20240105/a.wav HTTP/1.0\r\n\r\n");
    r = c.ReadResponse();
    EXPECT_EQ(r.statusLine, "HTTP/1.0 200 OK");  // on the same connection, with nothing between
    EXPECT_EQ(r.body, "RIFF....WAVEdata");
    EXPECT_TRUE(c.ClosedByServer());
    EXPECT_EQ(c.Buffered(), "");
    // Not asked to stay: closed after the 304.
    RawHttpClient once(port_);
    once.Send("GET /20240105/a.wav HTTP/1.0\r\nIf-Modified-Since: " + lastModified + "\r\n\r\n");
    r = once.ReadResponse();
    EXPECT_EQ(r.statusLine, "HTTP/1.0 304 Not Modified");
    EXPECT_EQ(r.headers.count("Connection"), 0u);
    EXPECT_TRUE(once.ClosedByServer());
    EXPECT_EQ(once.Buffered(), "");

    const std::string later = web::FormatHttpDate(web::ParseHttpDate(lastModified) + 1);
    r = Fetch(port_, "GET /20240105/a.wav HTTP/1.0\r\nIf-Modified-Since: " + later + "\r\n\r\n");
    EXPECT_EQ(r.statusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(r.body, "RIFF....WAVEdata");
    r = Fetch(port_, "GET /20240105/a.wav HTTP/1.0\r\nIf-Modified-Since: yesterday\r\n\r\n");
    EXPECT_EQ(r.statusLine, "HTTP/1.0 200 OK");

    RawHttpClient h(port_);
    h.Send("HEAD /20240105/a.wav HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    r = h.ReadResponse(true);
    EXPECT_EQ(r.headers["Content-Length"], "16");
    EXPECT_EQ(r.headers["Content-Type"], "audio/wav");
    h.Send("HEAD /20240105/missing.wav HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    r = h.ReadResponse(true);  // the same connection stayed open
    EXPECT_EQ(r.statusLine, "HTTP/1.0 404 Not Found");
    EXPECT_EQ(r.headers["Content-Length"], "72");
    EXPECT_TRUE(h.ClosedByServer());
    EXPECT_EQ(h.Buffered(), "");  // no page after a HEAD answer
}

TEST_F(HttpServerTest, StalledRequestGets408AndSilentClientsAreClosed) {
    // All three stall at once; each gets its 408 after the read time-out.
    RawHttpClient partial(port_), shortBody(port_), bareLf(port_), silent(port_);
    partial.Send("GET /20240105/a.wav HTTP/1.0\r\nHost: x\r\n");
    shortBody.Send("POST /20240105/a.wav HTTP/1.0\r\nContent-Length: 10\r\n\r\n12345");
    bareLf.Send("GET /20240105/a.wav HTTP/1.0\n\n");
    EXPECT_EQ(partial.ReadResponse().statusLine, "HTTP/1.0 408 Request Time-out");
    EXPECT_TRUE(partial.ClosedByServer());
    EXPECT_EQ(shortBody.ReadResponse().statusLine, "HTTP/1.0 408 Request Time-out");
    EXPECT_EQ(bareLf.ReadResponse().statusLine, "HTTP/1.0 408 Request Time-out");

    EXPECT_TRUE(silent.ClosedByServer());  // not one byte: closed without an answer
    EXPECT_EQ(silent.Buffered(), "");
}

// Every slot is held by an answer going out (a large file its client does not read yet): a
// newcomer gets its 503 whole and then the close, though it goes on sending (a bare close would
// reset the connection under it); once a slot is free, a newcomer is served.
TEST_F(HttpServerTest, ConnectionLimitAnswers503) {
    server_.reset();
    const std::size_t large = 16u << 20;  // more than the sockets' buffers hold
    WriteFile("/20240105/large.wav", std::string(large, 'v'));
    config_.MaxConnections = 2;
    config_.SendTimeout = 20s;
    config_.LingerTime = 20s;
    config_.LingerBytes = 64u << 20;
    StartServer();
    const std::string getLarge = "GET /20240105/large.wav HTTP/1.0\r\n\r\n";
    RawHttpClient a(port_), b(port_);
    a.Send(getLarge);
    b.Send(getLarge);
    ASSERT_TRUE(a.Fill());  // both answers have begun
    ASSERT_TRUE(b.Fill());
    RawHttpClient refused(port_);
    const std::string body(8u << 20, 'x');
    EXPECT_TRUE(refused.Send("POST /20240105/a.wav HTTP/1.0\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body));
    const auto r = refused.ReadResponse();
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.statusLine, "HTTP/1.0 503 Service Unavailable");
    EXPECT_TRUE(refused.ClosedByServer());
    EXPECT_EQ(a.ReadResponse().body.size(), large);
    a.Close();
    EXPECT_TRUE(PollUntil(
        [&] {
            return Fetch(port_, "GET /20240105/a.wav HTTP/1.0\r\n\r\n").statusLine ==
                   "HTTP/1.0 200 OK";
        },
        20s));
}

class RefuseAll final : public web::IHttpAccessPolicy {
  public:
    bool MayFetch(std::uint32_t, std::string_view) const override { return false; }
};

TEST_F(HttpServerTest, AccessPolicyDecides) {
    server_.reset();
    StartServer(std::make_shared<RefuseAll>());
    EXPECT_EQ(Fetch(port_, "GET /20240105/a.wav HTTP/1.0\r\n\r\n").statusLine,
              "HTTP/1.0 403 Forbidden");
}

TEST_F(HttpServerTest, StartAndStopManyTimes) {
    for (int i = 0; i < 20; ++i) {
        server_.reset();
        StartServer();
        RawHttpClient idle(port_);  // a connection open at Stop is cut, not waited for (here
        idle.Send("GET /20240105/a.wav HTTP/1.0\r\n");  // one whose head is still coming)
        EXPECT_EQ(Fetch(port_, "GET /20240105/a.wav HTTP/1.0\r\n\r\n").statusLine,
                  "HTTP/1.0 200 OK");
        RawHttpClient kept(port_);  // and so is one kept alive, waiting for its next request
        kept.Send("GET /20240105/a.wav HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
        EXPECT_EQ(kept.ReadResponse().statusLine, "HTTP/1.0 200 OK");
        server_->Stop();
        EXPECT_FALSE(server_->Running());
        EXPECT_TRUE(idle.ClosedByServer());
        EXPECT_TRUE(kept.ClosedByServer());
    }
}

TEST_F(HttpServerTest, StartupFailuresAreReported) {
    config_.Port = port_;  // taken by the running server
    std::string text;
    web::HttpServer second(config_, [&](const std::string& t) { text = t; });
    EXPECT_FALSE(second.Start());
    EXPECT_EQ(text,
              "Failed to bind the socket, error #98.\r\n\r\nProbable reason is that another daemon "
              "is already running on the same port (" +
                  std::to_string(port_) + ").");
    EXPECT_FALSE(second.Running());

    config_.Port = 0;
    config_.LogFolder = base_ + "/no/such/folder";
    text.clear();
    web::HttpServer third(config_, [&](const std::string& t) { text = t; });
    EXPECT_FALSE(third.Start());
    EXPECT_EQ(
        text.rfind("Failed to open the server log " + base_ + "/no/such/folder/access_log", 0), 0u)
        << text;
}

// A request's log lines go out after its answer: a client is answered while the logs are held
// up (here at the free-space look before each line), and the lines written once they go on are
// those of the request.
using HttpServerLogTest = HttpServerFixture;
TEST_F(HttpServerLogTest, TheAnswerDoesNotWaitForTheLogs) {
    WriteFile("/20240105/a.wav", "RIFF....WAVEdata");
    std::mutex mutex;
    std::condition_variable changed;
    bool held = true;
    int looks = 0;
    config_.LogLimits.MinFreeBytes = 1;
    config_.LogLimits.FreeSpaceCheckPeriod = 0ms;
    config_.LogLimits.FreeSpace = [&] {
        std::unique_lock lock(mutex);
        ++looks;
        changed.notify_all();
        changed.wait(lock, [&] { return !held; });
        return std::uint64_t{1} << 40;
    };
    StartServer();
    const auto release = [&] {
        std::lock_guard lock(mutex);
        held = false;
        changed.notify_all();
    };
    struct ReleaseAtEnd {
        std::function<void()> release;
        ~ReleaseAtEnd() { release(); }
    } releaseAtEnd{release};

    RawHttpClient c(port_);
    c.Send(
        "GET /20240105/a.wav HTTP/1.0\r\nUser-Agent: probe/1\r\nReferer: http://x/list\r\n"
        "Connection: keep-alive\r\n\r\n");
    const auto r = c.ReadResponse();
    EXPECT_EQ(r.statusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(r.body, "RIFF....WAVEdata");
    {
        // The server has answered and is held at its first line.
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 20s, [&] { return looks > 0; }));
        EXPECT_EQ(looks, 1);
    }
    EXPECT_EQ(Log("access_log") + Log("agent_log") + Log("referer_log"), "");
    release();
    c.Send("GET /20240105/a.wav HTTP/1.0\r\n\r\n");  // the next request, on the same connection
    EXPECT_EQ(c.ReadResponse().body, "RIFF....WAVEdata");
    EXPECT_TRUE(c.ClosedByServer());
    server_->Stop();
    EXPECT_EQ(Log("referer_log"), "http://x/list -> /20240105/a.wav\r\n");
    EXPECT_EQ(Log("agent_log"), "probe/1\r\n\r\n");
    const std::string access = Log("access_log");
    EXPECT_EQ(Count(access, "] \"GET /20240105/a.wav HTTP/1.0\" 200 16\r\n"), 2u) << access;
}

}  // namespace
}  // namespace webtest
