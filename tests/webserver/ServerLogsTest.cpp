// Byte-exact lines of the four server logs, escaping, appending, and logs that cannot be opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "webserver/ServerLogs.h"

using namespace web;
namespace fs = std::filesystem;

namespace {

// This is the stamp that Fixed() produces in the log files. Its offset field -28800 appears as
// +0800. The line builders are handed it directly, so expected lines can be written out byte by
// byte.
const char* kStamp = "[05/Mar/2009:14:03:07 +0800]";

// A missing file reads as "", which the tests use to mean "no such log".
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The folder name joins the process id and the test name, and is removed first in case an earlier
// run left it. Fixed is handed to ServerLogs as its clock, so every line carries kStamp.
class LogsFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("web1-logs-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    static LocalTime Fixed() { return LocalTime{2009, 3, 5, 14, 3, 7, -28800}; }
    fs::path dir_;
};

// A log file append that holds its first caller until Release, and notes who appended what.
class HeldFirstAppend {
  public:
    struct Append {
        std::thread::id thread;
        std::string text;
    };
    // Each call records its thread and text under the mutex before anything else, so Appends shows
    // the held first text even while it waits. Only the first caller signals entered_ and then
    // blocks until Release; later callers append at once.
    std::function<bool(int, std::string_view)> Function() {
        return [this](int fd, std::string_view text) {
            bool first = false;
            {
                std::lock_guard lock(mutex_);
                appends_.push_back({std::this_thread::get_id(), std::string(text)});
                first = appends_.size() == 1;
            }
            if (first) {
                entered_.set_value();
                released_.wait();
            }
            return AppendAllToFd(fd, text);
        };
    }
    // A promise gives out its future only once, so WaitUntilHeld may be called once per object.
    void WaitUntilHeld() { entered_.get_future().wait(); }
    void Release() { release_.set_value(); }
    // Once every writer has returned.
    const std::vector<Append>& Appends() const { return appends_; }

  private:
    std::promise<void> entered_, release_;
    // Members are built in the order they are declared, so release_ exists before its future is
    // shared here, and every held caller waits on the same shared future.
    std::shared_future<void> released_ = release_.get_future().share();
    std::mutex mutex_;
    std::vector<Append> appends_;
};

}  // namespace

