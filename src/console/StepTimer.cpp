// The event loop's step and tick timers.
#include "console/StepTimer.h"

namespace console {

void TQtStepTimer::After(int ms, std::function<void()> step) {
    QTimer::singleShot(ms, &context_, std::move(step));
}

TQtTickTimer::TQtTickTimer() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        // A copy: the tick may start the timer again and so replace tick_ while it runs.
        const std::function<void()> tick = tick_;
        if (tick) tick();
    });
}

void TQtTickTimer::Start(int ms, std::function<void()> tick) {
    tick_ = std::move(tick);
    timer_.start(ms);
}

}  // namespace console
