// The file-exists check shared by the HTTP server and the record list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "voicefile/FileChecks.h"

using namespace voicefile;

TEST(FileChecks, FileExistsShared) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("web1-exists-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "a.wav").string();
    std::ofstream(file) << "x";
    const std::string fifo = (dir / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(FileExistsShared(file));
    EXPECT_FALSE(FileExistsShared((dir / "missing.wav").string()));
    EXPECT_FALSE(FileExistsShared(dir.string()));  // a folder reads as absent
    EXPECT_FALSE(FileExistsShared(fifo));          // and a FIFO, without blocking
    EXPECT_FALSE(FileExistsShared(""));
    std::filesystem::remove_all(dir);
}
