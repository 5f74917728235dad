// One program folder, one running program: an advisory lock on a file in the folder's ini/.
#pragma once

#include <QString>
#include <memory>

namespace platform {

// Holds an exclusive flock(2) on one file for as long as it lives. The file is opened
// close-on-exec, so a child process never keeps the lock after the program ends; the kernel
// releases it when the program ends in any way (kill -9 included), so a stale lock never stays.
class TFolderLock {
  public:
    ~TFolderLock();
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

    // Creates `lockFile` (and its folder) when missing and takes the lock without waiting; the
    // file then holds the process ID of the holder (one line), for a refused copy to name.
    // Returns nullptr when another process holds it (`*held` = true, `*holderPid` = the ID that
    // holder wrote, 0 when it has not written one yet) or the file cannot be opened (`*error`
    // says why, `*held` = false).
    static std::unique_ptr<TFolderLock> Acquire(const QString& lockFile, bool* held, QString* error,
                                                qint64* holderPid = nullptr);

  private:
    explicit TFolderLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace platform
