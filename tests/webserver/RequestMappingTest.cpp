// The request mapping onto a temporary document root, the content types and the static service.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "voicefile/VoiceFileLock.h"
#include "voicefile/WavHeader.h"
#include "webserver/HttpStatus.h"
#include "webserver/MimeTypes.h"
#include "webserver/RequestMapping.h"
#include "webserver/StaticFile.h"

namespace web {
namespace {

namespace fs = std::filesystem;

// Each test gets its own fresh root from mkdtemp, removed whole in TearDown. The root holds a
// dated folder with one four-byte file, a folder with both index.html and index.htm, and a folder
// with index.htm only. root_ has no trailing slash, so root_ plus a path starting with "/" gives a
// full path.
class RequestMappingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array rather
        // than a string literal; root_ keeps a std::string copy of the result.
        char name[] = "/tmp/webrootXXXXXX";
        root_ = ::mkdtemp(name);
        fs::create_directories(root_ + "/20240105");
        fs::create_directories(root_ + "/withindex");
        fs::create_directories(root_ + "/withhtm");
        Write("/20240105/a.wav", "RIFF");
        // Both index files sit in one folder so the table can show that index.html is chosen over
        // index.htm when both exist.
        Write("/withindex/index.html", "<p>");
        Write("/withindex/index.htm", "<q>");
        Write("/withhtm/index.htm", "<q>");
    }
    void TearDown() override { fs::remove_all(root_); }
    void Write(const std::string& rel, const std::string& text) {
        std::ofstream(root_ + rel, std::ios::binary) << text;
    }

    std::string root_;
};

// Any status other than 0 or 302 is expected back as a MapStatus with that code, and
// fileOrLocation is then unused.
struct MapCase {
    std::string path;
    int status;                  // 0: a file is served, 302: redirect
    std::string fileOrLocation;  // relative to the root for files
};

TEST_F(RequestMappingTest, PathTable) {
    // A last segment without a dot counts as a folder and is redirected with a slash added, even
    // when an earlier segment has a dot ("/a.b/c"). Redirect targets are percent-encoded in
    // upper-case hex, so a space becomes %20. Any "..", colon, backslash or doubled slash gives
    // 403, as does a path not starting with "/". A control byte gives 400. The NUL row uses the
    // length-taking std::string constructor so that the embedded zero byte is kept.
    const MapCase cases[] = {
        {"/20240105/a.wav", 0, "/20240105/a.wav"},
        {"/20240105/missing.wav", 0, "/20240105/missing.wav"},  // the static service says 404
        {"/20240105", 302, "/20240105/"},
        {"/a b/c d", 302, "/a%20b/c%20d/"},
        {"/\xe4\xb8\xad", 302, "/%E4%B8%AD/"},
        {"/a.b/c", 302, "/a.b/c/"},
        {"/withindex/", 0, "/withindex/index.html"},
        {"/withhtm/", 0, "/withhtm/index.htm"},
        {"/20240105/", 0, "/20240105/index.html"},  // no index: the missing fallback
        {"/", 0, "/index.html"},
        {"/../x.wav", 403, ""},
        {"/a..b.wav", 403, ""},
        {"/..", 403, ""},
        {"/a:b.wav", 403, ""},
        {"//x.wav", 403, ""},
        {"/a\\b.wav", 403, ""},
        {"x.wav", 403, ""},
        {"", 403, ""},
        {"http://h/x.wav", 403, ""},
        {std::string("/a\0.wav", 7), 400, ""},
        {"/a\r\nSet-Cookie: x", 400, ""},
        {"/a\x7f", 400, ""},
        {"/a\tb.wav", 400, ""},
        {"/cgi-bin/x.sh", 500, ""},
        {"/CGI-BIN/x.sh", 500, ""},
        {"/cgi-bin", 302, "/cgi-bin/"},
    };
    // Each row is mapped on its own. The ASSERTs stop at a row whose alternative is wrong, since
    // std::get on the wrong alternative would throw; "<< c.path" names the failing row.
    for (const auto& c : cases) {
        const MappingResult result = MapRequestPath(root_, c.path);
        if (c.status == 0) {
            ASSERT_TRUE(std::holds_alternative<MapServeFile>(result)) << c.path;
            EXPECT_EQ(std::get<MapServeFile>(result).FullPath, root_ + c.fileOrLocation) << c.path;
        } else if (c.status == 302) {
            ASSERT_TRUE(std::holds_alternative<MapRedirect>(result)) << c.path;
            EXPECT_EQ(std::get<MapRedirect>(result).Location, c.fileOrLocation) << c.path;
        } else {
            ASSERT_TRUE(std::holds_alternative<MapStatus>(result)) << c.path;
            EXPECT_EQ(std::get<MapStatus>(result).Code, c.status) << c.path;
        }
    }
}

