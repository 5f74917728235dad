// Channel rings of the voice path: lazily committed memory and the wrap-around copies.
#include "recording/VoiceRing.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <thread>

namespace recording {

namespace {

uintptr_t PageBytes() {
    static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

// Gives back to the kernel the pages of a ring that [from, from+n) reads to their end, including
// the page `from` lies in (its bytes before `from` were read earlier and the producer leaves them
// alone, see HeldBack), but not a page shared with a neighbouring ring. They read as zero and are
// committed again when the producer next writes them.
void ReleasePages(uint8_t* data, int32_t from, int32_t n) {
    const uintptr_t page = PageBytes();
    uintptr_t begin = reinterpret_cast<uintptr_t>(data + from) & ~(page - 1);
    if (begin < reinterpret_cast<uintptr_t>(data)) begin += page;
    const uintptr_t end = reinterpret_cast<uintptr_t>(data + from + n) & ~(page - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

}  // namespace

int32_t TVoiceRing::HeldBack(int64_t readTotal) const {
    const uintptr_t page = PageBytes();
    const auto at = reinterpret_cast<uintptr_t>(data_ + readTotal % capacity_);
    const uintptr_t pageStart = at & ~(page - 1);
    // A page shared with a neighbouring ring is never given back, so nothing of it is held.
    if (pageStart < reinterpret_cast<uintptr_t>(data_) ||
        pageStart + page > reinterpret_cast<uintptr_t>(data_ + capacity_))
        return 0;
    return static_cast<int32_t>(at - pageStart);
}

bool TVoiceRing::Fits(int32_t n) const {
    const int64_t readTotal = read_.load(std::memory_order_acquire);
    const int64_t used = written_.load(std::memory_order_relaxed) - readTotal;
    return n <= capacity_ - 1 - used - HeldBack(readTotal);
}

bool TVoiceRing::Push(const uint8_t* data, int32_t n) {
    if (n <= 0) return true;
    if (!Fits(n)) return false;
    const int64_t total = written_.load(std::memory_order_relaxed);  // we are its only writer
    const int32_t w = static_cast<int32_t>(total % capacity_);
    const int32_t toEnd = capacity_ - w;
    if (n >= toEnd) {
        std::memcpy(data_ + w, data, static_cast<size_t>(toEnd));
        std::memcpy(data_, data + toEnd, static_cast<size_t>(n - toEnd));
    } else {
        std::memcpy(data_ + w, data, static_cast<size_t>(n));
    }
    written_.store(total + n, std::memory_order_release);
    return true;
}

bool TVoiceRing::PushArrived(const uint8_t* data, int32_t n, int64_t arrivalNs) {
    if (n <= 0) return true;
    if (!Fits(n)) return false;
    // The mark is published before the bytes: a reader that sees the bytes sees their mark (and
    // a reader that sees the mark waits for the bytes, see WaitWritten).
    const int64_t count = markCount_.load(std::memory_order_relaxed);
    if (marks_) {
        Mark& m = marks_[count % kMarks];
        // Pairs with the acquire fence in FirstAfter: a reader that loads either store below sees
        // markCount_ at least `count` afterwards, so it knows the slot may be being overwritten.
        std::atomic_thread_fence(std::memory_order_release);
        m.arrivalNs.store(arrivalNs, std::memory_order_relaxed);
        m.end.store(written_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
        markCount_.store(count + 1, std::memory_order_release);
    }
    return Push(data, n);
}

int64_t TVoiceRing::FirstAfter(int64_t arrivalNs) const {
    const int64_t readTotal = ReadTotal();
    if (!marks_) return std::max(readTotal, WrittenTotal());
    const int64_t count = markCount_.load(std::memory_order_acquire);
    // Newest first: the audio after the message begins where the newest block that arrived
    // before it ends. Only marks the producer cannot overwrite while they are read are used.
    const int64_t lo = std::max<int64_t>(0, count - (kMarks - kMarkSlack));
    int64_t result = -1;
    for (int64_t i = count - 1; i >= lo; --i) {
        const Mark& m = marks_[i % kMarks];
        if (m.arrivalNs.load(std::memory_order_relaxed) < arrivalNs) {
            result = m.end.load(std::memory_order_relaxed);
            break;
        }
    }
    // A mark read above that the producer was already overwriting (for mark number lo + kMarks or
    // later) shows here as a count of at least lo + kMarks (the release fence in PushArrived).
    std::atomic_thread_fence(std::memory_order_acquire);
    const bool torn = markCount_.load(std::memory_order_relaxed) - kMarks >= lo;
    // No block before the message among the marks (or marks overwritten while read): every
    // unread byte is kept.
    if (result < 0 || torn) return readTotal;
    return std::max(result, readTotal);
}

int TVoiceRing::CountArrived(int64_t fromNs, int64_t toNs) const {
    if (!marks_ || fromNs >= toNs) return 0;
    const int64_t count = markCount_.load(std::memory_order_acquire);
    const int64_t lo = std::max<int64_t>(0, count - (kMarks - kMarkSlack));
    int n = 0;
    for (int64_t i = count - 1; i >= lo; --i) {
        const int64_t t = marks_[i % kMarks].arrivalNs.load(std::memory_order_relaxed);
        if (t < fromNs) break;  // blocks are noted in the order they arrived
        n += t < toNs;
    }
    return n;
}

void TVoiceRing::WaitWritten(int64_t total) const {
    // The producer publishes a block's mark just before copying its bytes: at most one block is
    // ever in between, copied within microseconds.
    for (int i = 0; WrittenTotal() < total && i < 100000; ++i) std::this_thread::yield();
}

int32_t TVoiceRing::Pending() const { return static_cast<int32_t>(WrittenTotal() - ReadTotal()); }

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

void TVoiceRing::AdvanceRead(int32_t n) {
    if (n <= 0) return;
    const int64_t readTotal = read_.load(std::memory_order_relaxed);
    const int32_t r = static_cast<int32_t>(readTotal % capacity_);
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
    read_.store(readTotal + n, std::memory_order_release);
}

void TVoiceRing::DiscardUnread() { DiscardBefore(WrittenTotal()); }

int64_t TVoiceRing::DiscardBefore(int64_t upTo) {
    const int64_t readTotal = read_.load(std::memory_order_relaxed);
    WaitWritten(upTo);
    const int64_t writtenTotal = WrittenTotal();
    if (upTo > writtenTotal) upTo = writtenTotal;
    if (upTo <= readTotal) return 0;
    AdvanceRead(static_cast<int32_t>(upTo - readTotal));  // gives the pages back too
    return upTo - readTotal;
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
    // The arrival marks: likewise committed only as a channel's blocks reach them.
    marksBytes_ = static_cast<size_t>(count) * TVoiceRing::kMarks * sizeof(TVoiceRing::Mark);
    marksMap_ = ::mmap(nullptr, marksBytes_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (marksMap_ == MAP_FAILED) {
        ::munmap(map_, mapBytes_);
        throw std::bad_alloc();
    }
    // Zero pages are valid atomics of value 0 (lock-free 64-bit atomics have no other state).
    static_assert(std::atomic<int64_t>::is_always_lock_free);
    auto* marks = static_cast<TVoiceRing::Mark*>(marksMap_);
    for (int i = 0; i < count; ++i)
        rings_[static_cast<size_t>(i)].marks_ = marks + static_cast<size_t>(i) * TVoiceRing::kMarks;
}

TVoiceRings::~TVoiceRings() {
    if (map_ != nullptr && map_ != MAP_FAILED) ::munmap(map_, mapBytes_);
    if (marksMap_ != nullptr && marksMap_ != MAP_FAILED) ::munmap(marksMap_, marksBytes_);
}

}  // namespace recording
