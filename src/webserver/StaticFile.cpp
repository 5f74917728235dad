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
#include "webserver/SystemCalls.h"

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
    if (fd_ >= 0) sys::Close(fd_);
    fd_ = -1;
}

namespace {

// Reads a snapshot's size, last-write time and head (up to headBytes) from the open file: the
// size first and then as much head as it holds, or (sizeFirst false) the head first and then the
// size. 0, or the error.
int ReadSnapshot(int fd, std::size_t headBytes, TFileSnapshot& out, bool sizeFirst = false) {
    struct stat st {};
    const auto stat = [&]() -> int {
        if (::fstat(fd, &st) != 0) return errno;
        if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
        out.Size = st.st_size;
        out.WriteTime = st.st_mtim.tv_sec;
        return 0;
    };
    if (sizeFirst) {
        if (const int error = stat()) return error;
        headBytes = static_cast<std::size_t>(std::min<std::int64_t>(out.Size, headBytes));
    }
    out.Head.assign(headBytes, '\0');
    std::size_t got = 0;
    while (got < headBytes) {
        const ssize_t n =
            sys::Pread(fd, out.Head.data() + got, headBytes - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) {
            if (sizeFirst) return EIO;  // shrank under the lock: not ours to explain
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    out.Head.resize(got);
    return sizeFirst ? 0 : stat();
}

}  // namespace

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
    const auto finish = [fd, &out] {
        // The system's own read-ahead covers a small file; a larger one is read ahead further.
        constexpr std::int64_t kSequentialHintBytes = 128 << 10;
        if (out.Size > kSequentialHintBytes) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        out.fd_ = fd;
        return 0;
    };
    // First without the lock: the head, then the size. The writer changes nothing below the size
    // its header states but the header's two size fields, and writes those after the audio they
    // count, so a head whose sizes are those of the size read after it (and that holds the first
    // 4 KB of that size) is a snapshot as good as one taken under the lock, and costs two calls
    // less. Anything else (a file that is not such a WAV, or one caught in mid-append) is read
    // again under the lock.
    if (ReadSnapshot(fd, kHeadBytes, out) == 0 &&
        out.Head.size() == static_cast<std::size_t>(std::min<std::int64_t>(out.Size, kHeadBytes)) &&
        voicefile::WavSizesMatch(reinterpret_cast<const std::uint8_t*>(out.Head.data()),
                                 out.Size)) {
        return finish();
    }
    // Without working locks (a file system that has none) the file is still served: the snapshot
    // is then only as good as the moment.
    const bool locked = voicefile::LockVoiceFile(fd, voicefile::VoiceFileLockMode::Shared);
    const int error = ReadSnapshot(fd, kHeadBytes, out, /*sizeFirst=*/true);
    if (locked) voicefile::UnlockVoiceFile(fd);
    if (error != 0) {
        ::close(fd);
        return error;
    }
    return finish();
}

}  // namespace web