// An empty user and a size of -1 print as "-", and an empty protocol leaves the request alone
// inside the quotes. Control bytes and DEL become \xNN in lower-case hex, quote and backslash get
// a backslash, and bytes from 0x80 up pass through. Sizes past 32 bits print whole.
TEST(LogLines, AccessLineTable) {
    struct Row {
        std::string host, request, protocol, user;
        int status;
        std::int64_t size;
        std::string line;
    } rows[] = {
        {"192.0.2.10", "GET /voice/a.wav", "HTTP/1.0", "", 200, 5000000000LL,
         "192.0.2.10 - - [05/Mar/2009:14:03:07 +0800] \"GET /voice/a.wav HTTP/1.0\" 200 "
         "5000000000\r\n"},
        {"pc1.example", "GET /missing", "HTTP/1.1", "", 404, -1,
         "pc1.example - - [05/Mar/2009:14:03:07 +0800] \"GET /missing HTTP/1.1\" 404 -\r\n"},
        {"192.0.2.10", " ", "", "", 400, -1,  // failed before the request was read
         "192.0.2.10 - - [05/Mar/2009:14:03:07 +0800] \" \" 400 -\r\n"},
        {"h", "GET /", "", "bob", 200, 0,
         "h - bob [05/Mar/2009:14:03:07 +0800] \"GET /\" 200 0\r\n"},
        // Forged content stays on its line.
        {"h", "GET /a\r\n1.2.3.4 - - [x] \"GET /b", "HTTP/1.0", "", 200, 1,
         "h - - [05/Mar/2009:14:03:07 +0800] \"GET /a\\x0d\\x0a1.2.3.4 - - [x] \\\"GET /b "
         "HTTP/1.0\" 200 1\r\n"},
        {"h", "G\"T\\ /\x7F\xE4\xB8\xAD", "", "", 403, -1,
         "h - - [05/Mar/2009:14:03:07 +0800] \"G\\\"T\\\\ /\\x7f\xE4\xB8\xAD\" 403 -\r\n"},
        {"evil\nname", "GET /", "", "", 200, 3,
         "evil\\x0aname - - [05/Mar/2009:14:03:07 +0800] \"GET /\" 200 3\r\n"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(AccessLogLine(r.host, r.request, r.protocol, r.user, r.status, r.size, kStamp),
                  r.line)
            << r.request;
}

// An empty agent still gives a line of only CRLF, but an empty referer gives no line at all.
// Control bytes in the path are escaped the same way.
TEST(LogLines, AgentRefererAndErrorLines) {
    EXPECT_EQ(AgentLogLine("Mozilla/5.0 (X11)"), "Mozilla/5.0 (X11)\r\n");
    EXPECT_EQ(AgentLogLine(""), "\r\n");
    EXPECT_EQ(AgentLogLine("a\tb\x01"), "a\\x09b\\x01\r\n");
    EXPECT_EQ(RefererLogLine("http://h/list?x=1", "/voice/a.wav"),
              "http://h/list?x=1 -> /voice/a.wav\r\n");
    EXPECT_EQ(RefererLogLine("", "/voice/a.wav"), "");
    EXPECT_EQ(RefererLogLine("r", "/a\rb"), "r -> /a\\x0db\r\n");
    EXPECT_EQ(ErrorLogLine("access to /x failed for h, reason: No such file or directory", kStamp),
              "[05/Mar/2009:14:03:07 +0800] access to /x failed for h, reason: No such file or "
              "directory\r\n");
}

// Existing content is kept and lines are added after it. Open returns a list of problems, empty
// when all four files opened. Writes after Close are dropped without error.
TEST_F(LogsFolder, WritersAppendToTheFourFiles) {
    std::ofstream(dir_ / "access_log", std::ios::binary) << "old line\r\n";
    ServerLogs logs(Fixed);
    EXPECT_TRUE(logs.Open(dir_.string()).empty());
    logs.WriteAccessLog("h", "GET /a.wav", "HTTP/1.0", "", 200, 10);
    logs.WriteAgentLog("");
    logs.WriteAgentLog("UA");
    logs.WriteRefererLog("", "/a.wav");  // no line
    logs.WriteRefererLog("http://r/", "/a.wav");
    logs.WriteErrorLog("boom");
    logs.Close();
    logs.WriteErrorLog("after close");  // dropped, no harm
    EXPECT_EQ(ReadFile(dir_ / "access_log"),
              "old line\r\nh - - [05/Mar/2009:14:03:07 +0800] \"GET /a.wav HTTP/1.0\" 200 10\r\n");
    EXPECT_EQ(ReadFile(dir_ / "agent_log"), "\r\nUA\r\n");
    EXPECT_EQ(ReadFile(dir_ / "referer_log"), "http://r/ -> /a.wav\r\n");
    EXPECT_EQ(ReadFile(dir_ / "error_log"), "[05/Mar/2009:14:03:07 +0800] boom\r\n");
}

// Each file that fails is reported as "path: reason" while the others keep logging. When the
// folder itself is missing, all four are reported and writes do nothing.
TEST_F(LogsFolder, AFileThatCannotBeOpenedIsReportedAndTheOthersWork) {
    fs::create_directories(dir_ / "agent_log");  // a folder where the file should be
    ServerLogs logs(Fixed);
    const std::vector<std::string> problems = logs.Open(dir_.string());
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], (dir_ / "agent_log").string() + ": Is a directory");
    logs.WriteAgentLog("UA");  // dropped
    logs.WriteErrorLog("still logged");
    logs.Close();
    EXPECT_EQ(ReadFile(dir_ / "error_log"), "[05/Mar/2009:14:03:07 +0800] still logged\r\n");

    ServerLogs nowhere(Fixed);
    EXPECT_EQ(nowhere.Open((dir_ / "no" / "such").string()).size(), 4u);
    nowhere.WriteAccessLog("h", "GET /", "", "", 200, 1);  // nothing happens
}

