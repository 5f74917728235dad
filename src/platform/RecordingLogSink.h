// Test double of the log sink: keeps every line it is given, from any thread.
#pragma once

#include <QString>
#include <QStringList>
#include <mutex>

#include "platform/LogSink.h"

namespace platform {

class RecordingLogSink final : public ILogSink {
  public:
    void DebugLog(const QString& line) override {
        std::lock_guard lock(mutex_);
        lines_ << line;
    }
    QStringList Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // True when some line contains `part`.
    bool Contains(const QString& part) const {
        std::lock_guard lock(mutex_);
        for (const QString& l : lines_)
            if (l.contains(part)) return true;
        return false;
    }

  private:
    mutable std::mutex mutex_;
    QStringList lines_;
};

}  // namespace platform
