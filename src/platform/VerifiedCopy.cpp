// Verified file copies: temporary file, fsync, rename, folder fsync, read back; new folders
// flushed into their parents.
#include "platform/VerifiedCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// Reads errno at call time, so it must come directly after the failing call.
QString Errno(const QString& what, const QString& path) {
    return QStringLiteral("%1 %2: %3")
        .arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

// The failed step with errno: the whole text and the cause without the path.
TCopyError ErrnoError(const QString& what, const QString& path) {
    // The cause is read once for both texts, for example "create /a/b.part: No space left on
    // device" and "create: No space left on device".
    const QString reason = QString::fromLocal8Bit(std::strerror(errno));
    return {QStringLiteral("%1 %2: %3").arg(what, path, reason),
            QStringLiteral("%1: %2").arg(what, reason)};
}

// The calls of `fs`, the real ones where it sets none.
long DoWrite(const TCopyFileSystem& fs, int fd, const char* data, size_t n) {
    // Each hook that is set replaces the system call, so tests can make a write, flush or rename
    // fail.
    return fs.Write ? fs.Write(fd, data, n) : ::write(fd, data, n);
}
int DoSync(const TCopyFileSystem& fs, int fd) { return fs.Sync ? fs.Sync(fd) : ::fsync(fd); }
int DoRename(const TCopyFileSystem& fs, const char* from, const char* to) {
    return fs.Rename ? fs.Rename(from, to) : ::rename(from, to);
}

// Closes the descriptor when it leaves scope.
struct Fd {
    // -1 means nothing to close; PutInPlace sets it after closing the descriptor itself, so the
    // destructor never closes it twice.
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Write may take only part of the data, so the loop advances by what was written; EINTR is
// retried.
bool WriteAll(const TCopyFileSystem& fs, int fd, const char* data, qint64 size) {
    while (size > 0) {
        const long n = DoWrite(fs, fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Reads `fd` to its end, feeding `hash` and `sink` (when set). -1 on a read error.
qint64 ReadAll(int fd, QCryptographicHash& hash,
               const std::function<bool(const char*, qint64)>& sink) {
    // The buffer is left uninitialised because each read fills the part that is then used.
    static constexpr qint64 kChunk = 64 * 1024;
    QByteArray buffer(kChunk, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), static_cast<size_t>(kChunk));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // A read of 0 bytes is the end of the file; `total` counts every byte hashed.
        if (n == 0) return total;
        hash.addData(QByteArrayView(buffer.constData(), n));
        // A sink that refuses gives -2, apart from -1 for a read error, so the caller can name the
        // failed step; errno is still that of the failed write.
        if (sink && !sink(buffer.constData(), n)) return -2;
        total += n;
    }
}

// Puts the written temporary file `temp` (open as `out`) in place of `to`: flushed to disk,
// closed and renamed over it. On an error `temp` is removed and `to` is as it was.
TCopyError PutInPlace(const TCopyFileSystem& fs, Fd& out, const QString& temp, const QString& to) {
    const QByteArray tempName = QFile::encodeName(temp);
    // Every failure removes the temporary file; `to` is untouched until the rename, the last step.
    auto fail = [&](TCopyError error) {
        ::unlink(tempName.constData());
        return error;
    };
    // The data is flushed before the rename, so the name `to` never points at content that is not
    // yet on disk; a failing close also fails the copy.
    if (DoSync(fs, out.fd) != 0) return fail(ErrnoError(QStringLiteral("flush"), temp));
    const int closed = ::close(out.fd);
    out.fd = -1;
    if (closed != 0) return fail(ErrnoError(QStringLiteral("close"), temp));
    if (DoRename(fs, tempName.constData(), QFile::encodeName(to).constData()) != 0)
        return fail(ErrnoError(QStringLiteral("rename to"), to));
    return {};
}

// Fsyncing the folder makes a rename or a new entry in it durable; a folder that cannot be opened
// counts as failure.
bool SyncFolderOf(const TCopyFileSystem& fs, const QString& path) {
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    Fd d{::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    return d.fd >= 0 && DoSync(fs, d.fd) == 0;
}

}  // namespace

// Size and SHA-256 of the whole file; without a sink ReadAll returns only -1 or the size.
std::optional<TFileDigest> DigestFile(const QString& path, QString* error) {
    Fd in{::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) {
        if (error) *error = Errno(QStringLiteral("open"), path);
        return std::nullopt;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const qint64 size = ReadAll(in.fd, hash, {});
    if (size < 0) {
        if (error) *error = Errno(QStringLiteral("read"), path);
        return std::nullopt;
    }
    return TFileDigest{size, hash.result()};
}

// Walks up from `dir` collecting each folder that does not exist, deepest first: with "/a"
// existing, "/a/b/c" gives "/a/b/c" and "/a/b". The loop stops at the top, where the parent is the
// folder itself.
QStringList MissingFolders(const QString& dir) {
    QStringList missing;
    QString folder = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    while (!QFileInfo::exists(folder)) {
        missing << folder;
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder) break;
        folder = parent;
    }
    return missing;
}

// Flushes each folder's parent so that its entry survives a crash. On the first failure every
// folder in `made` is removed with rmdir, which only removes empty ones; in MissingFolders' order
// each child goes before its parent.
TCopyError FlushNewFolders(const QStringList& made, const TCopyFileSystem& fs) {
    for (const QString& folder : made) {
        if (SyncFolderOf(fs, folder)) continue;
        const TCopyError error = ErrnoError(QStringLiteral("flush folder of"), folder);
        for (const QString& gone : made) ::rmdir(QFile::encodeName(gone).constData());
        return error;
    }
    return {};
}

// Compares device and inode, so two names of one file (a link, "./x" and "x") match; a path that
// cannot be stat'ed gives false.
bool SameFile(const QString& a, const QString& b) {
    struct stat sa {};
    struct stat sb {};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0) return false;
    if (::stat(QFile::encodeName(b).constData(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

TCopyError CopyFileVerified(const QString& from, const QString& to, const TCopyFileSystem& fs) {
    if (SameFile(from, to))
        return {QStringLiteral("%1 and %2 are the same file").arg(from, to),
                QStringLiteral("the copy is the file itself")};
    Fd in{::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) return ErrnoError(QStringLiteral("open"), from);
    // The temporary file sits next to `to`, so the rename stays within one folder; a leftover
    // ".part" is truncated.
    const QString temp = to + QStringLiteral(".part");
    const QByteArray tempName = QFile::encodeName(temp);
    Fd out{::open(tempName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (out.fd < 0) return ErrnoError(QStringLiteral("create"), temp);
    auto fail = [&](TCopyError error) {
        ::unlink(tempName.constData());
        return error;
    };
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // One pass reads the source, hashes it and writes it to the temporary file.
    const qint64 size = ReadAll(
        in.fd, hash, [&](const char* data, qint64 n) { return WriteAll(fs, out.fd, data, n); });
    if (size == -1) return fail(ErrnoError(QStringLiteral("read"), from));
    if (size == -2) return fail(ErrnoError(QStringLiteral("write"), temp));
    // On failure PutInPlace has already removed the temporary file and `to` is as it was.
    if (TCopyError placed = PutInPlace(fs, out, temp, to); !placed.Ok()) return placed;
    // The digest of the bytes as read from the source, compared below with those read back from
    // `to`.
    const TFileDigest source{size, hash.result()};
    // The rename is done by now, so a failure here removes the new `to` and leaves no file at that
    // name.
    if (!SyncFolderOf(fs, to)) {
        const TCopyError error = ErrnoError(QStringLiteral("flush folder of"), to);
        QFile::remove(to);
        return error;
    }
    // Test hook run between the write and the read-back.
    if (fs.BeforeReadBack) fs.BeforeReadBack(to);
    QString error;
    const std::optional<TFileDigest> copy = DigestFile(to, &error);
    if (!copy) {
        QFile::remove(to);
        return {QStringLiteral("read back: ") + error, QStringLiteral("read back failed")};
    }
    // Size and hash must both match; the message gives both sizes, for example "(100 of 120
    // bytes)".
    if (!(*copy == source)) {
        QFile::remove(to);
        return {QStringLiteral("copy %1 read back different from %2 (%3 of %4 bytes)")
                    .arg(to, from)
                    .arg(copy->Size)
                    .arg(source.Size),
                QStringLiteral("copy read back different")};
    }
    return {};
}

// The same temporary-file, flush and rename path as a copy, without a read-back; mode 0666 is
// narrowed by the umask. Returns the error text, empty on success.
QString ReplaceFileContent(const QString& path, const QByteArray& bytes,
                           const TCopyFileSystem& fs) {
    const QString temp = path + QStringLiteral(".part");
    const QByteArray tempName = QFile::encodeName(temp);
    Fd out{::open(tempName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
    if (out.fd < 0) return Errno(QStringLiteral("create"), temp);
    if (!WriteAll(fs, out.fd, bytes.constData(), bytes.size())) {
        const QString error = Errno(QStringLiteral("write"), temp);
        ::unlink(tempName.constData());
        return error;
    }
    // Only the full text of PutInPlace's error is returned.
    return PutInPlace(fs, out, temp, path).Error;
}

}  // namespace platform
