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

TFolderLock::~TFolderLock() { ::close(fd_); }

std::unique_ptr<TFolderLock> TFolderLock::Acquire(const QString& lockFile, bool* held,
                                                  QString* error) {
    *held = false;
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
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        const int err = errno;
        ::close(fd);
        *held = err == EWOULDBLOCK;
        *error =
            QStringLiteral("lock %1: %2").arg(lockFile, QString::fromLocal8Bit(std::strerror(err)));
        return nullptr;
    }
    return std::unique_ptr<TFolderLock>(new TFolderLock(fd));
}

}  // namespace platform
