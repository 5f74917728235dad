// The channel rings that carry each channel's A-law audio from the UDP receiver to the WAV writer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// One channel's ring of audio bytes. Single producer, single consumer:
//  - producer: the UDP receiver thread. It alone writes Data and advances WritePos.
//  - consumer: the WAV writer. It alone advances ReadPos, always under the channel's mutex in
//    TWaveWriteThread (the main thread's discard at a start and flush at a stop take that mutex
//    too, so ReadPos has one writer at a time).
// Positions run from 0 to Capacity()-1; the unread audio is [ReadPos, WritePos) wrapping at the
// end; the ring is empty when they are equal, so it holds at most Capacity()-1 unread bytes.
// WritePos is published with release after the bytes are copied, ReadPos with release after the
// bytes were taken; each side reads the other's position with acquire.
class TVoiceRing {
public:
    TVoiceRing() = default;
    TVoiceRing(const TVoiceRing&) = delete;
    TVoiceRing& operator=(const TVoiceRing&) = delete;

    int32_t Capacity() const { return capacity_; }

    // Producer only. Appends n bytes (two copies when they cross the end). Refuses the whole
    // block, returning false, when it does not fit beside the unread audio: unread audio is never
    // overwritten.
    bool Push(const uint8_t* data, int32_t n);

    // Either side: bytes between the positions as seen now.
    int32_t Pending() const;

    // Consumer only: `n` unread bytes starting at `from` (a ReadPos value), as up to two spans
    // of the ring's memory (the second when they cross the end), without a copy.
    struct Spans {
        const uint8_t* first = nullptr;
        int32_t firstLen = 0;
        const uint8_t* second = nullptr;
        int32_t secondLen = 0;
    };
    Spans View(int32_t from, int32_t n) const;

    // Consumer only: the next `n` unread bytes have been taken (their whole pages are given
    // back to the kernel).
    void AdvanceRead(int32_t n);
    // Consumer only: drop every unread byte (ReadPos := WritePos).
    void DiscardUnread();

    int32_t ReadPos() const { return readPos_.load(std::memory_order_acquire); }
    int32_t WritePos() const { return writePos_.load(std::memory_order_acquire); }

private:
    friend class TVoiceRings;
    uint8_t* data_ = nullptr;  // constant after TVoiceRings is built; pages committed lazily
    int32_t capacity_ = 0;     // constant after TVoiceRings is built
    std::atomic<int32_t> readPos_{0};
    std::atomic<int32_t> writePos_{0};
};

// Every channel's ring: `count` rings of `capacity` bytes each (the server: 513 rings, channels 0
// to 512, of 1,024,000 bytes = 128 s of audio). The memory is one anonymous mapping reserved for
// the life of the object and committed by the kernel page by page only as a channel's audio
// reaches it; pages the writer has emptied are given back. So a server holds about the unread
// audio, an idle one almost nothing, and no datagram or call allocates.
class TVoiceRings {
public:
    static constexpr int kChannels = 513;
    static constexpr int32_t kRingBytes = 1024000;

    explicit TVoiceRings(int count = kChannels, int32_t capacity = kRingBytes);
    ~TVoiceRings();
    TVoiceRings(const TVoiceRings&) = delete;
    TVoiceRings& operator=(const TVoiceRings&) = delete;

    int Count() const { return count_; }
    TVoiceRing& operator[](int ch) { return rings_[static_cast<size_t>(ch)]; }
    const TVoiceRing& operator[](int ch) const { return rings_[static_cast<size_t>(ch)]; }

private:
    int count_;
    size_t mapBytes_ = 0;
    void* map_ = nullptr;
    std::unique_ptr<TVoiceRing[]> rings_;
};