// Eight threads write 1000 lines each. Every line must equal AccessLogLine for its own host and
// number, and the set shows that no line was lost or written twice.
TEST_F(LogsFolder, ConcurrentWritersNeverInterleave) {
    ServerLogs logs(Fixed);
    ASSERT_TRUE(logs.Open(dir_.string()).empty());
    constexpr int kThreads = 8, kLines = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&logs, t] {
            for (int i = 0; i < kLines; ++i)
                logs.WriteAccessLog("host" + std::to_string(t),
                                    "GET /f" + std::to_string(i) + std::string(200, 'x'),
                                    "HTTP/1.0", "", 200, i);
        });
    for (std::thread& t : threads) t.join();
    logs.Close();
    std::istringstream in(ReadFile(dir_ / "access_log"));
    std::set<std::string> seen;
    std::string line;
    int count = 0;
    // getline on '\n' drops the newline but keeps the '\r', hence line + "\n" in the comparison.
    while (std::getline(in, line, '\n')) {
        ++count;
        const std::string host = line.substr(0, line.find(' '));
        const std::size_t f = line.find("\"GET /f");
        ASSERT_NE(f, std::string::npos) << line;
        // The number sits between the seven characters of "\"GET /f" and the first 'x' of the
        // padding.
        const std::string n = line.substr(f + 7, line.find('x', f) - f - 7);
        EXPECT_EQ(line + "\n", AccessLogLine(host, "GET /f" + n + std::string(200, 'x'), "HTTP/1.0",
                                             "", 200, std::stoll(n), kStamp));
        seen.insert(host + "/" + n);
    }
    EXPECT_EQ(count, kThreads * kLines);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

TEST_F(LogsFolder, LinesOfManyThreadsGoOutTogetherInTheOrderTheyCame) {
    // The writer is held in its first append (of "one"); "two" and "three" come meanwhile from
    // another thread, which goes on at once. The writer appends both in its next append, unless
    // the file rolls between them, and they are in the file without a Close. Every append is
    // the writer's.
    const std::string one = std::string(kStamp) + " one\r\n";
    const std::string two = std::string(kStamp) + " two\r\n";
    const std::string three = std::string(kStamp) + " three\r\n";
    struct Case {
        std::int64_t rollBytes;
        std::vector<std::string> appends;  // what each append carried
        std::string rolled, current;       // error_log.1 and error_log after
    };
    // With RollBytes 0 the file never rolls, so two and three share one append. With the limit at
    // exactly one plus two, those two fill error_log, and three must roll it and go in an append
    // of its own.
    const Case cases[] = {
        {0, {one, two + three}, "", one + two + three},
        {static_cast<std::int64_t>(one.size() + two.size()), {one, two, three}, one + two, three},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rollBytes);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        HeldFirstAppend append;
        ServerLogLimits limits;
        limits.RollBytes = c.rollBytes;
        limits.AppendText = append.Function();
        ServerLogs logs(Fixed, limits);
        ASSERT_TRUE(logs.Open(dir_.string()).empty());
        logs.WriteErrorLog("one");
        append.WaitUntilHeld();
        // std::launch::async runs the lambda on a new thread, so its id differs from the test's;
        // the future hands back that id for the checks below.
        auto other = std::async(std::launch::async, [&logs] {
            logs.WriteErrorLog("two");
            logs.WriteErrorLog("three");
            return std::this_thread::get_id();
        });
        // (A thread that waited for the held append would be let go after this long.)
        const bool wentOn = other.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        // While the writer is held, nothing reaches the file, even though two and three have
        // already been accepted.
        EXPECT_EQ(ReadFile(dir_ / "error_log"), "");
        append.Release();
        EXPECT_TRUE(wentOn);
        // In the file a moment later (at most a minute), the logs still open.
        for (int i = 0; i < 60000 && ReadFile(dir_ / "error_log") != c.current; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(ReadFile(dir_ / "error_log"), c.current);
        EXPECT_EQ(ReadFile(dir_ / "error_log.1"), c.rolled);  // "" when there is none
        const std::thread::id otherId = other.get();
        logs.Close();
        std::vector<std::string> appends;
        // Every append comes from one thread that is neither the test's nor the other thread, so
        // the lines are written by the logs' own writer.
        for (const auto& a : append.Appends()) {
            appends.push_back(a.text);
            EXPECT_EQ(a.thread, append.Appends()[0].thread);
            EXPECT_NE(a.thread, std::this_thread::get_id());
            EXPECT_NE(a.thread, otherId);
        }
        EXPECT_EQ(appends, c.appends);
    }
}

