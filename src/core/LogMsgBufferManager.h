// The ring of diagnostic lines waiting for the log writer thread.
#pragma once

#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace core {

// A ring of 1000 slots holding at most 999 pending lines (full when the write index is one behind
// the read index). A line that finds the ring full is dropped.
//
// Producers: any thread (pushes are serialised by a lock). Consumer: one thread only (the log
// writer), which takes a slot with PopIndex, reads it with Line and frees it with Release; a
// producer never writes a slot that has not been released.
class TLogMsgBufferManager {
  public:
    static constexpr int kSlots = 1000;

    // Stores the line unless the ring is full; returns whether it was stored. Any thread.
    bool Push(const QString& line);
    // The slot of the oldest pending line, or -1 when the ring is empty. Consumer only.
    int PopIndex() const;
    // The line in a slot returned by PopIndex. Consumer only.
    const QString& Line(int slot) const { return lines_[size_t(slot)]; }
    // Frees the oldest slot after its line was taken. Consumer only.
    void Release();
    // Empties the ring. Only while no other thread uses it.
    void ResetQueue();
    // Number of pending lines. Any thread (a snapshot).
    int Pending() const;
    // Lines dropped so far because the ring was full. Any thread.
    uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

  private:
    std::mutex pushMutex_;          // serialises the test-store-advance of Push
    std::atomic<int> readIdx_{0};   // written by the consumer only
    std::atomic<int> writeIdx_{0};  // written under pushMutex_ only
    std::atomic<uint64_t> dropped_{0};
    std::array<QString, kSlots> lines_;  // slot i belongs to producers while not pending
};

}  // namespace core
