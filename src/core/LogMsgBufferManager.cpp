// The bounded ring of pending log lines.
#include "core/LogMsgBufferManager.h"

namespace core {

// The ring keeps one slot empty so that full and empty differ. With kSlots 1000, write 999 and
// read 0 give next 0, which equals read, so the line is dropped and counted.
bool TLogMsgBufferManager::Push(const QString& line) {
    std::lock_guard lock(pushMutex_);
    const int write = writeIdx_.load(std::memory_order_relaxed);
    const int next = (write + 1) % kSlots;
    if (next == readIdx_.load(std::memory_order_acquire)) {  // full: dropped, and counted
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    lines_[size_t(write)] = line;
    // The release store makes the stored line visible before the consumer's acquire load in
    // PopIndex can see the advanced index.
    writeIdx_.store(next, std::memory_order_release);
    return true;
}

int TLogMsgBufferManager::PopIndex() const {
    const int read = readIdx_.load(std::memory_order_relaxed);
    return read == writeIdx_.load(std::memory_order_acquire) ? -1 : read;
}

void TLogMsgBufferManager::Release() {
    const int read = readIdx_.load(std::memory_order_relaxed);
    lines_[size_t(read)].clear();
    readIdx_.store((read + 1) % kSlots, std::memory_order_release);
}

void TLogMsgBufferManager::ResetQueue() {
    std::lock_guard lock(pushMutex_);
    readIdx_.store(0, std::memory_order_relaxed);
    writeIdx_.store(0, std::memory_order_relaxed);
    for (QString& l : lines_) l.clear();
}

int TLogMsgBufferManager::Pending() const {
    const int w = writeIdx_.load(std::memory_order_acquire);
    const int r = readIdx_.load(std::memory_order_acquire);
    // Adding kSlots keeps the difference non-negative after wrap-around: write 3 and read 998 give
    // (3 - 998 + 1000) % 1000 = 5.
    return (w - r + kSlots) % kSlots;
}

}  // namespace core
