// Opens a file of the document root for sending and takes its snapshot: the size, the write time
// and the first bytes as they stood at open, so that a voice file still being recorded goes out
// whole and consistent.
#pragma once

#include <cstdint>
#include <string>

namespace web {

// An open file to send. Owns the descriptor. Move-only.
class TFileSnapshot {
  public:
    TFileSnapshot() = default;
    ~TFileSnapshot() { Close(); }
    TFileSnapshot(TFileSnapshot&& other) noexcept;
    TFileSnapshot& operator=(TFileSnapshot&& other) noexcept;
    TFileSnapshot(const TFileSnapshot&) = delete;
    TFileSnapshot& operator=(const TFileSnapshot&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    void Close();
    int Fd() const { return fd_; }

    // Size and Head belong together: read under the voice-file lock, or without it when the
    // head's WAV sizes are those of the size (see OpenFileSnapshot).
    std::int64_t Size = 0;       // bytes to send: the size at open
    std::int64_t WriteTime = 0;  // last-write time, Unix seconds
    std::string Head;            // the file's first bytes, 4 KB at most

  private:
    friend int OpenFileSnapshot(int rootFd, const std::string& documentRoot,
                                const std::string& path, TFileSnapshot& out);
    int fd_ = -1;
};

// Opens path, which lies under documentRoot (an absolute folder without its final "/"),
// read-only without leaving documentRoot (OpenBeneath in Files.h: a symbolic link that leads out
// of it gives EXDEV or ELOOP; a path not under it gives EACCES), refuses anything but a regular
// file (a directory or FIFO reads as absent and never blocks), takes the shared voice-file lock
// just long enough to read the size, the write time and the head (voicefile/VoiceFileLock.h), and
// fills out. Returns 0, or the errno value that explains the failure (EISDIR for a directory,
// ENODEV for another non-regular file).
int OpenFileSnapshot(const std::string& documentRoot, const std::string& path, TFileSnapshot& out);
// The same with documentRoot already open (OpenFolderPath in Files.h) as rootFd: the server opens
// its root once for all its requests.
int OpenFileSnapshot(int rootFd, const std::string& documentRoot, const std::string& path,
                     TFileSnapshot& out);

}  // namespace web
