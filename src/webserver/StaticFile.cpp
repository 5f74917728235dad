// Opening of served files with the voice-file lock, and their snapshot.
#include "webserver/StaticFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "voicefile/VoiceFileLock.h"
#include "voicefile/WavHeader.h"
#include "webserver/Files.h"

namespace web {

TFileSnapshot::TFileSnapshot(TFileSnapshot&& other) noexcept
    : Size(other.Size),
      WriteTime(other.WriteTime),
      Head(std::move(other.Head)),
      fd_(std::exchange(other.fd_, -1)) {}

TFileSnapshot& TFileSnapshot::operator=(TFileSnapshot&& other) noexcept {
    if (this != &other) {
        Close();
        Size = other.Size;
        WriteTime = other.WriteTime;
        Head = std::move(other.Head);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void TFileSnapshot::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int OpenFileSnapshot(const std::string& documentRoot, const std::string& path, TFileSnapshot& out) {
    const UniqueFd rootFd = OpenFolderPath(documentRoot);
    if (!rootFd) {
        out.Close();
        return errno;
    }
    return OpenFileSnapshot(rootFd.Get(), documentRoot, path, out);
}

int OpenFileSnapshot(int rootFd, const std::string& documentRoot, const std::string& path,
                     TFileSnapshot& out) {
    // The writer only ever rewrites the voice file's header in place and appends beyond it, so
    // the first 4 KB hold all that has to be read under the lock; the rest of the file then goes
    // out from a page boundary, which the system sends far more cheaply than from just past the
    // header (a large file 15-20 % faster), and without copying more than one page per request.
    constexpr std::size_t kHeadBytes = 4096;
    static_assert(kHeadBytes >= voicefile::kWavHeaderBytes);
    out.Close();
    if (path.size() <= documentRoot.size() ||
        path.compare(0, documentRoot.size(), documentRoot) != 0 ||
        path[documentRoot.size()] != '/') {
        return EACCES;
    }
    const int fd = OpenBeneathAt(rootFd, std::string_view(path).substr(documentRoot.size()),
                                 O_RDONLY | O_NONBLOCK | O_NOCTTY)
                       .Release();
    if (fd < 0) return errno;
    // Without working locks (a file system that has none) the file is still served: the snapshot
    // is then only as good as the moment.
    const bool locked = voicefile::LockVoiceFile(fd, voicefile::VoiceFileLockMode::Shared);
    int error = 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
    } else {
        out.Size = st.st_size;
        out.WriteTime = st.st_mtim.tv_sec;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(st.st_size, kHeadBytes));
        out.Head.assign(want, '\0');
        std::size_t got = 0;
        while (got < want) {
            const ssize_t n =
                ::pread(fd, out.Head.data() + got, want - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = n < 0 ? errno : EIO;  // shrank under the lock: not ours to explain
                break;
            }
            got += static_cast<std::size_t>(n);
        }
    }
    if (locked) voicefile::UnlockVoiceFile(fd);
    if (error != 0) {
        ::close(fd);
        return error;
    }
    // The system's own read-ahead covers a small file; a larger one is read ahead further.
    constexpr std::int64_t kSequentialHintBytes = 128 << 10;
    if (out.Size > kSequentialHintBytes) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    out.fd_ = fd;
    return 0;
}

}  // namespace web
