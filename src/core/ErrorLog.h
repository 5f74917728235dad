// The error log: faults the operator must be able to find later (storage failures, recovered
// calls), written whatever the Debug setting says, to a small file in the program folder and to
// standard error.
#pragma once

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/LogSink.h"

namespace platform {
class IClock;
}  // namespace platform

namespace core {

// Appends `text` to stderr and to `file`; when the file has passed `rollBytes` it is first renamed
// to "<file>.1" (replacing the previous one) and started anew, so the log never fills a disk. A
// text that cannot be written to the file still reaches stderr. What the error log's writer
// thread does with each line.
void AppendErrorLogText(const QString& file, qint64 rollBytes, const QByteArray& text);

// "<YYYY-MM-DD HH:MM:SS> <line>" for each line given, in the order given, written by a thread of
// its own: DebugLog takes the time and queues the line (a lock held only to add it), so a caller
// never waits for the disk, and a recording thread that reports a fault is not held up by a slow
// or stalled error.log. The destructor writes every line still queued before it returns (the
// program's end).
//
// DebugLog and File: any thread. The object is made and destroyed on one thread.
class TErrorLog final : public platform::ILogSink {
  public:
    static constexpr qint64 kRollBytes = 1024 * 1024;
    // Where each line's text goes, on the writer thread.
    using Output = std::function<void(const QByteArray& text)>;

    // `output`: empty writes AppendErrorLogText(file, rollBytes, text); tests put a slow or
    // stalled disk there.
    TErrorLog(QString file, const platform::IClock& clock, qint64 rollBytes = kRollBytes,
              Output output = {});
    ~TErrorLog() override;
    TErrorLog(const TErrorLog&) = delete;
    TErrorLog& operator=(const TErrorLog&) = delete;

    void DebugLog(const QString& line) override;
    const QString& File() const { return file_; }

  private:
    void Run();

    // Constant after construction.
    const QString file_;
    const platform::IClock& clock_;
    const Output output_;

    std::mutex mu_;  // guards queue_ and stop_; never held while a line is written
    std::condition_variable wake_;
    std::deque<QByteArray> queue_;
    bool stop_ = false;

    std::thread thread_;  // the writer; last, so that it starts once the rest is made
};

}  // namespace core
