// File descriptors of the HTTP server: reading facts of open files, appending, ownership.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "webserver/Files.h"

using namespace web;
namespace fs = std::filesystem;

TEST(Files, OpenForReadAndFileInfo) {
    const fs::path dir = fs::temp_directory_path() / ("web1-files-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string file = (dir / "a.wav").string();
    std::ofstream(file, std::ios::binary) << std::string(1234, 'x');
    // A modification time past 2038.
    const timespec times[2] = {{0, UTIME_OMIT}, {4102444800, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    UniqueFd fd = OpenForRead(file);
    ASSERT_TRUE(fd);
    // FD_CLOEXEC must be set, so this descriptor is not inherited by child processes.
    EXPECT_NE(::fcntl(fd.Get(), F_GETFD) & FD_CLOEXEC, 0);
    const auto info = GetOpenFileInfo(fd.Get());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size, 1234);
    EXPECT_EQ(info->modified, 4102444800LL);
    EXPECT_TRUE(info->regular);

    // Opening a folder for reading succeeds. Only the regular flag tells it apart from a file.
    UniqueFd folder = OpenForRead(dir.string());  // a folder opens, but is no regular file
    ASSERT_TRUE(folder);
    EXPECT_FALSE(GetOpenFileInfo(folder.Get())->regular);

    EXPECT_FALSE(OpenForRead((dir / "missing").string()));
    // The failed open leaves errno as the system set it.
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(GetOpenFileInfo(-1));
    fs::remove_all(dir);
}

TEST(Files, UniqueFdClosesOnceAndMoves) {
    int fds[2];
    // The read end is a real descriptor to own. The write end is closed at once, as it is never
    // used.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[1]);
    UniqueFd a(fds[0]);
    // Moving leaves the source empty, so only b will close the descriptor.
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.Get(), fds[0]);
    b.Reset();
    // fcntl fails on the number after Reset, which proves the descriptor was closed. Release on an
    // empty holder then gives -1.
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);  // closed
    EXPECT_EQ(b.Release(), -1);
}

// A tree with links that stay inside and links that lead out, for both ways of opening beneath.
class FilesBeneath : public ::testing::Test {
  protected:
    // passwd.wav, up.wav, linkedabs and linkedrel lead out of root by absolute or relative links.
    // same.wav, roundabout.wav and dayalias stay inside.
    void SetUp() override {
        base_ = fs::temp_directory_path() / ("web1-beneath-" + std::to_string(::getpid()));
        root_ = base_ / "root";
        fs::create_directories(root_ / "day");
        fs::create_directories(base_ / "outside");
        std::ofstream(root_ / "day" / "a.wav") << "inside";
        std::ofstream(base_ / "outside" / "secret.wav") << "secret";
        fs::create_symlink("/etc/passwd", root_ / "day" / "passwd.wav");
        fs::create_symlink("../../outside/secret.wav", root_ / "day" / "up.wav");
        fs::create_symlink(base_ / "outside", root_ / "linkedabs");
        fs::create_symlink("../outside", root_ / "linkedrel");
        fs::create_symlink("a.wav", root_ / "day" / "same.wav");
        fs::create_symlink("../day/a.wav", root_ / "day" / "roundabout.wav");
        fs::create_symlink("day", root_ / "dayalias");
    }
    void TearDown() override { fs::remove_all(base_); }

    std::string Read(const UniqueFd& fd) {
        char buffer[64];
        // pread at offset 0 does not depend on the file position. 64 bytes are enough for the
        // short contents, and a failed read gives an empty string.
        const ssize_t n = ::pread(fd.Get(), buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }

    fs::path base_, root_;
};

TEST_F(FilesBeneath, LinksOutOfTheRootAreRefusedLinksInsideAreFollowed) {
    const char* const outward[] = {"day/passwd.wav",
                                   "day/up.wav",
                                   "linkedabs/secret.wav",
                                   "linkedrel/secret.wav",
                                   "day/../../outside/secret.wav",
                                   "/../outside/secret.wav"};
    for (const char* path : outward) {
        errno = 0;
        EXPECT_FALSE(OpenBeneath(root_.string(), path, O_RDONLY)) << path;
        // Either EXDEV or ELOOP is accepted as the refusal, since the test does not fix which one
        // is reported.
        EXPECT_TRUE(errno == EXDEV || errno == ELOOP) << path << " errno " << errno;
    }
    // A leading '/' still counts from the root. Links and '..' that end inside the root are
    // followed.
    for (const char* path :
         {"day/a.wav", "/day/a.wav", "day/same.wav", "day/roundabout.wav", "dayalias/a.wav"}) {
        const UniqueFd fd = OpenBeneath(root_.string(), path, O_RDONLY);
        ASSERT_TRUE(fd) << path << " errno " << errno;
        EXPECT_EQ(Read(fd), "inside") << path;
        EXPECT_NE(::fcntl(fd.Get(), F_GETFD) & FD_CLOEXEC, 0);
    }
    EXPECT_FALSE(OpenBeneath(root_.string(), "day/missing.wav", O_RDONLY));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(FilesBeneath, TheWalkRefusesEveryLinkAndAnyWayUp) {
    // An O_PATH handle to the root folder is enough for the walk to open beneath it.
    const UniqueFd rootFd(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(rootFd);
    const UniqueFd fd = OpenBeneathByWalk(rootFd.Get(), "/day/a.wav", O_RDONLY);
    ASSERT_TRUE(fd);
    EXPECT_EQ(Read(fd), "inside");
    // The walk refuses even links that stay inside, such as same.wav and dayalias, with ELOOP.
    for (const char* path : {"day/passwd.wav", "day/up.wav", "linkedabs/secret.wav", "day/same.wav",
                             "dayalias/a.wav"}) {
        errno = 0;
        EXPECT_FALSE(OpenBeneathByWalk(rootFd.Get(), path, O_RDONLY)) << path;
        EXPECT_EQ(errno, ELOOP) << path;
    }
    // Any '..' is refused with EXDEV, even when the path would come back inside the root.
    EXPECT_FALSE(OpenBeneathByWalk(rootFd.Get(), "day/../day/a.wav", O_RDONLY));
    EXPECT_EQ(errno, EXDEV);
    EXPECT_FALSE(OpenBeneathByWalk(rootFd.Get(), "", O_RDONLY));
}
