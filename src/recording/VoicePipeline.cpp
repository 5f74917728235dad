// The voice path's wiring, start and stop.
#include "recording/VoicePipeline.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include "platform/QueuedCall.h"

namespace recording {

TVoicePipeline::TVoicePipeline(const std::atomic<bool>& acceptVoice, platform::ILogSink& log,
                               VoicePipelineConfig config)
    : config_(config),
      rings_(TVoiceRings::kChannels, config.ringBytes),
      writer_(rings_, files_, log, config.writer),
      receiver_(rings_, acceptVoice, log, writer_.RecordingFlags()) {
    // A start or stop is applied once every datagram that arrived before it is in the ring.
    writer_.SetArrivalGate([this](int64_t ns) { receiver_.WaitPushedUpTo(ns); });
    // A finish's result (file name, duration, bytes) goes to this thread's queue: the owner never
    // waits for the writer.
    writer_.SetDelivery(
        [this](std::function<void()> f) { platform::PostQueuedCall(&results_, std::move(f)); });
}

TVoicePipeline::~TVoicePipeline() { Stop(); }

UdpStartResult TVoicePipeline::Start() {
    const UdpStartResult r = receiver_.Start(config_.udp);
    writer_.Start();
    return r;
}

void TVoicePipeline::Stop() {
    receiver_.Stop();
    writer_.Stop();
    DeliverFinished();
}

void TVoicePipeline::DeliverFinished() {
    if (QCoreApplication::instance() && QThread::currentThread() == results_.thread())
        QCoreApplication::sendPostedEvents(&results_, QEvent::MetaCall);
}

}  // namespace recording
