// The CGI gateway with small /bin/sh scripts in a temporary document root: locating, running,
// the environment, standard input, arguments, Status and Location, limits and failures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/WaitUntil.h"
#include "webserver/CgiGateway.h"
#include "webserver/RequestMapping.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace web {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// True once the process is gone (or only a zombie waiting for its parent), within a deadline.
bool ProcessEnds(pid_t pid) {
    return PollUntil(
        [&] {
            const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
            const auto close = stat.rfind(')');
            return stat.empty() || close == std::string::npos || stat.substr(close + 2, 1) == "Z";
        },
        std::chrono::seconds(20));
}

class CgiGatewayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/cgirootXXXXXX";
        root_ = ::mkdtemp(name);
        fs::create_directories(root_ + "/cgi-bin/sub");
        fs::create_directories(root_ + "/20240105");
        std::ofstream(root_ + "/20240105/a.wav") << "RIFF";
        facts_ = {root_,
                  "client.lan",
                  "127.0.0.1",
                  18097,
                  [this](const std::string& line) { errorLog_ += line + "|"; },
                  nullptr};
        limits_.TimeLimit = std::chrono::seconds(20);
    }
    void TearDown() override { fs::remove_all(root_); }

    void Script(const std::string& rel, const std::string& text, mode_t mode = 0755) {
        const std::string path = root_ + "/cgi-bin/" + rel;
        std::ofstream(path, std::ios::binary) << text;
        ::chmod(path.c_str(), mode);
    }
    // Runs a GET (or a POST when body is given) for path and answers into data_.
    void Request(const std::string& path, const std::string& body = {}) {
        data_ = THTTPData{};
        data_.Method = body.empty() ? "GET" : "POST";
        data_.Version = "HTTP/1.0";
        data_.Path = path;
        data_.RequestEntity.Body = body;
        data_.IsIndexQuery = isIndex_;
        data_.Query = query_;
        served_.clear();
        AnswerCgiRequest(facts_, limits_, watchFd_, data_,
                         [this](const std::string& file, THTTPData& data) {
                             served_ = file;
                             data.StatusCode = 200;
                         });
    }
    std::string Body() const { return data_.ResponseEntity.Body; }

    std::string root_;
    CgiConnectionFacts facts_;
    CgiLimits limits_;
    THTTPData data_;
    std::string isIndex_, query_;
    std::string served_;
    int watchFd_ = -1;
    std::string errorLog_;  // the error log lines, each followed by "|"
};

TEST_F(CgiGatewayTest, LocatesScriptAndPathInfo) {
    Script("env.sh", "#!/bin/sh\n");
    Script("sub/deep.sh", "#!/bin/sh\n");
    struct Case {
        std::string path;
        int error;
        std::string scriptName, pathInfo;
    };
    const Case cases[] = {
        {"/cgi-bin/env.sh", 0, "/cgi-bin/env.sh", ""},
        {"/cgi-bin/env.sh/a/b", 0, "/cgi-bin/env.sh", "/a/b"},
        {"/cgi-bin/env.sh/", 0, "/cgi-bin/env.sh", "/"},
        {"/CGI-BIN/env.sh/x", 0, "/CGI-BIN/env.sh", "/x"},
        {"/cgi-bin/sub/deep.sh/y.wav", 0, "/cgi-bin/sub/deep.sh", "/y.wav"},
        {"/cgi-bin/missing.sh", ENOENT, "", ""},
        {"/cgi-bin/sub/", EISDIR, "", ""},
        {"/cgi-bin/sub", EISDIR, "", ""},
        {"/cgi-bin/", EISDIR, "", ""},
    };
    for (const Case& c : cases) {
        CgiScriptLocation script;
        ASSERT_EQ(LocateCgiScript(root_, c.path, script), c.error) << c.path;
        if (c.error != 0) continue;
        EXPECT_EQ(script.ScriptName, c.scriptName) << c.path;
        EXPECT_EQ(script.PathInfo, c.pathInfo) << c.path;
        EXPECT_EQ(script.ScriptPath, root_ + "/cgi-bin" + c.scriptName.substr(8)) << c.path;
    }
    EXPECT_TRUE(std::holds_alternative<MapCgiScript>(MapRequestPath(root_, "/Cgi-Bin/env.sh")));
    fs::remove_all(root_ + "/cgi-bin");
    EXPECT_TRUE(std::holds_alternative<MapStatus>(MapRequestPath(root_, "/cgi-bin/env.sh")));
    CgiScriptLocation script;
    EXPECT_EQ(LocateCgiScript(root_, "/cgi-bin/env.sh", script), ENOENT);
}

