// The request mapping onto a temporary document root, the content types and the static service.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "webserver/HttpStatus.h"
#include "webserver/MimeTypes.h"
#include "webserver/RequestMapping.h"
#include "webserver/StaticFile.h"

namespace web {
namespace {

namespace fs = std::filesystem;

class RequestMappingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/webrootXXXXXX";
        root_ = ::mkdtemp(name);
        fs::create_directories(root_ + "/20240105");
        fs::create_directories(root_ + "/withindex");
        fs::create_directories(root_ + "/withhtm");
        Write("/20240105/a.wav", "RIFF");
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

struct MapCase {
    std::string path;
    int status;                  // 0: a file is served, 302: redirect
    std::string fileOrLocation;  // relative to the root for files
};

TEST_F(RequestMappingTest, PathTable) {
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

TEST_F(RequestMappingTest, CgiWithoutFolderNamesTheReason) {
    const auto status = std::get<MapStatus>(MapRequestPath(root_, "/cgi-bin/env.sh"));
    EXPECT_EQ(status.Code, 500);
    EXPECT_EQ(status.ErrorText, "Internal Server Error: No such file or directory");
}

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

TEST(HttpStatusTest, PagesEscapeWhatTheyEcho) {
    EXPECT_EQ(BuildStatusPage("404 Not Found", "Not Found"),
              "<HTML><TITLE>404 Not Found</TITLE><BODY><H1>Not Found</H1></BODY></HTML>");
    EXPECT_EQ(BuildStatusPage("400 Bad Request", "Bad Request").size(), 76u);
    EXPECT_EQ(
        BuildStatusPage("500 x", "<script>\"&'"),
        "<HTML><TITLE>500 x</TITLE><BODY><H1>&lt;script&gt;&quot;&amp;&#39;</H1></BODY></HTML>");
    EXPECT_EQ(HttpReason(408), "Request Time-out");
    EXPECT_EQ(HttpReason(299), "Unknown");
}

}  // namespace
}  // namespace web
