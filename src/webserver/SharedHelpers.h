// File-exists check and ASCII case folding, shared by the HTTP server and the rest of the program.
#pragma once

#include <string>
#include <string_view>

namespace web {

// Contract: true only when `path` names a regular file that this process can open for reading
// right now. A directory, a device, a FIFO or a missing/unreadable file reads as absent. Opens and
// closes at once (close-on-exec, never blocks on a FIFO); safe from any thread.
bool FileExistsShared(const std::string& path);

// Contract: copies in which only the ASCII letters change case (A-Z <-> a-z); every other byte,
// including bytes of double-byte characters, is copied unchanged. No locale is consulted.
std::string LowerAscii(std::string_view text);
std::string UpperAscii(std::string_view text);

}  // namespace web
