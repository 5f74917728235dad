// The advisory-lock protocol that lets the WAV writer append to a voice file while the HTTP
// server sends it: neither loses a piece, neither answers 404, every download is a whole WAV.
#pragma once

#include <sys/file.h>

#include <cerrno>

namespace voicefile {

// Protocol (both sides must follow it; it binds nobody else):
//
//  WAV writer, for each append of one piece to a voice file:
//    1. open the file (created on the first append);
//    2. TryLockVoiceFile(fd, VoiceFileLockMode::Exclusive) -- never waits: a file held by a
//       reader (or any other program) is left for this cycle, its audio stays in the channel's
//       ring and the append is tried again at the next cycle;
//    3. write the piece at the end, then patch the RIFF and data sizes in the 44-byte header;
//    4. close the file (closing releases the lock).
//  So between two appends the file is always a complete WAV whose header matches its size.
//
//  HTTP server, for each file it serves:
//    1. open the file read-only;
//    2. LockVoiceFile(fd, VoiceFileLockMode::Shared)      -- blocks only during one append;
//    3. fstat it (size S, last-write time) and read its first bytes (the header) into memory;
//    4. UnlockVoiceFile(fd) at once;
//    5. send the header bytes from step 3, then the bytes from there up to S from the file.
//  Content-Length is S. Appends that come after step 4 only add bytes beyond S and rewrite the
//  header in the file, never the remembered header nor the bytes below S, so the client gets the
//  file exactly as it stood at step 3.
//  Steps 2 and 4 may be left out when the server reads the first bytes before the fstat and
//  the header's two sizes are then those of S (WavSizesMatch): the writer changes nothing below
//  the size its header states but those two fields, and writes them only after the audio they
//  count, so such a header was written for a file of S bytes that stood whole. A file caught in
//  mid-append fails that check and is read again under the lock.
//
// The locks are flock() locks: they belong to the open file description, they are released by
// close, and they work between threads of this process as between processes, because each side
// opens the file itself. Both locks are held for a few milliseconds at most; neither side ever
// holds one while it waits for the network.
//
// Header only, with no dependency: the WAV writer, the HTTP server and the player include it.

enum class VoiceFileLockMode { Shared, Exclusive };

// Takes the lock on an open voice file, waiting while the other side holds a conflicting one.
// Returns false (errno set) only when flock itself fails, e.g. on a file system without locks;
// callers then go on without the lock rather than refusing the file.
inline bool LockVoiceFile(int fd, VoiceFileLockMode mode) {
    const int op = mode == VoiceFileLockMode::Exclusive ? LOCK_EX : LOCK_SH;
    for (;;) {
        if (::flock(fd, op) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// The outcome of a lock attempt that does not wait.
enum class VoiceFileLockTry { Locked, Busy, Unsupported };

// Takes the lock only if nobody holds a conflicting one now (LOCK_NB). Unsupported (errno set):
// flock itself fails, e.g. on a file system without locks; callers then go on without the lock.
inline VoiceFileLockTry TryLockVoiceFile(int fd, VoiceFileLockMode mode) {
    const int op = (mode == VoiceFileLockMode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    for (;;) {
        if (::flock(fd, op) == 0) return VoiceFileLockTry::Locked;
        if (errno == EWOULDBLOCK) return VoiceFileLockTry::Busy;
        if (errno != EINTR) return VoiceFileLockTry::Unsupported;
    }
}

// Releases the lock taken by LockVoiceFile on the same open file. Closing the file does the same.
inline void UnlockVoiceFile(int fd) { ::flock(fd, LOCK_UN); }

}  // namespace voicefile
