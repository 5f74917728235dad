// Where the program keeps its files: the program folder (AppDir) and the named places below it.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

namespace platform {

// The program folder and the paths built from it. Every path is built here with '/', never pasted
// together by callers. Immutable after construction; safe to share between threads.
class AppPaths {
  public:
    // `appDir` is made absolute and given a trailing '/'.
    explicit AppPaths(const QString& appDir);

    // AppDir from the command line (program name first, as QCoreApplication::arguments()): the
    // folder named by "--home DIR" (or "--home=DIR") when given,
    // else the folder of the running executable.
    static AppPaths FromArguments(const QStringList& args);

    // The program folder, with a trailing '/'.
    const QString& AppDir() const { return appDir_; }
    // AppDir + "ini/".
    QString IniDir() const;
    // AppDir + "ini/sys.ini" and "ini/OEM.ini".
    QString SysIni() const;
    QString OemIni() const;
    // The key file of the secret store: AppDir + "ini/secret.key".
    QString SecretKeyFile() const;
    // AppDir + "Database/".
    QString DatabaseDir() const;
    // The default main database: AppDir + "Database/Notes_DB.db".
    QString DefaultDbFile() const;
    // The diagnostics log folder of a day: AppDir + "yyyy_mm_dd/".
    QString LogDayDir(const QDate& day) const;

  private:
    QString appDir_;
};

// Full path of the running executable (from /proc/self/exe); empty when it cannot be read.
QString ExecutablePath();
// The value of "--home DIR" / "--home=DIR" in the arguments, or empty.
QString HomeOption(const QStringList& args);
// The folder part of a path, up to and including the last '/' or '\' (both count as separators in
// stored values written by older installs); empty when the path has none.
QString FolderOf(const QString& path);
// Creates a folder with all missing parents. True when it exists afterwards.
bool EnsureDir(const QString& dir);

}  // namespace platform
