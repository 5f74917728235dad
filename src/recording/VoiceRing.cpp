// Channel rings of the voice path: lazily committed memory and the wrap-around copies.
#include "recording/VoiceRing.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <new>

bool TVoiceRing::Push(const uint8_t* data, int32_t n) {
    if (n <= 0) return true;
    const int32_t w = writePos_.load(std::memory_order_relaxed);  // we are its only writer
    const int32_t r = readPos_.load(std::memory_order_acquire);
    const int32_t used = w >= r ? w - r : capacity_ - (r - w);
    if (n > capacity_ - 1 - used) return false;
    const int32_t toEnd = capacity_ - w;
    if (n >= toEnd) {
        std::memcpy(data_ + w, data, static_cast<size_t>(toEnd));
        std::memcpy(data_, data + toEnd, static_cast<size_t>(n - toEnd));
        writePos_.store(n - toEnd, std::memory_order_release);
    } else {
        std::memcpy(data_ + w, data, static_cast<size_t>(n));
        writePos_.store(w + n, std::memory_order_release);
    }
    return true;
}

int32_t TVoiceRing::Pending() const {
    const int32_t w = writePos_.load(std::memory_order_acquire);
    const int32_t r = readPos_.load(std::memory_order_acquire);
    return w >= r ? w - r : capacity_ - (r - w);
}

TVoiceRing::Spans TVoiceRing::View(int32_t from, int32_t n) const {
    Spans s;
    const int32_t toEnd = capacity_ - from;
    s.first = data_ + from;
    if (n > toEnd) {
        s.firstLen = toEnd;
        s.second = data_;
        s.secondLen = n - toEnd;
    } else {
        s.firstLen = n;
    }
    return s;
}

namespace {

// Gives the whole pages inside [from, from+n) of a ring back to the kernel; they read as zero
// and are committed again when the producer next writes them.
void ReleasePages(uint8_t* data, int32_t from, int32_t n) {
    static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data + from) + page - 1) & ~(page - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(data + from + n) & ~(page - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

}  // namespace

void TVoiceRing::AdvanceRead(int32_t n) {
    const int32_t r = readPos_.load(std::memory_order_relaxed);
    // Taken audio is released before the new position is published: until then the producer
    // cannot write there, so no new byte is lost with the page. A busy channel thus holds only
    // the pages of its unread audio, not its whole ring.
    const int32_t toEnd = capacity_ - r;
    if (n > toEnd) {
        ReleasePages(data_, r, toEnd);
        ReleasePages(data_, 0, n - toEnd);
    } else {
        ReleasePages(data_, r, n);
    }
    readPos_.store((r + n) % capacity_, std::memory_order_release);
}

void TVoiceRing::DiscardUnread() {
    readPos_.store(writePos_.load(std::memory_order_acquire), std::memory_order_release);
}

TVoiceRings::TVoiceRings(int count, int32_t capacity)
    : count_(count), rings_(std::make_unique<TVoiceRing[]>(static_cast<size_t>(count))) {
    mapBytes_ = static_cast<size_t>(count) * static_cast<size_t>(capacity);
    // Anonymous private pages read as zero and cost nothing until first written to.
    map_ = ::mmap(nullptr, mapBytes_, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map_ == MAP_FAILED) throw std::bad_alloc();
    auto* base = static_cast<uint8_t*>(map_);
    for (int i = 0; i < count; ++i) {
        rings_[static_cast<size_t>(i)].data_ = base + static_cast<size_t>(i) * capacity;
        rings_[static_cast<size_t>(i)].capacity_ = capacity;
    }
}

TVoiceRings::~TVoiceRings() {
    if (map_ != nullptr && map_ != MAP_FAILED) ::munmap(map_, mapBytes_);
}
