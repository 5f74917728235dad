// Open file descriptors of the HTTP server: ownership, the two ways it opens files, file facts.
#include "webserver/Files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "webserver/SystemCalls.h"

namespace web {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
}

int UniqueFd::Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::Reset(int fd) {
    if (fd_ >= 0 && fd_ != fd) {
        const int saved = errno;
        sys::Close(fd_);
        errno = saved;
    }
    fd_ = fd;
}

UniqueFd OpenForRead(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        errno = ENOENT;
        return UniqueFd();
    }
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return UniqueFd(fd);
}

UniqueFd OpenBeneathByWalk(int rootFd, std::string_view relative, int flags) {
    UniqueFd folder;  // the folder reached so far; invalid while it is rootFd itself
    for (;;) {
        while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
        const std::size_t slash = relative.find('/');
        const std::string name(relative.substr(0, slash));
        const bool last = slash == std::string_view::npos ||
                          relative.find_first_not_of('/', slash) == std::string_view::npos;
        if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) {
            errno = name == ".." ? EXDEV : ENOENT;
            return UniqueFd();
        }
        const int at = folder ? folder.Get() : rootFd;
        const int how =
            last ? flags | O_NOFOLLOW | O_CLOEXEC : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd;
        do fd = ::openat(at, name.c_str(), how);
        while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            // O_PATH|O_NOFOLLOW opens a link itself, then O_DIRECTORY fails with ENOTDIR: say
            // ELOOP.
            if (!last && errno == ENOTDIR) {
                struct stat st {};
                if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISLNK(st.st_mode))
                    errno = ELOOP;
            }
            return UniqueFd();
        }
        if (last) return UniqueFd(fd);
        folder.Reset(fd);
        relative.remove_prefix(slash + 1);
    }
}

UniqueFd OpenBeneath(const std::string& root, std::string_view relative, int flags) {
    const UniqueFd rootFd = OpenFolderPath(root);
    if (!rootFd) return UniqueFd();
    return OpenBeneathAt(rootFd.Get(), relative, flags);
}

UniqueFd OpenFolderPath(const std::string& folder) {
    return UniqueFd(
        ::open(folder.empty() ? "/" : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

UniqueFd OpenBeneathAt(int rootFd, std::string_view relative, int flags) {
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
    if (relative.find('\0') != std::string_view::npos) {
        errno = ENOENT;
        return UniqueFd();
    }
    const std::string path(relative);
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd;
    do fd = ::syscall(SYS_openat2, rootFd, path.c_str(), &how, sizeof how);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    // A kernel without openat2, or a sandbox that forbids it: the careful walk.
    if (errno == ENOSYS || errno == EPERM) return OpenBeneathByWalk(rootFd, relative, flags);
    return UniqueFd();
}

UniqueFd OpenForAppend(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        errno = ENOENT;
        return UniqueFd();
    }
    int fd;
    do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
    while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

bool AppendAllToFd(int fd, std::string_view data) {
    // On a file opened for appending, pwrite goes to the current end as write does, whatever the
    // offset; unlike write it leaves the shared file position alone, so threads appending to one
    // file do not queue on that position's lock before the file's own.
    while (!data.empty()) {
        const ssize_t n = sys::Pwrite(fd, data.data(), data.size(), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<FileInfo> GetOpenFileInfo(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
    FileInfo info;
    info.size = static_cast<std::int64_t>(st.st_size);
    info.modified = static_cast<UnixSeconds>(st.st_mtim.tv_sec);
    info.regular = S_ISREG(st.st_mode);
    return info;
}

}  // namespace web