TEST_F(CgiGatewayTest, ScriptSeesTheCgiEnvironment) {
    Script("env.sh",
           "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n'\nenv\necho \"ARGC=$#\"\necho "
           "\"CWD=$(pwd)\"\n");
    query_ = "x=1&y=a%20b";
    Request("/cgi-bin/env.sh/a/b");
    ASSERT_EQ(data_.StatusCode, 200) << data_.ErrorText;
    EXPECT_FALSE(data_.ErrorPage);
    EXPECT_EQ(data_.ResponseEntity.Get(TEntityHeader::ContentType), "text/plain");
    const std::string body = Body();
    for (const std::string& line : std::vector<std::string>{
             "PATH_INFO=/a/b", "PATH_TRANSLATED=" + root_ + "/a/b", "SCRIPT_NAME=/cgi-bin/env.sh",
             "QUERY_STRING=x=1&y=a%20b", "REQUEST_METHOD=GET", "GATEWAY_INTERFACE=CGI/1.1",
             "SERVER_PORT=18097", "SERVER_PROTOCOL=HTTP/1.0", "REMOTE_ADDR=127.0.0.1",
             "REMOTE_HOST=client.lan", "CONTENT_LENGTH=0",
             "USER_NAME=", "USER_PASSWORD=", "AUTH_TYPE=", "ARGC=0", "CWD=" + root_ + "/cgi-bin"}) {
        EXPECT_NE(body.find("\n" + line + "\n"), std::string::npos) << line << "\n" << body;
    }
    EXPECT_EQ(data_.ResponseEntity.ContentLengthValue, static_cast<std::int64_t>(body.size()));
}

TEST_F(CgiGatewayTest, PostBodyArrivesOnStandardInputUntilEndOfFile) {
    // cat ends only when its input is closed; the body is larger than a pipe holds.
    Script("echo.sh",
           "#!/bin/sh\nprintf 'Content-Type: application/octet-stream\\r\\n\\r\\n'\ncat\n");
    std::string body(300000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31 + i / 7);
    Request("/cgi-bin/echo.sh", body);
    ASSERT_EQ(data_.StatusCode, 200) << data_.ErrorText;
    EXPECT_TRUE(Body() == body) << Body().size();
}

TEST_F(CgiGatewayTest, ScriptThatIgnoresItsInputStillAnswers) {
    Script("quiet.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\nok'\n");
    Request("/cgi-bin/quiet.sh", std::string(1 << 20, 'x'));
    EXPECT_EQ(data_.StatusCode, 200) << data_.ErrorText;
    EXPECT_EQ(Body(), "ok");
}

