// The event loop's step timer.
#include "console/StepTimer.h"

#include <QTimer>

namespace console {

void TQtStepTimer::After(int ms, std::function<void()> step) {
    QTimer::singleShot(ms, &context_, std::move(step));
}

}  // namespace console
