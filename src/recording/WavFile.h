// The A-law WAV voice file: the one-piece append step, written through a small file interface so
// that tests can watch the bytes and inject a full disk (the header: voicefile/WavHeader.h).
#pragma once

#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "voicefile/WavHeader.h"

namespace recording {

// Result of one file operation: errno-style code (0 = success) and what failed, e.g.
// "write 20261212/x.wav: No space left on device".
struct IoStatus {
    int err = 0;
    QString what;
    bool Ok() const { return err == 0; }
    static IoStatus Fail(int err, const QString& op, const QString& path);
};

// One voice file opened for an append. Destroying it closes the file, releasing its lock.
class IVoiceFile {
  public:
    virtual ~IVoiceFile() = default;
    // Writes all n bytes at `offset`, or fails (a short write is a failure).
    virtual IoStatus WriteAt(int64_t offset, const uint8_t* data, size_t n) = 0;
    // Cuts the file to `length` bytes (used to undo a failed append).
    virtual IoStatus Truncate(int64_t length) = 0;
    // A file opened with createNew appears under its name only now, complete: fails (EEXIST)
    // when the name was taken meanwhile, and the file is then dropped. No-op for other files.
    virtual IoStatus Publish() = 0;
};

// Opens voice files for the WAV writer. Callable from any thread.
class IVoiceFileSystem {
  public:
    virtual ~IVoiceFileSystem() = default;
    // Opens `path` for writing and holds the append lock until the file is destroyed.
    // createNew: the file must not exist yet (EEXIST otherwise); it is written unnamed and gets
    // its name at Publish, so that no reader ever sees it empty or half written; dropped when
    // destroyed unpublished. Otherwise the file must exist.
    virtual std::unique_ptr<IVoiceFile> Open(const QString& path, bool createNew,
                                             IoStatus& status) = 0;
};

// The real file system: open(2)/pwrite(2), and the exclusive flock of the voice-file lock
// protocol (voicefile/VoiceFileLock.h) held for the whole append. A new file is an O_TMPFILE in
// its folder, linked under its name at Publish (where the file system has no O_TMPFILE, it is
// created under its name at once and removed again when it is not published).
class PosixVoiceFileSystem final : public IVoiceFileSystem {
  public:
    std::unique_ptr<IVoiceFile> Open(const QString& path, bool createNew,
                                     IoStatus& status) override;
};

// Where a recording's file stands between appends.
struct WavFileState {
    bool created = false;   // the file exists and was created by this recording (never append
                            // to a file otherwise)
    int64_t dataBytes = 0;  // audio bytes in the file = the header's data size
};

// Appends one piece (given as up to two spans, in order) to the voice file `path` as one short
// self-contained step: open (create on the recording's first append, header included, published
// complete) and lock, write the audio after the audio already there, patch the RIFF size
// (offset 4) and the data size (offset 40) in one write of the header's bytes 4 to 43, close.
// No fsync: the kernel writes the file back. On success `state` counts the piece; on failure
// the file is left as it was before (best effort), `state` is unchanged and the same piece may be
// retried.
IoStatus AppendWaveDatas(IVoiceFileSystem& fs, const QString& path, WavFileState& state,
                         const uint8_t* first, size_t firstLen, const uint8_t* second = nullptr,
                         size_t secondLen = 0);

// Creates `path` as a WAV of the header alone (no audio): the file of a call that got none.
// Fails (EEXIST) when the name is taken.
IoStatus CreateHeaderOnlyWav(IVoiceFileSystem& fs, const QString& path);

// What RepairWavHeader found.
struct [[nodiscard]] TWavRepair {
    IoStatus status;        // failure to open, read or write the file
    bool repaired = false;  // the header was rewritten
    int64_t dataBytes = 0;  // the audio in the file (= the header's data size afterwards)
};

// A voice file whose header disagrees with its length (the program ended between writing a piece
// and patching the header) is made whole: the header is rewritten for all the audio on disk.
// Holds the voice-file lock while it works. A file shorter than a header, or whose first bytes
// are not an A-law WAV header of this program, is left alone and reported as a failure.
TWavRepair RepairWavHeader(const QString& path);

}  // namespace recording
