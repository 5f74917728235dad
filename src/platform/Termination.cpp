// The process-wide "ending" mark: the end of a process is process-wide as well.
#include "platform/Termination.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<bool> gEnding{false};
}

void RequestTermination() { gEnding.store(true, std::memory_order_release); }

bool TerminationRequested() { return gEnding.load(std::memory_order_acquire); }

}  // namespace platform