TEST_F(LogsFolder, AFileFullOfUnwrittenLinesHoldsTheNextOne) {
    // While the writer is held in an append, another thread logs line after line: those that
    // fit in kLogMostPendingBytes go on at once, the next one waits until the writer has taken
    // them. The writer writes them all, in order, and no line is lost.
    const std::string message(500, 'x');
    const auto line = [&message](std::size_t i) { return message + std::to_string(i % 10); };
    const std::size_t lineBytes = ErrorLogLine(line(0), kStamp).size();
    // This rounds up, because a line is accepted while pending bytes are still under the limit,
    // and the last accepted line may take them past it. For example, a limit of 1000 with 300-byte
    // lines gives fit 4: three lines hold 900 and the fourth passes the limit.
    const std::size_t fit = (kLogMostPendingBytes + lineBytes - 1) / lineBytes;
    const std::size_t lines = fit + 20;
    HeldFirstAppend append;
    ServerLogLimits limits;
    limits.AppendText = append.Function();
    ServerLogs logs(Fixed, limits);
    ASSERT_TRUE(logs.Open(dir_.string()).empty());
    logs.WriteErrorLog(line(0));
    append.WaitUntilHeld();
    std::atomic<std::size_t> returned{0};
    std::thread other([&] {
        for (std::size_t i = 0; i < lines; ++i) {
            logs.WriteErrorLog(line(i));
            ++returned;
        }
    });
    // The other thread goes on until the file is full (at most a minute).
    for (int i = 0; i < 60000 && returned.load() < fit; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Exactly fit lines returned; the next one is blocked until the writer takes the pending
    // lines.
    EXPECT_EQ(returned.load(), fit);
    const std::thread::id otherId = other.get_id();
    append.Release();
    other.join();
    logs.Close();
    // The held append carried one line, the next all that fit; then the rest.
    const auto& appends = append.Appends();
    ASSERT_GE(appends.size(), 3u);
    // The held append carried line(0) alone, and the next append took every pending line in one
    // write.
    EXPECT_EQ(appends[0].text.size(), lineBytes);
    EXPECT_EQ(appends[1].text.size(), fit * lineBytes);
    for (const auto& a : appends) {
        EXPECT_EQ(a.thread, appends[0].thread);
        EXPECT_NE(a.thread, otherId);
    }
    // line(0) appears twice, once from the test's own first write and once from the other thread's
    // loop.
    std::string expected = ErrorLogLine(line(0), kStamp);
    for (std::size_t i = 0; i < lines; ++i) expected += ErrorLogLine(line(i), kStamp);
    EXPECT_EQ(ReadFile(dir_ / "error_log"), expected);
}

// When StartWriter throws, ServerLogs falls back to appending in the caller's thread. Each line is
// in the file at once, written by the test's thread and then by the spawned one.
TEST_F(LogsFolder, WithoutTheWriterThreadEachLineIsWrittenByItsOwnThread) {
    std::vector<std::thread::id> writers;
    ServerLogLimits limits;
    limits.StartWriter = [](Thread&) {
        throw std::system_error(EAGAIN, std::generic_category(), "no thread");
    };
    limits.AppendText = [&writers](int fd, std::string_view text) {
        writers.push_back(std::this_thread::get_id());
        return AppendAllToFd(fd, text);
    };
    ServerLogs logs(Fixed, limits);
    ASSERT_TRUE(logs.Open(dir_.string()).empty());
    logs.WriteErrorLog("one");
    EXPECT_EQ(ReadFile(dir_ / "error_log"), std::string(kStamp) + " one\r\n");
    std::thread([&logs] { logs.WriteAgentLog("UA"); }).join();
    EXPECT_EQ(ReadFile(dir_ / "agent_log"), "UA\r\n");
    logs.Close();
    ASSERT_EQ(writers.size(), 2u);
    EXPECT_EQ(writers[0], std::this_thread::get_id());
    EXPECT_NE(writers[1], std::this_thread::get_id());
}

// KeptFiles 1000 keeps every rolled file for inspection. Lines vary from 0 to 36 padding bytes, so
// a roll can come at many different fill levels.
TEST_F(LogsFolder, ConcurrentWritersRollWholeLinesAtTheSize) {
    ServerLogLimits limits;
    limits.RollBytes = 1000;
    limits.KeptFiles = 1000;  // all of them, to look at every roll
    ServerLogs logs(Fixed, limits);
    ASSERT_TRUE(logs.Open(dir_.string()).empty());
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&logs, t] {
            for (int i = 0; i < kLines; ++i)  // lines of different lengths
                logs.WriteErrorLog("m" + std::to_string(t) + "-" + std::to_string(i) +
                                   std::string(static_cast<std::size_t>(i % 37), 'x'));
        });
    for (std::thread& t : threads) t.join();
    logs.Close();
    // Oldest first: error_log.N ... error_log.1, error_log.
    std::vector<std::string> files;
    // Higher numbers are older, so reading from KeptFiles down to 1 and then error_log gives the
    // lines in write order.
    for (int n = limits.KeptFiles; n >= 1; --n)
        if (fs::exists(dir_ / ("error_log." + std::to_string(n))))
            files.push_back(ReadFile(dir_ / ("error_log." + std::to_string(n))));
    files.push_back(ReadFile(dir_ / "error_log"));
    ASSERT_GT(files.size(), 10u);
    std::set<std::string> seen;
    for (std::size_t k = 0; k < files.size(); ++k) {
        const std::string& text = files[k];
        EXPECT_LE(text.size(), 1000u) << k;
        ASSERT_FALSE(text.empty()) << k;
        // Each file ends in CRLF, which shows that a line is never split across a roll.
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << k;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line, '\n');) {
            ASSERT_EQ(line.rfind(std::string(kStamp) + " m", 0), 0u) << line;
            seen.insert(line);
        }
        // A file was rolled only because the next line would not have fit.
        if (k + 1 < files.size()) {
            // This is the length of the next file's first line including its newline. It must not
            // have fit in this file, or the roll came too early.
            const std::size_t firstNext = files[k + 1].find('\n') + 1;
            EXPECT_GT(text.size() + firstNext, 1000u) << k;
        }
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

