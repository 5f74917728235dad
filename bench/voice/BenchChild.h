// The benchmark's child processes: this program started again in another mode, its stdin and
// stdout on pipes, and the lines it prints collected while the driver's event loop runs.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace voicebench {

struct Child {
    pid_t pid = -1;
    FILE* in = nullptr;   // its stdin
    FILE* out = nullptr;  // its stdout
};

inline Child Spawn(const char* self, const char* mode, int channels, const std::string& dir,
                   uint16_t pbxPort = 0) {
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) std::exit(1);
    Child c;
    c.pid = ::fork();
    if (c.pid == 0) {
        ::dup2(toChild[0], 0);
        ::dup2(fromChild[1], 1);
        ::close(toChild[1]);
        ::close(fromChild[0]);
        const std::string ch = std::to_string(channels), port = std::to_string(pbxPort);
        ::execl(self, self, mode, "--channels", ch.c_str(), "--dir", dir.c_str(), "--pbx-port",
                port.c_str(), nullptr);
        std::_Exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    c.in = ::fdopen(toChild[1], "w");
    c.out = ::fdopen(fromChild[0], "r");
    return c;
}

// Collects a child's output lines on a thread of its own, so the event loop keeps running.
class LineReader {
  public:
    explicit LineReader(FILE* in)
        : thread_([this, in] {
              char line[256];
              while (std::fgets(line, sizeof line, in)) {
                  std::lock_guard lk(mutex_);
                  lines_.emplace_back(line);
              }
          }) {}
    ~LineReader() { thread_.join(); }
    // The first line that starts with `prefix`, or "".
    std::string Find(const char* prefix) {
        std::lock_guard lk(mutex_);
        for (const std::string& l : lines_)
            if (l.rfind(prefix, 0) == 0) return l;
        return {};
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::thread thread_;
};

}  // namespace voicebench
