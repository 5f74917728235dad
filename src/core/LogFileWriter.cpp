// Dated log files with size roll-over that never truncates a written file.
#include "core/LogFileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "platform/AppPaths.h"
#include "platform/Clock.h"

namespace core {

TLogFileWriter::TLogFileWriter(QString appDir, const platform::IClock& clock, qint64 rollBytes)
    : appDir_(platform::AppPaths(appDir).AppDir()), clock_(clock), rollBytes_(rollBytes) {}

QString TLogFileWriter::NewLogFileName() const {
    const QDateTime now = clock_.Now();
    const QString folder = platform::AppPaths(appDir_).LogDayDir(now.date());
    const QString base =
        folder + QStringLiteral("Log") + now.toString(QStringLiteral("yyyyMMdd_HH_mm_ss"));
    QString name = base + QStringLiteral(".ini");
    // When a file of the same second already exists, "_1", "_2" and so on are appended until a
    // free name is found, so a new log never reopens an older file.
    for (int n = 1; QFileInfo::exists(name); ++n)
        name = base + QLatin1Char('_') + QString::number(n) + QStringLiteral(".ini");
    return name;
}

bool TLogFileWriter::WriteLogLine(const QString& line) {
    // The size is tested before the write, so a file ends somewhat above the roll size.
    if (logFileName_.isEmpty()) {
        logFileName_ = NewLogFileName();
    } else {
        const QFileInfo info(logFileName_);
        // A file that has vanished keeps its name and is created again by the open below; only one
        // past the roll size gets a new name.
        if (info.exists() && info.size() > rollBytes_) logFileName_ = NewLogFileName();
    }
    const QString folder = platform::FolderOf(logFileName_);
    if (!QFileInfo::exists(folder) && !platform::EnsureDir(folder)) return false;

    const QByteArray path = QFile::encodeName(logFileName_);
    // The file is opened in append mode without truncation, so text already written is kept; mode
    // 0640 applies only when the file is created.
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) return false;
    const QByteArray bytes = line.toUtf8() + "\r\n";
    qsizetype done = 0;
    bool ok = true;
    // A short write resumes from where it stopped and an interrupted write is retried; an error or
    // a write of zero bytes ends the loop with false.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += n;
    }
    ::close(fd);
    return ok;
}

}  // namespace core