TEST_F(LogsFolder, LogFilesAreCloseOnExec) {
    // Opened through the same routine as every log file.
    UniqueFd fd = OpenForAppend((dir_ / "access_log").string());
    ASSERT_TRUE(fd);
    // FD_CLOEXEC set means the log descriptors are closed in any program started with exec.
    EXPECT_NE(::fcntl(fd.Get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(LogLines, LongFieldsAreCutAndMarked) {
    struct Row {
        std::string field;
        std::size_t max;
        std::string escaped;
    } rows[] = {
        {"short", 10, "short"},
        {"exactly10!", 10, "exactly10!"},
        {"eleven bytes", 10, "eleven byt[cut]"},
        {"\n\n\n", 10, "\\x0a\\x0a[cut]"},  // never half an escape
        {"ab\"cd", 3, "ab[cut]"},
        {"ab\"", 2, "ab[cut]"},           // the plain bytes fill the room exactly
        {"a\"bcdef", 5, "a\\\"bc[cut]"},  // plain bytes after an escape, cut among them
        {"a\\b", 10, "a\\\\b"},
    };
    // max counts escaped bytes before "[cut]", and an escape is kept whole or not at all. In
    // "\n\n\n" with max 10, each \x0a takes four bytes: two fit in eight, and a third would make
    // twelve, so the cut comes after eight.
    for (const Row& r : rows) EXPECT_EQ(EscapeLogField(r.field, r.max), r.escaped) << r.field;
}

// One request with the longest headers a client may send (an 8 KB request line, 8 KB User-Agent
// and Referer, a failed open that names the path) writes at most 2 KB in all four logs.
TEST_F(LogsFolder, OneRequestWritesAtMostTwoKilobytesWhateverItsHeaders) {
    ServerLogs logs(Fixed);
    ASSERT_TRUE(logs.Open(dir_.string()).empty());
    // Each newline escapes to four bytes, so the path alone would grow past 32000 bytes without
    // the cuts.
    const std::string path = "/" + std::string(8000, '\n');  // escaped four times as long
    const std::string header(8000, '"');
    logs.WriteAccessLog(std::string(255, 'h'), "GET " + path, "HTTP/1.0", "", 404, -1);
    logs.WriteAgentLog(header);
    logs.WriteRefererLog(header, path);
    logs.WriteErrorLog("access to /srv/voiceFile" + path + " failed for h, reason: No such file");
    logs.Close();
    std::uintmax_t total = 0;
    // All four files must show a cut, and together they stay within 2048 bytes.
    for (const char* name : ServerLogs::kFileNames) {
        const std::string text = ReadFile(dir_ / name);
        EXPECT_NE(text.find("[cut]"), std::string::npos) << name;
        total += text.size();
    }
    EXPECT_LE(total, 2048u);
}

TEST_F(LogsFolder, FilesRollAtTheirSizeAndAFewAreKept) {
    ServerLogLimits limits;
    limits.RollBytes = 100;
    limits.KeptFiles = 2;
    std::ofstream(dir_ / "error_log.3") << "older than kept";  // left from a larger setting
    ServerLogs logs(Fixed, limits);
    ASSERT_TRUE(logs.Open(dir_.string()).empty());
    // Each line is 29 + 1 + 10 + 2 = 42 bytes: two fit in one file.
    for (int i = 0; i < 7; ++i) logs.WriteErrorLog("message-" + std::to_string(i) + "0");
    logs.Close();
    const auto line = [](int i) {
        return std::string(kStamp) + " message-" + std::to_string(i) + "0\r\n";
    };
    EXPECT_EQ(ReadFile(dir_ / "error_log"), line(6));
    EXPECT_EQ(ReadFile(dir_ / "error_log.1"), line(4) + line(5));
    EXPECT_EQ(ReadFile(dir_ / "error_log.2"), line(2) + line(3));
    EXPECT_EQ(ReadFile(dir_ / "error_log.3"), "older than kept");  // never touched
    EXPECT_FALSE(fs::exists(dir_ / "error_log.4"));
}

TEST_F(LogsFolder, LoggingPausesWithOneNoticeWhileFreeSpaceIsLow) {
    std::atomic<std::uint64_t> free{std::uint64_t{500} << 20};
    ServerLogLimits limits;
    limits.MinFreeBytes = std::uint64_t{100} << 20;
    limits.FreeSpace = [&free] { return free.load(); };
    // A period of 0 makes every write check free space. Free space starts at 500 MiB against a
    // floor of 100 MiB.
    limits.FreeSpaceCheckPeriod = std::chrono::milliseconds(0);
    ServerLogs logs(Fixed, limits);
    ASSERT_TRUE(logs.Open(dir_.string()).empty());
    logs.WriteAccessLog("h", "GET /1", "", "", 200, 1);
    // At 99 MiB the writes to all logs are dropped, and five rounds of them produce a single
    // notice in the error log.
    free = std::uint64_t{99} << 20;
    for (int i = 0; i < 5; ++i) {
        logs.WriteAccessLog("h", "GET /paused", "", "", 200, 1);
        logs.WriteAgentLog("UA");
        logs.WriteErrorLog("not written");
    }
    // Exactly 100 MiB is enough to resume, since logging pauses only when free space is under the
    // floor.
    free = std::uint64_t{100} << 20;
    logs.WriteAccessLog("h", "GET /2", "", "", 200, 1);
    logs.Close();
    EXPECT_EQ(ReadFile(dir_ / "access_log"),
              "h - - [05/Mar/2009:14:03:07 +0800] \"GET /1\" 200 1\r\n"
              "h - - [05/Mar/2009:14:03:07 +0800] \"GET /2\" 200 1\r\n");
    EXPECT_EQ(ReadFile(dir_ / "agent_log"), "");
    EXPECT_EQ(ReadFile(dir_ / "error_log"),
              "[05/Mar/2009:14:03:07 +0800] logging paused: free space 99 MB is under 100 MB; it "
              "goes on once there is room again\r\n");
}
