// The always-on error log in the program folder and its writer thread.
#include "core/ErrorLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/ThreadGuard.h"

namespace core {

// The text goes to stderr first, so it appears even when the file cannot be opened; a failed open
// drops it silently. The size is checked before the write, so one file can exceed rollBytes by the
// size of one write. Rolling over replaces the previous ".1" file, so at most one older file is
// kept. mkpath recreates the folder when it has been removed.
void AppendErrorLogText(const QString& file, qint64 rollBytes, const QByteArray& text) {
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    std::fflush(stderr);
    if (QFileInfo(file).size() > rollBytes) {
        QFile::remove(file + ".1");
        QFile::rename(file, file + ".1");
    }
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile f(file);
    if (f.open(QIODevice::Append)) f.write(text);
}

// Without a given output, each line goes through AppendErrorLogText. The writer thread starts from
// the initializer list and runs until the destructor stops it.
TErrorLog::TErrorLog(QString file, const platform::IClock& clock, qint64 rollBytes, Output output)
    : file_(std::move(file)),
      clock_(clock),
      output_(output ? std::move(output)
                     : Output([file = file_, rollBytes](const QByteArray& text) {
                           AppendErrorLogText(file, rollBytes, text);
                       })),
      thread_([this] {
          platform::RunThreadGuarded(QStringLiteral("ErrorLogWriter"), [this] { Run(); });
      }) {}

TErrorLog::~TErrorLog() {
    {
        std::lock_guard lk(mu_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();  // the writer ends once every queued line is written
}

void TErrorLog::DebugLog(const QString& line) {
    // The time stamp is taken on the calling thread at the moment of the call, not when the line
    // is written.
    QByteArray text = (platform::ToDbText(clock_.Now()) + QLatin1Char(' ') + line).toUtf8() + '\n';
    {
        std::lock_guard lk(mu_);
        queue_.push_back(std::move(text));
    }
    wake_.notify_one();
}

void TErrorLog::Run() {
    std::unique_lock lk(mu_);
    for (;;) {
        // The thread sleeps until a line is queued or stop is set.
        wake_.wait(lk, [this] { return stop_ || !queue_.empty(); });
        // After stop it keeps writing until the queue is empty, so no queued line is lost.
        if (queue_.empty()) return;  // stopped with nothing left to write
        const QByteArray text = std::move(queue_.front());
        queue_.pop_front();
        // The lock is released during the write, so DebugLog callers are never held up by slow
        // file I/O.
        lk.unlock();
        output_(text);
        lk.lock();
    }
}

}  // namespace core