TEST_F(CgiGatewayTest, QueryWithShellMetacharactersIsOneArgument) {
    const std::string marker = root_ + "/owned";
    Script("args.sh",
           "#!/bin/sh\nprintf '\\n%s|' \"$#\"\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
    const std::string query =
        "a b; touch " + marker + " | $(touch " + marker + ") `id` \"q\" 'r' && -x";
    isIndex_ = query;
    Request("/cgi-bin/args.sh");
    ASSERT_EQ(data_.StatusCode, 200) << data_.ErrorText;
    EXPECT_EQ(Body(), "1|[" + query + "]");
    EXPECT_FALSE(fs::exists(marker));

    isIndex_ = "-e";  // an option-like word reaches the script as its argument, not the shell
    Request("/cgi-bin/args.sh");
    EXPECT_EQ(Body(), "1|[-e]");
}

TEST_F(CgiGatewayTest, StatusFromTheScript) {
    Script("gone.sh", "#!/bin/sh\nprintf 'Status: 404 Gone\\n\\n'\n");
    Request("/cgi-bin/gone.sh");
    EXPECT_EQ(data_.StatusCode, 404);
    EXPECT_TRUE(data_.ErrorPage);
    EXPECT_EQ(data_.ResponseEntity.Get(TEntityHeader::Status), "404 Gone");
    EXPECT_EQ(data_.ErrorText, "Gone");

    Script("made.sh", "#!/bin/sh\nprintf 'Status: 201\\nContent-Type: text/plain\\n\\nnew'\n");
    Request("/cgi-bin/made.sh");
    EXPECT_EQ(data_.StatusCode, 201);
    EXPECT_EQ(data_.ResponseEntity.Get(TEntityHeader::Status), "201 Created");
    EXPECT_EQ(Body(), "new");

    Script("bad.sh", "#!/bin/sh\nprintf 'Status: OK\\n\\nbody'\n");
    Request("/cgi-bin/bad.sh");
    EXPECT_EQ(data_.StatusCode, 500);
    EXPECT_EQ(data_.ErrorText, "CGI script /cgi-bin/bad.sh returned an invalid status: OK");
}

TEST_F(CgiGatewayTest, LocationHandling) {
    struct Case {
        std::string location;
        int status;
        std::string served, redirect;
    };
    const Case cases[] = {
        {"http://example.test/x?y=1", 302, "", "http://example.test/x?y=1"},
        {"/20240105/a.wav", 200, "/20240105/a.wav", ""},
        {"/20240105/a.wav?t=1", 200, "/20240105/a.wav", ""},
        {"/20240105/a%2Ewav", 200, "/20240105/a.wav", ""},
        {"/20240105", 302, "", "/20240105/"},
        {"/../etc/passwd", 403, "", ""},
        {"/%2e%2e/%2e%2e/etc/passwd", 403, "", ""},
        {"/cgi-bin/loc.sh", 403, "", ""},
        {"/CGI-BIN/loc.sh", 403, "", ""},
        {"etc/passwd", 403, "", ""},
        {"/a%00b.wav", 403, "", ""},
        {"//etc/passwd", 403, "", ""},
    };
    for (const Case& c : cases) {
        Script("loc.sh", "#!/bin/sh\nprintf 'Location: %s\\nContent-Type: text/plain\\n\\nbody' '" +
                             c.location + "'\n");
        Request("/cgi-bin/loc.sh");
        EXPECT_EQ(data_.StatusCode, c.status) << c.location;
        EXPECT_EQ(served_, c.served.empty() ? "" : root_ + c.served) << c.location;
        EXPECT_EQ(data_.ResponseHeader.Get(TResponseHeader::Location), c.redirect) << c.location;
        EXPECT_EQ(Body(), "") << c.location;  // the script's body is never sent with a Location
    }
}

TEST_F(CgiGatewayTest, ScriptThatNeverEndsIsKilled) {
    limits_.TimeLimit = std::chrono::milliseconds(300);
    const std::string pids = root_ + "/pids";
    // The script starts a child of its own that holds the output pipe open, then waits.
    Script("hang.sh", "#!/bin/sh\nsleep 1000 &\necho \"$$ $!\" > " + pids + "\nwait\n");
    Request("/cgi-bin/hang.sh");
    EXPECT_EQ(data_.StatusCode, 504);
    std::istringstream in(ReadFile(pids));
    pid_t script = 0, child = 0;
    ASSERT_TRUE(in >> script >> child);
    EXPECT_TRUE(ProcessEnds(script));
    EXPECT_TRUE(ProcessEnds(child));
}

// The script is killed, long before its time limit, when the connection is shut down (the
// server's stop does that to every connection) or when the client closes it normally (its end of
// the stream, while the server's side stays open).
TEST_F(CgiGatewayTest, ScriptIsKilledWhenItsConnectionEnds) {
    const std::string pidFile = root_ + "/pid";
    Script("hang.sh", "#!/bin/sh\necho $$ > " + pidFile + ".new\nmv " + pidFile + ".new " +
                          pidFile + "\nexec sleep 1000\n");
    limits_.TimeLimit = std::chrono::seconds(600);
    for (const bool clientCloses : {false, true}) {
        fs::remove(pidFile);
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        watchFd_ = pair[0];
        std::thread other([&] {
            PollUntil([&] { return fs::exists(pidFile); }, 20s);
            if (clientCloses) {
                ::shutdown(pair[1], SHUT_WR);
            } else {
                ::shutdown(pair[0], SHUT_RDWR);
            }
        });
        Request("/cgi-bin/hang.sh");
        other.join();
        EXPECT_EQ(data_.StatusCode, 503) << clientCloses;
        pid_t script = 0;
        std::istringstream(ReadFile(pidFile)) >> script;
        ASSERT_GT(script, 0);
        EXPECT_TRUE(ProcessEnds(script)) << clientCloses;
        ::close(pair[0]);
        ::close(pair[1]);
    }
}

TEST_F(CgiGatewayTest, ScriptThatWritesTooMuchIsStopped) {
    limits_.MaxOutputBytes = 64 * 1024;
    Script("flood.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n'\nexec yes\n");
    Request("/cgi-bin/flood.sh");
    EXPECT_EQ(data_.StatusCode, 500);
    EXPECT_EQ(data_.ErrorText, "CGI script /cgi-bin/flood.sh returned too much output");

    // Error output is capped, not fatal: a script that never stops writing there meets the time
    // limit.
    limits_.TimeLimit = std::chrono::milliseconds(300);
    limits_.MaxErrorBytes = 16;
    Script("errflood.sh", "#!/bin/sh\nexec yes >&2\n");
    Request("/cgi-bin/errflood.sh");
    EXPECT_EQ(data_.StatusCode, 504);
}

TEST_F(CgiGatewayTest, FailuresAnswer500WithTheReason) {
    Script("plain.txt", "echo hi\n", 0644);       // neither executable nor "#!"
    Script("relative.sh", "#!sh\necho\n", 0644);  // "#!" without an absolute program
    Script("stderr.sh", "#!/bin/sh\necho 'broken <b>' >&2\n");
    Script("silent.sh", "#!/bin/sh\nexit 0\n");
    Script("short.sh", "#!/bin/sh\nprintf 'Content-Length: 10\\n\\nabc'\n");
    Script("noexec.sh", "#!/bin/sh\nprintf '\\nran'\n", 0644);  // runs through its "#!" program
    struct Case {
        std::string path;
        int status;
        std::string errorText;
    };
    const Case cases[] = {
        {"/cgi-bin/plain.txt", 500, "Internal Server Error: Permission denied"},
        {"/cgi-bin/relative.sh", 500, "Internal Server Error: Exec format error"},
        {"/cgi-bin/missing.sh", 500, "Internal Server Error: No such file or directory"},
        {"/cgi-bin/sub/", 500, "Internal Server Error: Is a directory"},
        {"/cgi-bin/stderr.sh", 500, ""},  // the plain page; what it said is in the error log
        {"/cgi-bin/silent.sh", 500, "CGI script /cgi-bin/silent.sh returned nothing"},
        {"/cgi-bin/short.sh", 500, "CGI script /cgi-bin/short.sh returned nothing"},
        {"/cgi-bin/noexec.sh", 200, ""},
    };
    for (const Case& c : cases) {
        Request(c.path);
        EXPECT_EQ(data_.StatusCode, c.status) << c.path;
        EXPECT_EQ(data_.ErrorText, c.errorText) << c.path;
    }
    EXPECT_EQ(Body(), "ran");
    EXPECT_EQ(errorLog_, "CGI script /cgi-bin/stderr.sh wrote: broken <b>\n|");
}

// The script ends but leaves a child that holds its output open and never writes: what the script
// printed is the answer (not a 504 at the time limit), and the child is killed.
TEST_F(CgiGatewayTest, OutputOfAScriptThatEndedIsAnsweredDespiteALingeringChild) {
    limits_.TimeLimit = std::chrono::seconds(600);
    limits_.ExitGrace = std::chrono::milliseconds(100);
    const std::string pidFile = root_ + "/child";
    Script("bg.sh",
           "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\nprinted'\nsleep 1000 &\n"
           "echo $! > " +
               pidFile + "\n");
    Request("/cgi-bin/bg.sh");
    EXPECT_EQ(data_.StatusCode, 200) << data_.ErrorText;
    EXPECT_EQ(Body(), "printed");
    pid_t child = 0;
    std::istringstream(ReadFile(pidFile)) >> child;
    ASSERT_GT(child, 0);
    EXPECT_TRUE(ProcessEnds(child));
}

// Output held in memory counts against one budget shared by every run: an answer holds its share
// until it is gone, a run that finds no room is stopped with 503, and every share comes back.
TEST_F(CgiGatewayTest, OutputMemoryIsBoundedAcrossRunsAndGivenBack) {
    CgiOutputBudget budget(512 * 1024);
    facts_.OutputBudget = &budget;
    limits_.MaxOutputBytes = 8u << 20;  // each run alone could take far more than the budget
    Script("big.sh",
           "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n'\n"
           "head -c 300000 /dev/zero\n");
    Script("endless.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n'\nexec yes\n");

    Request("/cgi-bin/big.sh");
    ASSERT_EQ(data_.StatusCode, 200) << data_.ErrorText;
    EXPECT_EQ(Body().size(), 300000u);
    EXPECT_GE(budget.InUse(), 300000u);
    EXPECT_LE(budget.InUse(), budget.Limit());
    THTTPData held = std::move(data_);  // its answer still being sent

    Request("/cgi-bin/big.sh");  // no room beside the held answer
    EXPECT_EQ(data_.StatusCode, 503);
    held = THTTPData{};
    EXPECT_EQ(budget.InUse(), 0u);

    Request("/cgi-bin/endless.sh");
    EXPECT_EQ(data_.StatusCode, 503);
    EXPECT_EQ(budget.InUse(), 0u);

    Request("/cgi-bin/big.sh");
    EXPECT_EQ(data_.StatusCode, 200);
    data_ = THTTPData{};
    EXPECT_EQ(budget.InUse(), 0u);
}

}  // namespace
}  // namespace web
