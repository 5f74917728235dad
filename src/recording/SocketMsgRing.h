// The receive ring of the recording link: chunks read from the socket wait in 200 slots until a
// worker thread hands each one, in arrival order, to the main thread for processing.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
class ILogSink;
}  // namespace platform

namespace recording {

// Threads: Store, Reset and the processing run on the main thread (the thread that constructs the
// ring); the worker thread only waits for filled slots and posts their indices to the main thread.
// Slot bytes are touched on the main thread only. A slot is never overwritten before it has been
// processed: Store refuses when all 200 slots wait, and the caller keeps the bytes in the socket.
class TSocketMsgRing {
  public:
    static constexpr int kSlots = 200;
    // Processes one slot's bytes (main thread). Exceptions are caught and logged.
    using Processor = std::function<void(QByteArrayView chunk)>;

    // `onSlotFreed` runs on the main thread after each processed slot (the link reads on then).
    TSocketMsgRing(Processor process, std::function<void()> onSlotFreed, platform::ILogSink& log);
    ~TSocketMsgRing();
    TSocketMsgRing(const TSocketMsgRing&) = delete;
    TSocketMsgRing& operator=(const TSocketMsgRing&) = delete;

    // Stores one chunk of 1 to 10,240 bytes; false (nothing stored) when the ring is full or the
    // chunk has another size.
    bool Store(QByteArrayView chunk);
    bool Full() const;
    int Pending() const;
    // Empties the ring (at every link-up): chunks of an earlier connection are never processed.
    void Reset();

  private:
    void Run();
    void ProcessSlot(int idx, uint64_t generation);

    Processor process_;
    std::function<void()> onSlotFreed_;
    platform::ILogSink& log_;
    std::unique_ptr<QObject> context_;  // main-thread receiver of the worker's posted calls
    std::vector<QByteArray> slots_;     // main thread only

    mutable std::mutex mu_;
    std::condition_variable cv_;
    // Guarded by mu_.
    int read_ = 0;
    int write_ = 0;
    int count_ = 0;
    uint64_t generation_ = 0;  // counts resets; a posted call of an older generation is dropped
    bool inFlight_ = false;    // a slot has been posted and not processed yet
    bool stop_ = false;

    std::thread worker_;
};

}  // namespace recording
