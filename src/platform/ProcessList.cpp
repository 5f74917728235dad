// Process list over /proc and the check for a second copy of the program.
#include "platform/ProcessList.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <climits>

namespace platform {

namespace {
// Lower-cases A-Z only, as the check compares paths.
QString FoldAsciiCase(QString s) {
    for (QChar& c : s)
        if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + 32);
    return s;
}
}  // namespace

std::optional<std::vector<uint32_t>> ListProcessIds(const QString& procRoot) {
    QDir dir(procRoot);
    if (!dir.exists() || !dir.isReadable()) return std::nullopt;
    std::vector<uint32_t> ids;
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        bool ok = false;
        const uint id = name.toUInt(&ok, 10);
        if (ok && name.front().isDigit()) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

QString ProcessExe(uint32_t pid, const QString& procRoot) {
    const QByteArray link = QFile::encodeName(procRoot + QLatin1Char('/') + QString::number(pid) +
                                              QStringLiteral("/exe"));
    char buf[PATH_MAX + 1];
    const ssize_t n = ::readlink(link.constData(), buf, PATH_MAX);
    if (n <= 0) return {};
    return QFile::decodeName(QByteArray(buf, n));
}

bool ProcessHasExePath(uint32_t pid, const QString& exePath, const QString& procRoot) {
    const QString exe = ProcessExe(pid, procRoot);
    return !exe.isEmpty() && FoldAsciiCase(exe) == FoldAsciiCase(exePath);
}

bool IsAlreadyRunning(const QString& exePath, const QString& procRoot) {
    const auto ids = ListProcessIds(procRoot);
    if (!ids) return false;
    int matches = 0;
    for (uint32_t pid : *ids) {
        if (ProcessHasExePath(pid, exePath, procRoot) && ++matches >= 2) return true;
    }
    return false;
}

}  // namespace platform
