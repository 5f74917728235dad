// File descriptors of the HTTP server: reading facts of open files, appending, ownership.
#include "webserver/Files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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
    EXPECT_NE(::fcntl(fd.Get(), F_GETFD) & FD_CLOEXEC, 0);
    const auto info = GetOpenFileInfo(fd.Get());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size, 1234);
    EXPECT_EQ(info->modified, 4102444800LL);
    EXPECT_TRUE(info->regular);

    UniqueFd folder = OpenForRead(dir.string());  // a folder opens, but is no regular file
    ASSERT_TRUE(folder);
    EXPECT_FALSE(GetOpenFileInfo(folder.Get())->regular);

    EXPECT_FALSE(OpenForRead((dir / "missing").string()));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(GetOpenFileInfo(-1));
    fs::remove_all(dir);
}

TEST(Files, UniqueFdClosesOnceAndMoves) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[1]);
    UniqueFd a(fds[0]);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.Get(), fds[0]);
    b.Reset();
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);  // closed
    EXPECT_EQ(b.Release(), -1);
}