// With no cgi-bin folder under the root, the 500 carries the system's reason for the missing
// folder after "Internal Server Error: ".
TEST_F(RequestMappingTest, CgiWithoutFolderNamesTheReason) {
    const auto status = std::get<MapStatus>(MapRequestPath(root_, "/cgi-bin/env.sh"));
    EXPECT_EQ(status.Code, 500);
    EXPECT_EQ(status.ErrorText, "Internal Server Error: No such file or directory");
}

// CheckStaticPath takes full paths and returns 0 to allow or 403 to refuse. root_+"x" shares the
// root's text as a prefix yet is a sibling, so a plain prefix test would not do. "..a.wav" is a
// name, not a parent step, and "cgi-binx" is not cgi-bin, while cgi-bin is refused in any letter
// case.
TEST_F(RequestMappingTest, StaticPathStaysInsideTheRootAndOutOfCgiBin) {
    const struct {
        std::string path;
        int status;
    } cases[] = {
        {root_ + "/20240105/a.wav", 0},
        {root_ + "/./20240105//a.wav", 0},
        {root_ + "/20240105/..a.wav", 0},
        {root_ + "/cgi-binx/a.wav", 0},
        {root_ + "x/a.wav", 403},
        {"/etc/passwd", 403},
        {root_ + "/CGI-bin/a.wav", 403},
        // Segments that the file system resolves must not lead out of the root or into cgi-bin.
        {root_ + "/../outside.wav", 403},
        {root_ + "/20240105/../../outside.wav", 403},
        {root_ + "/20240105/..", 403},
        {root_ + "/./cgi-bin/a.sh", 403},
        {root_ + "//Cgi-Bin/a.sh", 403},
    };
    for (const auto& c : cases) EXPECT_EQ(CheckStaticPath(root_, c.path), c.status) << c.path;
}

// OpenFileSnapshot returns 0 or an errno value. For a regular file it fills Size and Head, here
// the whole four bytes. A folder gives EISDIR and leaves the snapshot closed. A FIFO with no
// writer would block a plain read-only open, so this test returning at all shows the open did not
// wait.
TEST_F(RequestMappingTest, SnapshotServesRegularFilesOnly) {
    TFileSnapshot file;
    ASSERT_EQ(OpenFileSnapshot(root_, root_ + "/20240105/a.wav", file), 0);
    EXPECT_EQ(file.Size, 4);
    EXPECT_EQ(file.Head, "RIFF");
    EXPECT_EQ(OpenFileSnapshot(root_, root_ + "/20240105", file), EISDIR);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(OpenFileSnapshot(root_, root_ + "/nothing.wav", file), ENOENT);
    ASSERT_EQ(::mkfifo((root_ + "/pipe.wav").c_str(), 0600), 0);
    EXPECT_EQ(OpenFileSnapshot(root_, root_ + "/pipe.wav", file), ENODEV);  // and it did not block
}

