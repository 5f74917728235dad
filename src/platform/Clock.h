// The wall clock, behind an interface so that day folders, durations and time-outs can be tested
// without sleeping.
#pragma once

#include <QDateTime>

namespace platform {

class IClock {
  public:
    virtual ~IClock() = default;
    // Local date and time now.
    virtual QDateTime Now() const = 0;
    // Monotonic milliseconds, for time-outs and periods (never goes back).
    virtual qint64 MonotonicMs() const = 0;
};

class SystemClock final : public IClock {
  public:
    QDateTime Now() const override;
    qint64 MonotonicMs() const override;
};

// A clock that tests set by hand.
class FakeClock final : public IClock {
  public:
    explicit FakeClock(QDateTime now = QDateTime(QDate(2026, 1, 1), QTime(12, 0, 0)))
        : now_(std::move(now)) {}
    QDateTime Now() const override { return now_; }
    qint64 MonotonicMs() const override { return ms_; }
    void Set(const QDateTime& now) { now_ = now; }
    void AdvanceMs(qint64 ms) {
        ms_ += ms;
        now_ = now_.addMSecs(ms);
    }

  private:
    QDateTime now_;
    qint64 ms_ = 0;
};

}  // namespace platform
