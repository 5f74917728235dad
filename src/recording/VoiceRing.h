// The channel rings that carry each channel's A-law audio from the UDP receiver to the WAV writer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "recording/Channels.h"

namespace recording {

// One channel's ring of audio bytes. Single producer, single consumer:
//  - producer: the UDP receiver thread. It alone writes Data and advances WritePos.
//  - consumer: the WAV writer's thread. It alone advances ReadPos (the discard at a start and the
//    tail at a stop are its commands too).
// Positions run from 0 to Capacity()-1; the unread audio is [ReadPos, WritePos) wrapping at the
// end; the ring is empty when they are equal, so it holds at most Capacity()-1 unread bytes, less
// the bytes already read of the memory page ReadPos lies in (under one page, see HeldBack).
// Behind the positions are two byte totals that never wrap (Written, Read; position = total
// modulo capacity). Written is published with release after the bytes are copied, Read with
// release after the bytes were taken; each side reads the other's total with acquire.
//
// Arrival marks: the producer notes, for every block it appends, the time the block reached the
// machine (the kernel's receive time of its datagram) and the total at which it begins. A start
// or stop message carries its own arrival time, so the consumer can cut the stream exactly where
// the message arrived, however late the message is processed (FirstAfter).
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
    // Producer only: Push that also notes the block's arrival time (ns on the ordering clock, the
    // clock of every arrival time, ArrivalClock.h). False, nothing noted, when it does not fit.
    bool PushArrived(const uint8_t* data, int32_t n, int64_t arrivalNs);
    // Producer only: whether n bytes fit beside the unread audio now (and the held-back bytes).
    bool Fits(int32_t n) const;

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

    // Consumer only: the next `n` unread bytes have been taken (every page read to its end is
    // given back to the kernel).
    void AdvanceRead(int32_t n);
    // Consumer only: drop every unread byte (ReadPos := WritePos).
    void DiscardUnread();
    // Consumer only: drop the unread bytes before the total `upTo` (clamped to the unread
    // audio); returns how many were dropped.
    int64_t DiscardBefore(int64_t upTo);

    int32_t ReadPos() const { return static_cast<int32_t>(ReadTotal() % capacity_); }
    int32_t WritePos() const { return static_cast<int32_t>(WrittenTotal() % capacity_); }
    int64_t ReadTotal() const { return read_.load(std::memory_order_acquire); }
    int64_t WrittenTotal() const { return written_.load(std::memory_order_acquire); }

    // Either side: the byte total at which the audio that arrived at or after `arrivalNs` begins,
    // as far as the marks tell: the first noted block that arrived at or after that time, or,
    // when every noted block arrived before it, the end of the last one (later blocks can only
    // begin there). Blocks too old for the marks kept (kMarks) count as arrived before. Never
    // below ReadTotal().
    int64_t FirstAfter(int64_t arrivalNs) const;
    // Either side: how many noted blocks arrived at or after `fromNs` and before `toNs`, as far
    // back as the marks reach.
    int CountArrived(int64_t fromNs, int64_t toNs) const;

    // Either side: waits (briefly) until the producer has copied the bytes up to `total` whose
    // mark is already published.
    void WaitWritten(int64_t total) const;

    // Blocks remembered per channel (about 20 s at 20 ms): they need to reach back only from the
    // newest audio to a start or stop not yet taken by the writer, which takes each within a
    // cycle of the main thread handing it over; 16 bytes each, so a channel in use holds 16 KB.
    static constexpr int kMarks = 1024;
    static constexpr int kMarkSlack = 16;  // marks the producer may add while they are read

  private:
    friend class TVoiceRings;
    // The bytes of the memory page the read total `readTotal` lies in that come before it: already
    // read, yet not free for the producer, so that the consumer can give the page back once it has
    // read to the page's end without the producer ever having written there meanwhile (the reads
    // end anywhere, not on page boundaries). 0 for a page shared with a neighbouring ring, which is
    // never given back.
    int32_t HeldBack(int64_t readTotal) const;
    struct Mark {
        std::atomic<int64_t> arrivalNs{0};
        std::atomic<int64_t> end{0};  // the written total after the block
    };
    uint8_t* data_ = nullptr;  // constant after TVoiceRings is built; pages committed lazily
    int32_t capacity_ = 0;     // constant after TVoiceRings is built
    Mark* marks_ = nullptr;    // kMarks entries, constant after TVoiceRings is built
    std::atomic<int64_t> read_{0};
    std::atomic<int64_t> written_{0};
    std::atomic<int64_t> markCount_{0};  // marks ever noted (producer writes)
};

// Every channel's ring: `count` rings of `capacity` bytes each (the server: 512 rings, channels 0
// to 511, of 1,024,000 bytes = 128 s of audio). The memory is one anonymous mapping reserved for
// the life of the object and committed by the kernel page by page only as a channel's audio
// reaches it; pages the writer has emptied are given back. So a server holds about the unread
// audio, an idle one almost nothing, and no datagram or call allocates.
class TVoiceRings {
  public:
    static constexpr int kChannels = kChannelCount;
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
    size_t marksBytes_ = 0;
    void* marksMap_ = nullptr;
    std::unique_ptr<TVoiceRing[]> rings_;
};

}  // namespace recording