// A voice file of `audio` bytes as the writer leaves it between two appends.
std::string WholeWav(std::size_t audio) {
    // MakeWavHeader takes a 32-bit size, hence the cast. The audio cycles 'a' to 'z', so a Head
    // taken from the wrong offset would not match; WholeWav(100) is the header followed by a..z
    // three times and then a..v.
    const auto header = voicefile::MakeWavHeader(static_cast<std::uint32_t>(audio));
    std::string bytes(header.begin(), header.end());
    for (std::size_t i = 0; i < audio; ++i) bytes += static_cast<char>('a' + i % 26);
    return bytes;
}

// True when someone waits for a lock on the file `fd` has open (the system's list of locks
// shows each waiter after "->").
bool SomeoneWaitsToLock(int fd) {
    // /proc/locks gives each lock's inode after a colon and before a space. Framing the number as
    // ":N " keeps inode 12 from matching 123. A line containing "->" is a waiter blocked on that
    // lock.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos)
            return true;
    return false;
}

// Takes the snapshot in a thread while the test holds the writer's lock on the file, and waits
// until that thread has either finished or is queued for the lock; true when it finished.
bool SnapshotFinishesWithoutTheLock(const std::string& root, const std::string& path, int lockFd,
                                    std::thread& taker, std::atomic<bool>& done, TFileSnapshot& out,
                                    int& result) {
    // root and path are copied into the thread, but out, result and done are taken by reference,
    // so the caller must join before they go out of scope. The wait loop has no deadline: it ends
    // only when the thread finishes or shows up queued for the lock.
    taker = std::thread([&, root, path] {
        result = OpenFileSnapshot(root, path, out);
        done.store(true);
    });
    while (!done.load() && !SomeoneWaitsToLock(lockFd))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done.load();
}

