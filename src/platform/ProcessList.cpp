// The executables of running processes, read from /proc.
#include "platform/ProcessList.h"

#include <unistd.h>

#include <QFile>
#include <climits>

namespace platform {

// Reads the `exe` link under procRoot; the result is empty when the link cannot be read, and a
// target longer than PATH_MAX is cut.
QString ProcessExe(uint32_t pid, const QString& procRoot) {
    const QByteArray link = QFile::encodeName(procRoot + QLatin1Char('/') + QString::number(pid) +
                                              QStringLiteral("/exe"));
    char buf[PATH_MAX + 1];
    const ssize_t n = ::readlink(link.constData(), buf, PATH_MAX);
    if (n <= 0) return {};
    return QFile::decodeName(QByteArray(buf, n));
}

}  // namespace platform
