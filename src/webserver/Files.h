// Open file descriptors of the HTTP server: ownership, the two ways it opens files, file facts.
#pragma once

// Contract: every descriptor opened here is close-on-exec, so CGI children never inherit one.
// -1 means "no descriptor" (0 is a valid descriptor). Failures are reported through the result
// with errno left as the system set it; nothing throws.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "webserver/HttpDate.h"

namespace web {

// Owns one descriptor and closes it once.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    explicit operator bool() const { return Valid(); }
    // Gives the descriptor up without closing it.
    int Release();
    // Closes the descriptor held (if any) and takes `fd`.
    void Reset(int fd = -1);

  private:
    int fd_ = -1;
};

// Opens an existing file read-only with the sequential-read hint. Does not judge the file type:
// callers that serve files check GetOpenFileInfo(...).regular.
UniqueFd OpenForRead(const std::string& path);

// Opens `relative` (a "/"-separated path below the folder `root`; a leading "/" is ignored) with
// `flags` (O_CLOEXEC is added) without ever leaving that folder: no "..", no absolute symbolic
// link, and no relative one that points outside. A symbolic link that stays inside may be followed
// where the kernel can check it (openat2 with RESOLVE_BENEATH); elsewhere every link is refused.
// Invalid result with errno set: EXDEV or ELOOP for a way out of the folder, else the open's own.
UniqueFd OpenBeneath(const std::string& root, std::string_view relative, int flags);
// The same below a folder already open (OpenFolderPath), so that a server opens its root once.
UniqueFd OpenBeneathAt(int rootFd, std::string_view relative, int flags);
// Opens a folder as a path handle (O_PATH, close-on-exec) for OpenBeneathAt; "" is "/".
UniqueFd OpenFolderPath(const std::string& folder);
// The fallback: a walk one component at a time, every one opened without following a link.
// Same contract, except that every symbolic link is refused (ELOOP). Public for tests.
UniqueFd OpenBeneathByWalk(int rootFd, std::string_view relative, int flags);

// Opens (creating it 0644 when absent) a file for appending: every write goes to the current end,
// so an existing file is never truncated.
UniqueFd OpenForAppend(const std::string& path);

// Appends all of `data` to a file opened by OpenForAppend, resuming after signals and partial
// writes. False on the first error.
bool AppendAllToFd(int fd, std::string_view data);

struct FileInfo {
    std::int64_t size = 0;     // bytes, 64-bit
    UnixSeconds modified = 0;  // last write, whole seconds
    bool regular = false;      // a plain file (not a folder, device or FIFO)
};
// Facts of an open file; empty when fstat fails.
std::optional<FileInfo> GetOpenFileInfo(int fd);

}  // namespace web