// A file whose header sizes already match its length is snapshotted without queueing behind the
// writer's exclusive lock, for 0, 100 and 20000 audio bytes. Head is the first 4096 bytes. With
// 20000 audio bytes it is cut there while Size is the whole length; for the smaller files substr
// yields the whole content.
TEST_F(RequestMappingTest, AWholeRecordingIsSnapshotWithoutWaitingForTheWriter) {
    for (const std::size_t audio : {std::size_t{0}, std::size_t{100}, std::size_t{20000}}) {
        const std::string content = WholeWav(audio);
        Write("/20240105/rec.wav", content);
        const int writer = ::open((root_ + "/20240105/rec.wav").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_TRUE(voicefile::LockVoiceFile(writer, voicefile::VoiceFileLockMode::Exclusive));
        std::thread taker;
        std::atomic<bool> done{false};
        TFileSnapshot file;
        int result = -1;
        const bool finished = SnapshotFinishesWithoutTheLock(root_, root_ + "/20240105/rec.wav",
                                                             writer, taker, done, file, result);
        ::close(writer);  // lets a waiting snapshot go on, so that the thread ends either way
        taker.join();
        EXPECT_TRUE(finished) << audio;
        ASSERT_EQ(result, 0);
        EXPECT_EQ(file.Size, static_cast<std::int64_t>(content.size()));
        EXPECT_EQ(file.Head, content.substr(0, 4096));
    }
}

// The file is caught while its header still disagrees with its length, so the snapshot must queue
// for the lock. Once the test patches the remaining size fields and closes the writer, the
// snapshot sees the 9000-byte version, never the 1000-byte one or a mix.
TEST_F(RequestMappingTest, ARecordingCaughtInMidAppendIsSnapshotAfterTheAppend) {
    const std::string path = root_ + "/20240105/rec.wav";
    const std::string before = WholeWav(1000);
    const std::string after = WholeWav(9000);
    // Copies the four bytes at `field` from the finished header into the file. This works because
    // both versions come from MakeWavHeader and place each size at the same offset.
    const auto patch = [&after](int fd, int field) {
        return ::pwrite(fd, after.data() + field, 4, field) == 4;
    };
    // The writer's cycle: lock, the audio at the end, then the header's two sizes one at a time;
    // the snapshot is taken with the audio written and no size patched, or only the RIFF size.
    for (const bool riffPatched : {false, true}) {
        Write("/20240105/rec.wav", before);
        const int writer = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_TRUE(voicefile::LockVoiceFile(writer, voicefile::VoiceFileLockMode::Exclusive));
        // The 8000 added audio bytes (9000 minus 1000) are written at the old end before any
        // header field changes, just as the writer does.
        const std::size_t added = after.size() - before.size();
        ASSERT_EQ(::pwrite(writer, after.data() + before.size(), added,
                           static_cast<off_t>(before.size())),
                  static_cast<ssize_t>(added));
        if (riffPatched) {
            ASSERT_TRUE(patch(writer, voicefile::kWavRiffSizeOffset));
        }
        std::thread taker;
        std::atomic<bool> done{false};
        TFileSnapshot file;
        int result = -1;
        const bool finished =
            SnapshotFinishesWithoutTheLock(root_, path, writer, taker, done, file, result);
        EXPECT_FALSE(finished) << riffPatched;  // it waits for the append to end
        if (!riffPatched) {
            // The RIFF size is patched before the data size in both cases, keeping the writer's
            // order.
            EXPECT_TRUE(patch(writer, voicefile::kWavRiffSizeOffset));
        }
        EXPECT_TRUE(patch(writer, voicefile::kWavDataSizeOffset));
        ::close(writer);
        taker.join();
        ASSERT_EQ(result, 0);
        EXPECT_EQ(file.Size, static_cast<std::int64_t>(after.size())) << riffPatched;
        EXPECT_EQ(file.Head, after.substr(0, 4096)) << riffPatched;
    }
}

// The built-in wav type outranks the file's own line for wav. In the file, "#" starts a comment,
// even after a type, and blank lines are skipped. An unknown or empty extension falls back to
// text/plain, and a missing file leaves only the built-ins, so pdf is text/plain.
TEST_F(RequestMappingTest, ContentTypesBuiltInFirstThenTheSystemFile) {
    Write("/mime.types",
          "# comment\n"
          "audio/x-wav wav\n"
          "\n"
          "text/html html htm   # trailing comment\n"
          "application/x-test TST tst2\n"
          "application/other tst\n");
    TContentTypes types;
    types.Load(root_ + "/mime.types");
    EXPECT_EQ(types.Lookup("wav"), "audio/wav");
    EXPECT_EQ(types.Lookup("tst"), "application/x-test");  // upper case in the file, first wins
    EXPECT_EQ(types.Lookup("tst2"), "application/x-test");
    EXPECT_EQ(types.Lookup("unknownext"), "text/plain");
    EXPECT_EQ(types.Lookup(""), "text/plain");

    TContentTypes missing;
    missing.Load(root_ + "/no-such-file");
    EXPECT_EQ(missing.Lookup("wav"), "audio/wav");
    EXPECT_EQ(missing.Lookup("pdf"), "text/plain");
}

// Only the heading text is escaped here: <, >, ", & and ' become entities.
TEST(HttpStatusTest, PagesEscapeWhatTheyEcho) {
    EXPECT_EQ(BuildStatusPage("404 Not Found", "Not Found"),
              "<HTML><TITLE>404 Not Found</TITLE><BODY><H1>Not Found</H1></BODY></HTML>");
    // 76 is 13 for "<HTML><TITLE>" plus 15 for the title, 18 for "</TITLE><BODY><H1>", 11 for the
    // heading and 19 for "</H1></BODY></HTML>".
    EXPECT_EQ(BuildStatusPage("400 Bad Request", "Bad Request").size(), 76u);
    EXPECT_EQ(
        BuildStatusPage("500 x", "<script>\"&'"),
        "<HTML><TITLE>500 x</TITLE><BODY><H1>&lt;script&gt;&quot;&amp;&#39;</H1></BODY></HTML>");
    // Codes with no known reason phrase, such as 299, give "Unknown".
    EXPECT_EQ(HttpReason(408), "Request Time-out");
    EXPECT_EQ(HttpReason(299), "Unknown");
}

}  // namespace
}  // namespace web
