// A-law WAV voice files: the locked append step and the POSIX file access.
#include "recording/WavFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "voicefile/VoiceFileLock.h"

namespace recording {

namespace {

class PosixVoiceFile final : public IVoiceFile {
  public:
    // `linkFromProc`: an unnamed (O_TMPFILE) file to be linked at `path` by Publish.
    // `removeUnpublished`: a new file created under its name, removed if never published.
    PosixVoiceFile(int fd, QString path, bool linkFromProc, bool removeUnpublished)
        : fd_(fd),
          path_(std::move(path)),
          linkFromProc_(linkFromProc),
          removeUnpublished_(removeUnpublished) {}
    ~PosixVoiceFile() override {
        if (removeUnpublished_) ::unlink(QFile::encodeName(path_).constData());
        ::close(fd_);
    }

    IoStatus WriteAt(int64_t offset, const uint8_t* data, size_t n) override {
        while (n > 0) {
            const ssize_t w = ::pwrite(fd_, data, n, static_cast<off_t>(offset));
            if (w < 0) {
                if (errno == EINTR) continue;
                return IoStatus::Fail(errno, QStringLiteral("write"), path_);
            }
            if (w == 0) return IoStatus::Fail(ENOSPC, QStringLiteral("write"), path_);
            data += w;
            n -= static_cast<size_t>(w);
            offset += w;
        }
        return {};
    }

    IoStatus Truncate(int64_t length) override {
        if (::ftruncate(fd_, static_cast<off_t>(length)) != 0)
            return IoStatus::Fail(errno, QStringLiteral("truncate"), path_);
        return {};
    }

    IoStatus Publish() override {
        removeUnpublished_ = false;
        if (!linkFromProc_) return {};
        linkFromProc_ = false;
        // Linking an unnamed file through /proc needs no privilege; like O_EXCL it never
        // replaces an existing name.
        const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd_);
        if (::linkat(AT_FDCWD, proc.constData(), AT_FDCWD, QFile::encodeName(path_).constData(),
                     AT_SYMLINK_FOLLOW) != 0)
            return IoStatus::Fail(errno, QStringLiteral("create"), path_);
        return {};
    }

  private:
    int fd_;
    QString path_;
    bool linkFromProc_;
    bool removeUnpublished_;
};

}  // namespace

IoStatus IoStatus::Fail(int err, const QString& op, const QString& path) {
    IoStatus s;
    s.err = err;
    s.what = QStringLiteral("%1 %2: %3").arg(op, path, QString::fromLocal8Bit(std::strerror(err)));
    return s;
}

