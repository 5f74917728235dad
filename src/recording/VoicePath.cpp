// The voice path's wiring, start and stop.
#include "recording/VoicePath.h"

// The receiver is handed the writer's RecordingFlags(), so it reads the flags of the writer built
// here.
TVoicePath::TVoicePath(const std::atomic<bool>& acceptVoice, ILogSink& log, VoicePathConfig config)
    : config_(config),
      rings_(TVoiceRings::kChannels, config.ringBytes),
      writer_(rings_, files_, log, config.writer),
      receiver_(rings_, acceptVoice, log, writer_.RecordingFlags()) {}

TVoicePath::~TVoicePath() { Stop(); }

// The writer is started whatever the port's result is.
UdpStartResult TVoicePath::Start() {
    const UdpStartResult r = receiver_.Start(config_.udp);
    writer_.Start();
    return r;
}

// The receiver stops first, then the writer.
void TVoicePath::Stop() {
    receiver_.Stop();
    writer_.Stop();
}
