// The shared bound on CGI output held in memory.
#include "webserver/CgiBudget.h"

#include <malloc.h>

#include <mutex>

namespace web {

CgiOutputBudget::CgiOutputBudget(std::size_t limit) : limit_(limit) {
    // Script output grows to megabytes on whatever thread reads it. By default the allocator
    // raises its mmap threshold to the largest block freed so far and then serves such blocks
    // from per-thread heaps, which it never gives back whole: the process would stay near its
    // peak. A fixed threshold keeps every block from 256 KB on in mappings of its own, returned
    // to the system when freed.
    static std::once_flag once;
    std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, 256 * 1024); });
}

bool CgiOutputBudget::Take(std::size_t bytes) {
    std::size_t used = used_.load(std::memory_order_acquire);
    do {
        if (bytes > limit_ || used > limit_ - bytes) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_acq_rel));
    return true;
}

bool CgiOutputShare::GrowTo(std::size_t bytes) {
    if (bytes <= bytes_) return true;
    if (budget_ && !budget_->Take(bytes - bytes_)) return false;
    bytes_ = bytes;
    return true;
}

void CgiOutputShare::Release() {
    constexpr std::size_t kLarge = 1u << 20;
    const std::size_t bytes = std::exchange(bytes_, 0);
    if (budget_ && bytes > 0) budget_->Give(bytes);
    // A large output was freed from the heap of the thread that read it; without a trim the
    // allocator keeps those pages for later, and the process stays as large as its peak.
    if (bytes >= kLarge) ::malloc_trim(0);
}

}  // namespace web
