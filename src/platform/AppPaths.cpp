// The program folder and the paths built from it.
#include "platform/AppPaths.h"

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <climits>

namespace platform {

namespace {
// The trailing '/' lets the path getters append sub-paths such as "ini/" directly.
QString WithSlash(QString dir) {
    if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    return dir;
}
}  // namespace

// A relative `appDir` is resolved against the working directory at construction, and cleanPath
// removes "." and "..".
AppPaths::AppPaths(const QString& appDir)
    : appDir_(WithSlash(QDir::cleanPath(QDir(appDir).absolutePath()))) {}

// An empty --home value counts as not given. When /proc/self/exe cannot be read, the working
// directory is used.
AppPaths AppPaths::FromArguments(const QStringList& args) {
    const QString home = HomeOption(args);
    if (!home.isEmpty()) return AppPaths(home);
    const QString exe = ExecutablePath();
    return AppPaths(exe.isEmpty() ? QDir::currentPath() : QFileInfo(exe).absolutePath());
}

QString AppPaths::IniDir() const { return appDir_ + QStringLiteral("ini/"); }
QString AppPaths::SysIni() const { return IniDir() + QStringLiteral("sys.ini"); }
QString AppPaths::OemIni() const { return IniDir() + QStringLiteral("OEM.ini"); }
QString AppPaths::SecretKeyFile() const { return IniDir() + QStringLiteral("secret.key"); }
QString AppPaths::DatabaseDir() const { return appDir_ + QStringLiteral("Database/"); }
QString AppPaths::DefaultDbFile() const { return DatabaseDir() + QStringLiteral("Notes_DB.db"); }

QString AppPaths::LogDayDir(const QDate& day) const {
    return appDir_ + day.toString(QStringLiteral("yyyy_MM_dd")) + QLatin1Char('/');
}

// readlink adds no NUL, so exactly `n` bytes are taken.
QString ExecutablePath() {
    char buf[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    return n > 0 ? QFile::decodeName(QByteArray(buf, n)) : QString();
}

// Index 0, the program name, is skipped and the first match wins. A trailing "--home" with no
// value is passed over.
QString HomeOption(const QStringList& args) {
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--home") && i + 1 < args.size()) return args[i + 1];
        if (a.startsWith(QLatin1String("--home="))) return a.mid(7);
    }
    return {};
}

// "C:\data\a.db" gives "C:\data\". "a/b\c" gives "a/b\", the later separator.
QString FolderOf(const QString& path) {
    const qsizetype cut =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? QString() : path.left(cut + 1);
}

// mkpath also returns true for a folder that already exists.
bool EnsureDir(const QString& dir) { return QDir().mkpath(dir); }

}  // namespace platform
