// Open file descriptors of the HTTP server: ownership, the two ways it opens files, file facts.
#include "webserver/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
        ::close(fd_);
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

bool WriteAllToFd(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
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
