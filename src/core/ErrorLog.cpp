// The always-on error log in the program folder.
#include "core/ErrorLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

#include "platform/Clock.h"
#include "platform/DateTime.h"

namespace core {

TErrorLog::TErrorLog(QString file, const platform::IClock& clock, qint64 rollBytes)
    : file_(std::move(file)), clock_(clock), rollBytes_(rollBytes) {}

void TErrorLog::DebugLog(const QString& line) {
    const QByteArray text =
        (platform::ToDbText(clock_.Now()) + QLatin1Char(' ') + line).toUtf8() + '\n';
    std::lock_guard lk(mu_);
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    std::fflush(stderr);
    if (QFileInfo(file_).size() > rollBytes_) {
        QFile::remove(file_ + ".1");
        QFile::rename(file_, file_ + ".1");
    }
    QDir().mkpath(QFileInfo(file_).absolutePath());
    QFile f(file_);
    if (f.open(QIODevice::Append)) f.write(text);
}

}  // namespace core
