// Checks the advisory-lock protocol between the WAV writer and the HTTP server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "voicefile/VoiceFileLock.h"

using namespace voicefile;

namespace {

std::string TempFile() {
    char name[] = "/tmp/voicelockXXXXXX";
    int fd = ::mkstemp(name);
    ::close(fd);
    return name;
}

TEST(VoiceFileLockTest, ReaderWaitsForAnAppendAndReadersShare) {
    const std::string path = TempFile();
    int writer = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    int reader1 = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int reader2 = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(LockVoiceFile(reader1, VoiceFileLockMode::Shared));
    ASSERT_TRUE(LockVoiceFile(reader2, VoiceFileLockMode::Shared));  // readers do not exclude
    UnlockVoiceFile(reader1);
    UnlockVoiceFile(reader2);

    ASSERT_TRUE(LockVoiceFile(writer, VoiceFileLockMode::Exclusive));
    std::atomic<bool> gotIt{false};
    std::thread t([&] {
        EXPECT_TRUE(LockVoiceFile(reader1, VoiceFileLockMode::Shared));
        gotIt.store(true);
        UnlockVoiceFile(reader1);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(gotIt.load());  // still appending
    ::close(writer);             // the append ends with close, which releases the lock
    t.join();
    EXPECT_TRUE(gotIt.load());
    ::close(reader1);
    ::close(reader2);
    ::unlink(path.c_str());
}

}  // namespace
