// The error log: faults the operator must be able to find later (storage failures, recovered
// calls), written whatever the Debug setting says, to a small file in the program folder and to
// standard error.
#pragma once

#include <QString>
#include <mutex>

#include "platform/LogSink.h"

namespace platform {
class IClock;
}  // namespace platform

namespace core {

// Appends "<YYYY-MM-DD HH:MM:SS> <line>" to `file` and to stderr. When the file passes
// `rollBytes` it is renamed to "<file>.1" (replacing the previous one) and started anew, so the
// log never fills a disk. A line that cannot be written to the file still reaches stderr.
// Any thread.
class TErrorLog final : public platform::ILogSink {
  public:
    static constexpr qint64 kRollBytes = 1024 * 1024;
    TErrorLog(QString file, const platform::IClock& clock, qint64 rollBytes = kRollBytes);
    void DebugLog(const QString& line) override;
    const QString& File() const { return file_; }

  private:
    const QString file_;
    const platform::IClock& clock_;
    const qint64 rollBytes_;
    std::mutex mu_;
};

}  // namespace core
