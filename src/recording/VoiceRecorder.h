// What the recording-control processing (main thread) asks of the voice path: begin a channel's
// recording into a file, and finish it with every byte of its audio written.
#pragma once

#include <QString>
#include <cstdint>

namespace recording {

struct VoiceFinish {
    int64_t voiceBytes = 0;  // audio bytes in the file (data size of the WAV header)
    bool ok = true;          // false when a write failed and audio could not be kept
    QString error;           // what failed, for the log and the operator
    // The name (without folder) of the file really written: empty when no file was made; another
    // name than the one given at the start when that one was taken at the file's creation.
    QString fileName;
};

// Implemented by the WAV writer. Both calls come from the main thread; the implementation guards
// the state it shares with its own thread.
class IVoiceRecorder {
  public:
    virtual ~IVoiceRecorder() = default;
    // Channel `ch` (0..511) starts recording into `fullPath` (the day folder exists). Audio that
    // arrived on the channel before this call is discarded. `fullPath` must name no file yet:
    // the recorder creates it with its first audio and never appends to a file it did not create
    // (with a name already taken every write fails and FinishRecording reports ok = false).
    // A recording that gets no audio leaves no file.
    //
    // `startArrivalNs` is when the start message reached the machine (the ordering clock of the
    // voice datagrams' arrival times, ArrivalClock.h; 0: unknown): audio that arrived at or after
    // it is kept even when the start is processed late, audio that arrived before it never goes
    // into the file.
    virtual void BeginRecording(int ch, const QString& fullPath, int64_t startArrivalNs) = 0;
    // Channel `ch` stops: every byte still pending in its ring (whole pieces and the partial tail)
    // is written to its file before this returns. Returns the file's audio size (so the duration
    // counts every byte); ok = false with the error when audio could not be written.
    // With `stopArrivalNs` (when the stop message reached the machine; 0: unknown, take every
    // pending byte) only the audio that arrived before it is written; what came later stays for
    // the channel's next call.
    virtual VoiceFinish FinishRecording(int ch, int64_t stopArrivalNs) = 0;
};

}  // namespace recording
