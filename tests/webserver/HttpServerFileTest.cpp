// The HTTP server sending files: large files byte-exact, clients that leave mid-transfer, a
// recording appended to while it is downloaded, and real HTTP clients.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "HttpServerFixture.h"
#include "voicefile/VoiceFileLock.h"

using namespace voicefile;

namespace webtest {
namespace {

std::uint32_t Le32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

void PutLe32(char* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A 44-byte WAV header whose RIFF and data sizes describe a file of `total` bytes.
std::string WavHeader(std::uint32_t total) {
    std::string h(44, '\0');
    std::memcpy(h.data(), "RIFF", 4);
    PutLe32(h.data() + 4, total - 8);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    PutLe32(h.data() + 16, 16);
    std::memcpy(h.data() + 36, "data", 4);
    PutLe32(h.data() + 40, total - 44);
    return h;
}

class HttpServerFileTest : public HttpServerFixture {
  protected:
    void SetUp() override {
        HttpServerFixture::SetUp();
        StartServer();
    }
};

TEST_F(HttpServerFileTest, LargeFileArrivesByteExact) {
    const std::string content = Pattern(1000003);  // neither a multiple of 8192 nor of 16384
    WriteFile("/20240105/big.wav", content);
    RawHttpClient c(port_);
    c.Send("GET /20240105/big.wav HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    auto r = c.ReadResponse();
    EXPECT_EQ(r.headers["Content-Length"], "1000003");
    EXPECT_TRUE(r.body == content);
    c.Send("GET /20240105/big.wav HTTP/1.0\r\n\r\n");  // and again on the same connection
    EXPECT_TRUE(c.ReadResponse().body == content);
}

// A file body beyond one 64 KB piece past its first 4 KB goes out in another way than a smaller
// one (the file's first bytes held back to leave with the next ones, the rest in calls as large
// as the socket takes). Either way, to a client whose small receive buffer makes the server wait
// for room again and again, every body arrives whole and the connection goes on to the next
// request.
TEST_F(HttpServerFileTest, FilesEitherSideOfOnePieceArriveWholeOverASlowConnection) {
    WriteFile("/20240105/a.wav", "RIFF....WAVEdata");
    // (16 MB: more than the socket buffers of both ends hold.)
    const std::size_t sizes[] = {4096 + 65536, 4096 + 65536 + 1, 16u << 20};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string content = Pattern(size);
        WriteFile("/20240105/f.wav", content);
        RawHttpClient c(port_, nullptr, 4096);
        for (int i = 0; i < 2; ++i) {
            c.Send("GET /20240105/f.wav HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
            const auto r = c.ReadResponse();
            ASSERT_TRUE(r.complete);
            EXPECT_EQ(r.headers.at("Content-Length"), std::to_string(size));
            EXPECT_TRUE(r.body == content);  // (not printed: megabytes)
        }
        c.Send("GET /20240105/a.wav HTTP/1.0\r\n\r\n");
        EXPECT_EQ(c.ReadResponse().body, "RIFF....WAVEdata");
    }
}

TEST_F(HttpServerFileTest, ClientLeavingMidTransferHarmsNothing) {
    WriteFile("/20240105/huge.wav", Pattern(32 << 20));
    for (int i = 0; i < 5; ++i) {
        RawHttpClient c(port_);
        c.Send("GET /20240105/huge.wav HTTP/1.0\r\n\r\n");
        ASSERT_TRUE(c.Fill());
        c.Close();  // the server's next send fails: no signal may end the process
    }
    WriteFile("/20240105/a.wav", "RIFF");
    EXPECT_EQ(Fetch(port_, "GET /20240105/a.wav HTTP/1.0\r\n\r\n").body, "RIFF");
    server_->Stop();
    const std::string access = Log("access_log");
    EXPECT_NE(access.find("\"GET /20240105/huge.wav HTTP/1.0\" 200 33554432"), std::string::npos);
}

// The WAV writer's side of the lock protocol: open, lock, append, patch the header, close.
void AppendPiece(const std::string& path, const std::string& piece) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(LockVoiceFile(fd, VoiceFileLockMode::Exclusive));
    const off_t end = ::lseek(fd, 0, SEEK_END);
    ASSERT_EQ(::pwrite(fd, piece.data(), piece.size(), end), static_cast<ssize_t>(piece.size()));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    // Patch the header in two steps, as a writer may: a reader between them would see a
    // half-patched header if the lock did not keep it out.
    const auto total = static_cast<std::uint32_t>(end + static_cast<off_t>(piece.size()));
    char field[4];
    PutLe32(field, total - 8);
    ASSERT_EQ(::pwrite(fd, field, 4, 4), 4);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    PutLe32(field, total - 44);
    ASSERT_EQ(::pwrite(fd, field, 4, 40), 4);
    ::close(fd);
}

TEST_F(HttpServerFileTest, RecordingAppendedWhileServedGoesOutWholeAndConsistent) {
    const std::string path = root_ + "/20240105/rec.wav";
    const std::string audio = Pattern(200 * 4096);
    WriteFile("/20240105/rec.wav", WavHeader(44));
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        for (std::size_t i = 0; i < 200; ++i) AppendPiece(path, audio.substr(i * 4096, 4096));
        writing.store(false);
    });
    int fetches = 0;
    while (writing.load() || fetches < 5) {
        RawHttpClient c(port_);
        c.Send("GET /20240105/rec.wav HTTP/1.0\r\n\r\n");
        const auto r = c.ReadResponse();
        ASSERT_EQ(r.statusLine, "HTTP/1.0 200 OK");  // never 404 while recording
        const std::string& body = r.body;
        ASSERT_EQ(std::to_string(body.size()), r.headers.at("Content-Length"));
        ASSERT_GE(body.size(), 44u);
        EXPECT_EQ(Le32(body, 4), body.size() - 8);
        EXPECT_EQ(Le32(body, 40), body.size() - 44);
        EXPECT_EQ((body.size() - 44) % 4096, 0u);  // whole pieces only
        EXPECT_TRUE(body.compare(44, std::string::npos, audio, 0, body.size() - 44) == 0);
        ++fetches;
    }
    writer.join();
    const std::string final = ReadWholeFile(path);
    EXPECT_EQ(final.size(), 44 + audio.size());  // the writer lost no piece
    EXPECT_TRUE(final.compare(44, std::string::npos, audio) == 0);
}

bool HaveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

TEST_F(HttpServerFileTest, CurlAndWgetFetchARecordingByteExact) {
    const std::string content = WavHeader(44 + 300000) + Pattern(300000);
    WriteFile("/20240105/20240105103000_8001_13900000000.wav", content);
    const std::string url = "http://127.0.0.1:" + std::to_string(port_) +
                            "/20240105/20240105103000_8001_13900000000.wav";
    if (!HaveTool("curl") || !HaveTool("wget")) GTEST_SKIP() << "curl or wget missing";
    const std::string viaCurl = base_ + "/curl.wav";
    const std::string viaWget = base_ + "/wget.wav";
    ASSERT_EQ(std::system(("curl -sSf --max-time 20 -o " + viaCurl + " " + url).c_str()), 0);
    ASSERT_EQ(std::system(("wget -q -T 20 -t 1 -O " + viaWget + " " + url).c_str()), 0);
    EXPECT_TRUE(ReadWholeFile(viaCurl) == content);
    EXPECT_TRUE(ReadWholeFile(viaWget) == content);
}

TEST_F(HttpServerFileTest, LinksOutOfTheRootAreNotServedLinksInsideAre) {
    WriteFile("/20240105/a.wav", "inside");
    std::filesystem::create_directories(base_ + "/outside");
    std::ofstream(base_ + "/outside/secret.wav") << "secret";
    std::filesystem::create_symlink("/etc/passwd", root_ + "/20240105/passwd.wav");
    std::filesystem::create_symlink("../../outside/secret.wav", root_ + "/20240105/up.wav");
    std::filesystem::create_symlink(base_ + "/outside", root_ + "/linked");
    std::filesystem::create_symlink("a.wav", root_ + "/20240105/same.wav");
    for (const char* path : {"/20240105/passwd.wav", "/20240105/up.wav", "/linked/secret.wav"}) {
        const auto r = Fetch(port_, std::string("GET ") + path + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(r.statusLine, "HTTP/1.0 404 Not Found") << path;
        EXPECT_EQ(r.body.find("secret"), std::string::npos);
        EXPECT_EQ(r.body.find("root:"), std::string::npos);
    }
    const auto r = Fetch(port_, "GET /20240105/same.wav HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.statusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(r.body, "inside");
    // The error log says why, for each of the three.
    server_->Stop();
    const std::string errors = Log("error_log");
    std::size_t said = 0;
    for (std::size_t at = 0;
         (at = errors.find("reason: the path leads outside the root", at)) != std::string::npos;
         ++at)
        ++said;
    EXPECT_EQ(said, 3u) << errors;
}

}  // namespace
}  // namespace webtest
