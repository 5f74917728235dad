// The program-folder lock.
#include "platform/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

namespace platform {

// Closing the descriptor releases the flock.
TFolderLock::~TFolderLock() { ::close(fd_); }

namespace {
// The holder's process ID as it wrote it; 0 when the file holds none (yet).
qint64 ReadHolder(int fd) {
    // pread reads from the start without moving the file offset, taking at most 31 bytes. Anything
    // that is not a positive number gives 0.
    char buf[32] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return 0;
    bool ok = false;
    const qint64 pid = QByteArray(buf, int(n)).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}
}  // namespace

// `held` and `error` are always written and must not be null, while `holderPid` is optional. The
// parent folder is made first, and a failure there shows up as the open error.
std::unique_ptr<TFolderLock> TFolderLock::Acquire(const QString& lockFile, bool* held,
                                                  QString* error, qint64* holderPid) {
    *held = false;
    if (holderPid) *holderPid = 0;
    QDir().mkpath(QFileInfo(lockFile).absolutePath());
    int fd;
    do {
        fd = ::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = QStringLiteral("open %1: %2")
                     .arg(lockFile, QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    int r;
    // LOCK_NB means the call never waits for another holder. Only a signal interruption is
    // retried.
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        const int err = errno;
        *held = err == EWOULDBLOCK;
        // The holder's ID is read before the descriptor is closed, while it is still open.
        if (*held && holderPid) *holderPid = ReadHolder(fd);
        ::close(fd);
        *error =
            QStringLiteral("lock %1: %2").arg(lockFile, QString::fromLocal8Bit(std::strerror(err)));
        return nullptr;
    }
    // The file only names the holder: a failed write leaves the lock itself intact.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    // Truncating first keeps a longer old ID from leaving digits behind the new one.
    [[maybe_unused]] const bool named =
        ::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) > 0;
    // The lock lasts as long as the returned object.
    return std::unique_ptr<TFolderLock>(new TFolderLock(fd));
}

}  // namespace platform
