// Receive ring of the recording link and its worker thread.
#include "recording/SocketMsgRing.h"

#include <exception>

#include "pbx/PbxWire.h"
#include "platform/LogSink.h"
#include "platform/QueuedCall.h"
#include "platform/ThreadGuard.h"

namespace recording {

TSocketMsgRing::TSocketMsgRing(Processor process, std::function<void()> onSlotFreed,
                               platform::ILogSink& log)
    : process_(std::move(process)),
      onSlotFreed_(std::move(onSlotFreed)),
      log_(log),
      context_(std::make_unique<QObject>()),
      slots_(kSlots) {
    // The worker runs from construction until the destructor sets stop_. It never touches slot
    // bytes; it only posts indices.
    worker_ = std::thread(
        [this] { platform::RunThreadGuarded(QStringLiteral("SocketMsgRing"), [this] { Run(); }); });
}

TSocketMsgRing::~TSocketMsgRing() {
    {
        std::lock_guard lk(mu_);
        // stop_ is set under mu_ so that both waits in Run see it, and join() then returns.
        stop_ = true;
    }
    cv_.notify_all();
    worker_.join();
    // Deleting the context drops any call the worker posted and the main thread has not run.
    context_.reset();
}

bool TSocketMsgRing::Store(QByteArrayView chunk) {
    if (chunk.isEmpty() || chunk.size() > pbx::kMaxChunkSize) return false;
    int idx;
    {
        std::lock_guard lk(mu_);
        // Only the index is taken under the lock. Writing the bytes outside it is fine, because
        // count_ is not raised until the bytes are in place, so the worker cannot post this slot
        // early.
        if (count_ == kSlots) return false;
        idx = write_;
    }
    log_.DebugLog(QStringLiteral("Begin----------------------------------------------"));
    QString dump = QStringLiteral(":");
    dump.reserve(static_cast<qsizetype>(chunk.size()) * 4 + 1);
    // Each byte is written in decimal followed by a space: the bytes 0x01 0xFF give ":1 255 ".
    for (char b : chunk) dump += QString::number(static_cast<uint8_t>(b)) + u' ';
    log_.DebugLog(QStringLiteral("Length:[%1] %2").arg(chunk.size()).arg(dump));
    slots_[idx] = chunk.toByteArray();
    {
        std::lock_guard lk(mu_);
        // The index wraps around: a write_ of 199 becomes 0.
        write_ = (write_ + 1) % kSlots;
        ++count_;
    }
    cv_.notify_all();
    log_.DebugLog(QStringLiteral("End----------------------------------------------"));
    return true;
}

bool TSocketMsgRing::Full() const {
    std::lock_guard lk(mu_);
    return count_ == kSlots;
}

int TSocketMsgRing::Pending() const {
    std::lock_guard lk(mu_);
    return count_;
}

void TSocketMsgRing::Reset() {
    {
        std::lock_guard lk(mu_);
        // A slot already posted carries the old generation, so ProcessSlot drops it. Clearing
        // inFlight_ ends the worker's second wait so that new chunks can be posted.
        read_ = write_ = count_ = 0;
        ++generation_;
        inFlight_ = false;
    }
    cv_.notify_all();
}

void TSocketMsgRing::Run() {
    std::unique_lock lk(mu_);
    while (!stop_) {
        // The worker waits until a slot is filled and no other slot is in flight.
        cv_.wait(lk, [this] { return stop_ || (count_ > 0 && !inFlight_); });
        if (stop_) break;
        const int idx = read_;
        const uint64_t gen = generation_;
        inFlight_ = true;
        QObject* context = context_.get();
        lk.unlock();
        // The posted call runs ProcessSlot on the main thread, which owns context; mu_ is released
        // first, so Store and Reset are never blocked by the post.
        platform::PostQueuedCall(context, [this, idx, gen] { ProcessSlot(idx, gen); });
        lk.lock();
        // Like a synchronised call: the next slot is handed over only after this one is done.
        cv_.wait(lk, [this] { return stop_ || !inFlight_; });
    }
}

void TSocketMsgRing::ProcessSlot(int idx, uint64_t generation) {
    {
        std::lock_guard lk(mu_);
        if (generation != generation_) return;  // the ring was reset after this slot was posted
    }
    try {
        // process_ runs without mu_ held, so Store may add chunks meanwhile. read_ advances only
        // after processing ends.
        process_(slots_[idx]);
    } catch (const std::exception& e) {
        log_.DebugLog(QStringLiteral("严重警告!处理异常:Index:%1 %2")
                          .arg(idx)
                          .arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        log_.DebugLog(QStringLiteral("严重警告!处理异常:Index:%1").arg(idx));
    }
    log_.DebugLog(QStringLiteral("Index:%1").arg(idx));
    {
        std::lock_guard lk(mu_);
        // Processing itself may call Reset, so the generation is checked again before read_ and
        // count_ are changed.
        if (generation != generation_) return;  // reset while processing: the ring is empty already
        slots_[idx].clear();
        read_ = (read_ + 1) % kSlots;
        --count_;
        inFlight_ = false;
    }
    cv_.notify_all();
    // This is called outside the lock, since the handler may read on and call Store, which takes
    // mu_.
    if (onSlotFreed_) onSlotFreed_();
}

}  // namespace recording
