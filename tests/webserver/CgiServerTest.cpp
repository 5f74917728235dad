// CGI scripts answered by a running server over loopback: the response bytes, keep-alive,
// Status lines, escaped headings, request bodies, local Locations and the time limit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "HttpServerFixture.h"
#include "support/WaitUntil.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace webtest {
namespace {

class CgiServerTest : public HttpServerFixture {
  protected:
    // Every test starts with an empty cgi-bin folder, one static file to serve and a 20-second
    // script limit; a test that needs another limit sets config_ again before StartServer, as the
    // 504 test does.
    void SetUp() override {
        HttpServerFixture::SetUp();
        std::filesystem::create_directories(root_ + "/cgi-bin");
        WriteFile("/20240105/a.wav", "RIFFdata");
        config_.Cgi.TimeLimit = std::chrono::seconds(20);
    }
    // The name may hold a subfolder of cgi-bin, which must already exist. The text becomes a
    // /bin/sh script, and mode 0755 makes it executable, as the server needs it to be before it
    // will run it.
    void Script(const std::string& name, const std::string& text) {
        WriteFile("/cgi-bin/" + name, "#!/bin/sh\n" + text);
        ::chmod((root_ + "/cgi-bin/" + name).c_str(), 0755);
    }
};

TEST_F(CgiServerTest, ScriptOutputBecomesTheResponse) {
    // The script ends its header lines with bare \n and asks for Connection: close. The expected
    // head shows the server rewriting them as \r\n lines, dropping the script's Connection and
    // keeping the client's keep-alive.
    Script("hello.sh",
           "printf 'Content-Type: text/plain\\nSet-Cookie: s=1\\nConnection: close\\n\\n'\n"
           "printf '%s %s' \"$SERVER_PORT\" \"$1\"\n");
    StartServer();
    RawHttpClient client(port_);
    // The query a%20b has no '=', so the script receives it decoded as its first argument, "a b".
    client.Send("GET /cgi-bin/hello.sh?a%20b HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    const auto r = client.ReadResponse();
    ASSERT_TRUE(r.complete);
    // The body is the port, a space and the argument: port 8080 gives "8080 a b", so
    // Content-Length is 8. The server adds this length itself, since the script sends none.
    const std::string body = std::to_string(port_) + " a b";
    EXPECT_EQ(
        r.head,
        "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nServer: Pebbleserv/1.9\r\nContent-Length: " +
            std::to_string(body.size()) +
            "\r\nContent-Type: text/plain\r\nSet-Cookie: s=1\r\n\r\n");
    EXPECT_EQ(r.body, body);
    // Kept alive: a second request on the same connection.
    client.Send("GET /20240105/a.wav HTTP/1.0\r\n\r\n");
    EXPECT_EQ(client.ReadResponse().body, "RIFFdata");
}

TEST_F(CgiServerTest, ScriptStatusIsTheStatusLine) {
    // The script sends only a Status line and no body, so the HTML page in the reply is built by
    // the server from the status text.
    Script("gone.sh", "printf 'Status: 404 Gone\\r\\n\\r\\n'\n");
    StartServer();
    RawHttpClient client(port_);
    client.Send("GET /cgi-bin/gone.sh HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    const auto r = client.ReadResponse();
    EXPECT_EQ(r.statusLine, "HTTP/1.0 404 Gone");
    EXPECT_EQ(r.body, "<HTML><TITLE>404 Gone</TITLE><BODY><H1>Gone</H1></BODY></HTML>");
    // The client asked for keep-alive, yet this error answer has no Connection header, and the
    // server closes the socket.
    EXPECT_EQ(r.headers.count("Connection"), 0u);
    EXPECT_TRUE(client.ClosedByServer());
    // The access log line can appear after the response has been read, so it is polled for up to
    // 20 seconds. The size field is "-" here.
    EXPECT_TRUE(PollUntil(
        [&] {
            return Log("access_log").find("\"GET /cgi-bin/gone.sh HTTP/1.0\" 404 -") !=
                   std::string::npos;
        },
        20s));
}

TEST_F(CgiServerTest, HeadingsOfFailuresAreEscaped) {
    // The script exits without output, which is answered with 500. Its name holds angle brackets
    // so that the heading naming it has to show them escaped.
    Script("<b>.sh", "exit 0\n");
    Script("err.sh", "echo '<script>x</script>' >&2\n");
    StartServer();
    auto r = Fetch(port_, "GET /cgi-bin/%3Cb%3E.sh HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.statusLine, "HTTP/1.0 500 Internal Server Error");
    EXPECT_NE(r.body.find("<H1>CGI script /cgi-bin/&lt;b&gt;.sh returned nothing</H1>"),
              std::string::npos)
        << r.body;
    // Error output goes to the error log only (it may name the server's folders); the client
    // gets the plain page.
    r = Fetch(port_, "GET /cgi-bin/err.sh HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.statusLine, "HTTP/1.0 500 Internal Server Error");
    EXPECT_EQ(r.body,
              "<HTML><TITLE>500 Internal Server Error</TITLE><BODY><H1>Internal Server "
              "Error</H1></BODY></HTML>");
    // The server is stopped before the error log is read, so its lines are all written by then.
    server_->Stop();
    // The trailing newline of the script's error output is logged as the escaped text \x0a, not as
    // a line break.
    EXPECT_NE(Log("error_log").find("CGI script /cgi-bin/err.sh wrote: <script>x</script>\\x0a"),
              std::string::npos)
        << Log("error_log");
}

TEST_F(CgiServerTest, InvalidStatusIsNamed) {
    // A Status value that does not start with a number is refused with 500, and the heading quotes
    // the value.
    Script("abc.sh", "printf 'Status: abc\\n\\nbody'\n");
    StartServer();
    const auto r = Fetch(port_, "GET /cgi-bin/abc.sh HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.statusLine, "HTTP/1.0 500 Internal Server Error");
    EXPECT_NE(r.body.find("<H1>CGI script /cgi-bin/abc.sh returned an invalid status: abc</H1>"),
              std::string::npos)
        << r.body;
}

TEST_F(CgiServerTest, PostBodyAndLocalLocation) {
    // cat copies the request body to the response, so the POST body must reach the script's input
    // in full.
    Script("echo.sh", "printf 'Content-Type: text/plain\\n\\n'\ncat\n");
    // A Location that starts with '/' makes the server answer with that local file itself. The
    // body the script wrote is dropped, and the Content-Type comes from the file, here audio/wav.
    Script("to-file.sh", "printf 'Location: /20240105/a.wav\\n\\nignored'\n");
    // A local Location that climbs above the root gets 403, not the file.
    Script("escape.sh", "printf 'Location: /../../etc/passwd\\n\\n'\n");
    StartServer();
    auto r =
        Fetch(port_, "POST /cgi-bin/echo.sh HTTP/1.0\r\nContent-Length: 11\r\n\r\nhello world");
    EXPECT_EQ(r.statusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(r.body, "hello world");
    r = Fetch(port_, "GET /cgi-bin/to-file.sh HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.statusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(r.headers["Content-Type"], "audio/wav");
    EXPECT_EQ(r.body, "RIFFdata");
    r = Fetch(port_, "GET /cgi-bin/escape.sh HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.statusLine, "HTTP/1.0 403 Forbidden");
}

TEST_F(CgiServerTest, ScriptPastTheTimeLimitAnswers504) {
    // 200 ms replaces the 20 seconds of SetUp. exec makes sleep the script's own process, so
    // nothing ends earlier.
    config_.Cgi.TimeLimit = std::chrono::milliseconds(200);
    Script("hang.sh", "exec sleep 1000\n");
    StartServer();
    const auto r = Fetch(port_, "GET /cgi-bin/hang.sh HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.statusLine, "HTTP/1.0 504 Gateway Time-out");
}

TEST_F(CgiServerTest, StopEndsARunningScript) {
    const std::string pidFile = base_ + "/pid";
    Script("hang.sh", "echo $$ > " + pidFile + ".new\nmv " + pidFile + ".new " + pidFile +
                          "\nexec sleep 1000\n");
    StartServer();
    RawHttpClient client(port_);
    client.Send("GET /cgi-bin/hang.sh HTTP/1.0\r\n\r\n");
    // Once the pid file exists, the script is running, so Stop arrives while the request is still
    // waiting on it.
    ASSERT_TRUE(PollUntil([&] { return std::filesystem::exists(pidFile); }, 20s));
    server_->Stop();
    // Stopped at the server's stop, long before the time limit would have answered 504.
    EXPECT_NE(Log("access_log").find("\"GET /cgi-bin/hang.sh HTTP/1.0\" 503 -"), std::string::npos)
        << Log("access_log");
    // The script exec'd sleep, so this pid is the process that must end.
    const pid_t script = std::stoi(ReadWholeFile(pidFile));
    EXPECT_TRUE(PollUntil(
        [&] {
            // Once the process is reaped its /proc stat file reads empty. A state field of Z after
            // the command's closing parenthesis marks a zombie, which no longer runs, so it counts
            // as ended too.
            const std::string stat = ReadWholeFile("/proc/" + std::to_string(script) + "/stat");
            return stat.empty() || stat.find(") Z ") != std::string::npos;
        },
        20s));
}

// Reads the pid written by a script and applies the same gone-or-zombie check as the test above.
bool ProcessGone(const std::string& pidFile) {
    const std::string stat =
        ReadWholeFile("/proc/" + std::to_string(std::stoi(ReadWholeFile(pidFile))) + "/stat");
    return stat.empty() || stat.find(") Z ") != std::string::npos;
}

TEST_F(CgiServerTest, DeclaredOutputIsAnsweredWithoutWaitingForTheScriptToLetGo) {
    config_.Cgi.TimeLimit = std::chrono::seconds(120);  // far beyond the client's own wait
    // One leaves a background child holding its output; one stays itself after its output.
    const std::string pidFile = base_ + "/bg.pid";
    // The background sleep inherits the script's output, so that output never reaches end of file.
    // Only the declared Content-Length of 2 lets the server answer "ok" without waiting.
    Script("bg.sh",
           "sleep 1000 &\necho $! > " + pidFile + "\nprintf 'Content-Length: 2\\n\\nok'\n");
    // Here the script itself stays alive after writing its 3 declared bytes.
    Script("stays.sh",
           "printf 'Content-Type: text/plain\\r\\nContent-Length: 3\\r\\n\\r\\nyes'\nexec sleep "
           "1000\n");
    StartServer();
    for (const auto& [script, body] : {std::pair{"bg.sh", "ok"}, std::pair{"stays.sh", "yes"}}) {
        const auto r = Fetch(port_, std::string("GET /cgi-bin/") + script + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(r.statusLine, "HTTP/1.0 200 OK") << script;
        EXPECT_EQ(r.body, body) << script;
    }
    // What was left of the script is ended, not left running.
    EXPECT_TRUE(PollUntil([&] { return ProcessGone(pidFile); }, 20s));
}

// A folder request maps to the same folder under cgi-bin. Among the candidates named index.*, the
// first executable one by name is run, as index.sh beats index.txt and index.aaa is skipped. A
// static index.html in the folder itself wins, and indexes.sh does not count as an index.
TEST_F(CgiServerTest, FolderIndexMayBeAScriptOfTheMirroredCgiFolder) {
    std::filesystem::create_directories(root_ + "/cgi-bin/20240105");
    std::filesystem::create_directories(root_ + "/cgi-bin/plain");
    std::filesystem::create_directories(root_ + "/withhtml");
    WriteFile("/withhtml/index.html", "<p>static</p>");
    Script("20240105/index.sh",
           "printf 'Content-Type: text/plain\\n\\n%s|%s' \"$SCRIPT_NAME\" \"$PATH_INFO\"\n");
    Script("20240105/index.txt", "echo not me\n");         // executable, but comes after index.sh
    WriteFile("/cgi-bin/20240105/index.aaa", "exit 0\n");  // first by name, but not executable
    Script("index.cgi", "printf 'Content-Type: text/plain\\n\\nroot'\n");
    Script("withhtml/index.sh", "printf 'Content-Type: text/plain\\n\\nnot me'\n");
    Script("plain/indexes.sh", "printf 'Content-Type: text/plain\\n\\nnot me'\n");
    StartServer();
    struct Case {
        const char* path;
        const char* statusLine;
        const char* body;
    };
    const Case cases[] = {
        {"/20240105/", "HTTP/1.0 200 OK", "/20240105/|"},
        {"/", "HTTP/1.0 200 OK", "root"},
        {"/withhtml/", "HTTP/1.0 200 OK", "<p>static</p>"},
        {"/plain/", "HTTP/1.0 404 Not Found", nullptr},
    };
    for (const Case& c : cases) {
        const auto r = Fetch(port_, std::string("GET ") + c.path + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(r.statusLine, c.statusLine) << c.path;
        // A null body marks a case where only the status line is checked.
        if (c.body != nullptr) {
            EXPECT_EQ(r.body, c.body) << c.path;
        }
    }
}

}  // namespace
}  // namespace webtest
