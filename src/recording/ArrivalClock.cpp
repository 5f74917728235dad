// The ordering clock of arrivals: wall-clock stamps turned into monotonic time across steps.
#include "recording/ArrivalClock.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <QString>
#include <cerrno>
#include <ctime>
#include <limits>

#include "platform/LogSink.h"

namespace recording {

namespace {
int64_t Read(clockid_t id) {
    timespec ts{};
    ::clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
}  // namespace

int64_t OrderingNowNs() { return Read(CLOCK_MONOTONIC); }

SystemClockSource::SystemClockSource() {
    fd_ = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    Arm();
}

SystemClockSource::~SystemClockSource() {
    if (fd_ >= 0) ::close(fd_);
}

void SystemClockSource::Arm() {
    if (fd_ < 0) return;
    // A time that never comes: the timer exists only to be cancelled by a setting of the clock.
    itimerspec spec{};
    spec.it_value.tv_sec = std::numeric_limits<time_t>::max() / 2;
    ::timerfd_settime(fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr);
}

int64_t SystemClockSource::WallNs() { return Read(CLOCK_REALTIME); }

int64_t SystemClockSource::MonotonicNs() { return Read(CLOCK_MONOTONIC); }

bool SystemClockSource::WallClockWasSet() {
    if (fd_ < 0) return false;
    uint64_t expirations = 0;
    if (::read(fd_, &expirations, sizeof expirations) < 0 && errno == ECANCELED) {
        Arm();
        return true;
    }
    return false;
}

TArrivalClock::TArrivalClock(platform::ILogSink& log, std::unique_ptr<IClockSource> source)
    : log_(log), source_(source ? std::move(source) : std::make_unique<SystemClockSource>()) {
    const Reading r = ReadOffset();
    periods_.push_back({std::numeric_limits<int64_t>::min(), r.monoNs, r.offsetNs});
    lastLookNs_ = r.monoNs;
}

// The two clocks cannot be read at once: a thread preempted between its two reads (milliseconds
// on a busy machine) would shift the offset, and with it every stamp of the batch, by as much.
// So the wall clock is read between two reads of the monotonic one, and the reading with the
// narrowest bracket of a few is kept.
TArrivalClock::Reading TArrivalClock::ReadOffset() {
    Reading best;
    for (int i = 0; i < kReadTries; ++i) {
        const int64_t before = source_->MonotonicNs();
        const int64_t wall = source_->WallNs();
        const int64_t after = source_->MonotonicNs();
        const int64_t bracket = after - before;
        if (i == 0 || bracket < best.bracketNs) {
            best = {after, wall - (before + bracket / 2), bracket};
            if (bracket <= kNarrowNs) break;
        }
    }
    return best;
}

TArrivalClock::~TArrivalClock() = default;

int64_t TArrivalClock::NowNs() { return source_->MonotonicNs(); }

int TArrivalClock::Steps() const {
    std::lock_guard lk(mu_);
    return steps_;
}

int64_t TArrivalClock::Look() {
    std::lock_guard lk(mu_);
    const bool set = source_->WallClockWasSet();
    const Reading r = ReadOffset();
    const int64_t mono = r.monoNs;
    const int64_t offset = r.offsetNs;
    Period& current = periods_.back();
    if (set) {
        const int64_t step = offset - current.offsetNs;
        ++steps_;
        if (periods_.size() == kPeriods) periods_.erase(periods_.begin());
        periods_.push_back({lastLookNs_, mono, offset});
        log_.DebugLog(QStringLiteral("系统时钟跳变 %1%2 毫秒(语音与控制消息仍按单调时钟排序)")
                          .arg(step >= 0 ? QStringLiteral("+") : QString())
                          .arg(static_cast<double>(step) / 1e6, 0, 'f', 3));
    } else if (r.bracketNs <= kNarrowNs) {
        current.offsetNs = offset;  // follows a slewed clock
    }  // else every try was preempted: the last offset stays (a slew moves it by microseconds)
    lastLookNs_ = mono;
    return mono;
}

int64_t TArrivalClock::FromWall(int64_t wallNs, int64_t readNs) {
    std::lock_guard lk(mu_);
    for (size_t k = periods_.size(); k-- > 0;) {
        const Period& p = periods_[k];
        const int64_t t = wallNs - p.offsetNs;
        const int64_t upper = k + 1 == periods_.size() ? readNs : periods_[k + 1].learntNs;
        if (t >= p.fromNs && t <= upper) return t;
    }
    // No offset places it (a stamp read much later than a step's size): the newest, never in the
    // future.
    return std::min(wallNs - periods_.back().offsetNs, readNs);
}

}  // namespace recording
