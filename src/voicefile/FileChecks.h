// The file check shared by the HTTP server and the record list: does a voice file exist.
#pragma once

#include <string>

namespace voicefile {

// Contract: true only when `path` names a regular file that this process can open for reading
// right now. A directory, a device, a FIFO or a missing/unreadable file reads as absent. Opens and
// closes at once (close-on-exec, never blocks on a FIFO); safe from any thread.
bool FileExistsShared(const std::string& path);

}  // namespace voicefile
