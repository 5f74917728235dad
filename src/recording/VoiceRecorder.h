// What the recording-control processing (main thread) asks of the voice path: begin a channel's
// recording into a file, and finish it with every byte of its audio written.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

namespace recording {

struct [[nodiscard]] VoiceFinish {
    int64_t voiceBytes = 0;  // audio bytes in the file (data size of the WAV header)
    bool ok = true;          // false when a write failed and audio could not be kept
    QString error;           // what failed, for the log and the operator
    // The name (without folder) of the file really written: another name than the one given at
    // the start when that one was taken at the file's creation; empty only when no file could be
    // made at all (a call without audio gets a file of the header alone).
    QString fileName;
};

// Implemented by the WAV writer. Both calls come from the main thread and return at once: they
// only hand the work to the writer's own thread, which does every file operation.
class IVoiceRecorder {
  public:
    using FinishDone = std::function<void(const VoiceFinish&)>;
    // The name (without folder) under which the call's file was really made.
    using FileRenamed = std::function<void(const QString& fileName)>;
    virtual ~IVoiceRecorder() = default;
    // Channel `ch` (0..511) starts recording into `fullPath` (its folder is made when missing).
    // Audio that arrived on the channel before the start is discarded. `fullPath` should name no
    // file yet: the recorder creates the file itself and never appends to a file it did not
    // create (a name taken meanwhile gets "_1", "_2", ... and the finish reports the real name).
    // When it makes the file under another name, `renamed` (may be empty) is told so at once,
    // on the thread the finish's `done` runs on and before it, so that a call ended by a crash
    // can still be matched with its file.
    //
    // `startArrivalNs` is when the start message reached the machine (the ordering clock of the
    // voice datagrams' arrival times, ArrivalClock.h; 0: unknown, now): audio that arrived at or
    // after it is kept even when the start is processed late, audio that arrived before it never
    // goes into the file, but for a handover: `startEarliestNs` (0: unknown) is the earliest the
    // start can really have come (the link's read horizon before the read that delivered it; the
    // kernel stamps bytes merged with a later segment with that segment's time), and audio that
    // arrived after the channel's last stop and at or after that time goes into the new call
    // instead of being dropped between the two calls.
    virtual void BeginRecording(int ch, const QString& fullPath, int64_t startArrivalNs,
                                int64_t startEarliestNs, FileRenamed renamed) = 0;
    // Channel `ch` stops: every byte of its call still in its ring is written to its file (a
    // failed write is retried at the next cycles), then `done` gets the file's audio size (so the
    // duration counts every byte) and name; ok = false with the error when audio could not be
    // written. `done` runs on the main thread, later (or at once for a recorder without a thread).
    // With `stopArrivalNs` (when the stop message reached the machine; 0: unknown, now) only the
    // audio that arrived before it is written; what came later stays for the channel's next call.
    virtual void FinishRecording(int ch, int64_t stopArrivalNs, FinishDone done) = 0;
};

}  // namespace recording