std::unique_ptr<IVoiceFile> PosixVoiceFileSystem::Open(const QString& path, bool createNew,
                                                       IoStatus& status) {
    const QByteArray native = QFile::encodeName(path);
    const auto openRetrying = [](const char* name, int flags) {
        int fd;
        do {
            fd = ::open(name, flags, 0644);
        } while (fd < 0 && errno == EINTR);
        return fd;
    };
    int fd = -1;
    bool unnamed = false;
    if (createNew) {
        struct stat st {};
        if (::lstat(native.constData(), &st) == 0) {
            status = IoStatus::Fail(EEXIST, QStringLiteral("create"), path);
            return nullptr;
        }
        const QString folderName = QFileInfo(path).absolutePath();
        const QByteArray folder = QFile::encodeName(folderName);
        fd = openRetrying(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC);
        // The day folder is made by the first file created in it (and again should it have been
        // removed meanwhile).
        if (fd < 0 && errno == ENOENT && QDir().mkpath(folderName))
            fd = openRetrying(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC);
        unnamed = fd >= 0;
        if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
            fd = openRetrying(native.constData(), O_WRONLY | O_CLOEXEC | O_CREAT | O_EXCL);
    } else {
        fd = openRetrying(native.constData(), O_WRONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        status = IoStatus::Fail(
            errno, createNew ? QStringLiteral("create") : QStringLiteral("open"), path);
        return nullptr;
    }
    // The lock is never waited for: a file that another program holds is left for now (the
    // caller keeps the audio and tries again later). Without lock support the append still goes
    // ahead: losing audio would be worse.
    if (voicefile::TryLockVoiceFile(fd, voicefile::VoiceFileLockMode::Exclusive) ==
        voicefile::VoiceFileLockTry::Busy) {
        status = IoStatus::Fail(EWOULDBLOCK, QStringLiteral("lock"), path);
        if (createNew && !unnamed) ::unlink(native.constData());
        ::close(fd);
        return nullptr;
    }
    status = {};
    return std::make_unique<PosixVoiceFile>(fd, path, unnamed, createNew && !unnamed);
}

IoStatus AppendWaveDatas(IVoiceFileSystem& fs, const QString& path, WavFileState& state,
                         const uint8_t* first, size_t firstLen, const uint8_t* second,
                         size_t secondLen) {
    const bool createNew = !state.created;
    IoStatus st;
    std::unique_ptr<IVoiceFile> file = fs.Open(path, createNew, st);
    if (!file) return st;

    const int64_t before = voicefile::kWavHeaderBytes + state.dataBytes;
    const int64_t newData = state.dataBytes + static_cast<int64_t>(firstLen + secondLen);
    // The audio goes after the audio already counted (not at the end of whatever the file holds),
    // so a retry after a failed write rewrites the same place.
    st = file->WriteAt(before, first, firstLen);
    if (st.Ok() && secondLen > 0)
        st = file->WriteAt(before + static_cast<int64_t>(firstLen), second, secondLen);
    if (st.Ok()) {
        const auto header = voicefile::MakeWavHeader(static_cast<uint32_t>(newData));
        if (createNew) {
            st = file->WriteAt(0, header.data(), header.size());
            if (st.Ok()) st = file->Publish();
        } else {
            // Both sizes in one write, the unchanged bytes between them rewritten as they are:
            // one system call less on every append of every channel.
            constexpr int from = voicefile::kWavRiffSizeOffset;
            constexpr int to = voicefile::kWavDataSizeOffset + 4;
            st = file->WriteAt(from, header.data() + from, to - from);
        }
    }
    if (!st.Ok()) {
        // A new file is dropped unpublished. An existing one is cut back to its last good piece;
        // if even that fails, the next good append overwrites the same bytes and patches the
        // header again.
        if (!createNew) {
            file->Truncate(before);
            const auto header = voicefile::MakeWavHeader(static_cast<uint32_t>(state.dataBytes));
            file->WriteAt(0, header.data(), header.size());
        }
        return st;
    }
    state.created = true;
    state.dataBytes = newData;
    return st;
}

IoStatus CreateHeaderOnlyWav(IVoiceFileSystem& fs, const QString& path) {
    WavFileState state;
    return AppendWaveDatas(fs, path, state, nullptr, 0);
}

TWavRepair RepairWavHeader(const QString& path) {
    TWavRepair r;
    const QByteArray native = QFile::encodeName(path);
    int fd;
    do {
        fd = ::open(native.constData(), O_RDWR | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        r.status = IoStatus::Fail(errno, QStringLiteral("open"), path);
        return r;
    }
    voicefile::LockVoiceFile(fd, voicefile::VoiceFileLockMode::Exclusive);
    PosixVoiceFile file(fd, path, false, false);  // closes the file (and its lock)
    struct stat st {};
    uint8_t head[voicefile::kWavHeaderBytes];
    if (::fstat(fd, &st) != 0) {
        r.status = IoStatus::Fail(errno, QStringLiteral("stat"), path);
        return r;
    }
    if (st.st_size < voicefile::kWavHeaderBytes ||
        ::pread(fd, head, voicefile::kWavHeaderBytes, 0) != voicefile::kWavHeaderBytes) {
        r.status = IoStatus::Fail(EINVAL, QStringLiteral("read header"), path);
        return r;
    }
    const int64_t audio = static_cast<int64_t>(st.st_size) - voicefile::kWavHeaderBytes;
    const auto expected = voicefile::MakeWavHeader(static_cast<uint32_t>(audio));
    // Everything but the two sizes must be this program's header.
    for (int i = 0; i < voicefile::kWavHeaderBytes; ++i) {
        if (!voicefile::IsWavSizeByte(i) && head[i] != expected[static_cast<size_t>(i)]) {
            r.status = IoStatus::Fail(EINVAL, QStringLiteral("read header"), path);
            return r;
        }
    }
    r.dataBytes = audio;
    if (std::memcmp(head, expected.data(), voicefile::kWavHeaderBytes) == 0) return r;
    r.status = file.WriteAt(0, expected.data(), expected.size());
    r.repaired = r.status.Ok();
    return r;
}

}  // namespace recording
