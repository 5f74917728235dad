// The system clock.
#include "platform/Clock.h"

#include <chrono>

namespace platform {

QDateTime SystemClock::Now() const { return QDateTime::currentDateTime(); }

// steady_clock's epoch is unspecified, so only differences between readings mean anything.
qint64 SystemClock::MonotonicMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace platform
