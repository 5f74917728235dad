// Cuts the bytes of an HTTP request (or of a CGI script's output) into head lines and a body,
// within the size limits that keep one client from exhausting the server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace web {

// Bounds on what one request may send. Defaults suit the voice-file clients; tests shrink them.
struct HttpLimits {
    std::size_t MaxLineBytes = 8192;      // one head line without its CR LF (request line: 414)
    std::size_t MaxHeadBytes = 65536;     // the whole head with line ends (400)
    std::size_t MaxHeadLines = 100;       // request line and header lines (400)
    std::int64_t MaxBodyBytes = 1 << 20;  // Content-Length above this: 413
};

// Only CR followed by LF ends a line; a bare LF or CR stays in the line. The empty line ends the
// head; bytes after it are the body; bytes beyond the expected body length are kept as the start
// of the next request on the same connection. One collector per request, owned by one thread.
class TCollector {
  public:
    explicit TCollector(const HttpLimits& limits) : limits_(limits) {}

    // Takes the next received bytes. Returns 0, or the status to answer when the head breaks a
    // limit (414 for the request line, 400 otherwise); the collector is then unusable.
    int Feed(const char* data, std::size_t count);
    // The body is complete once it holds n bytes.
    void SetExpectedLength(std::int64_t n);

    bool HasLines() const { return firstLine_ < lines_.size(); }
    std::string PopFirstLine();
    bool Started() const { return received_ > 0; }  // any byte of this request has arrived
    bool HeaderDone() const { return headerDone_; }
    bool Complete() const {
        return headerDone_ && static_cast<std::int64_t>(body_.size()) >= expected_;
    }
    std::int64_t Expected() const { return expected_; }

    // The first Expected() bytes; call once, when complete.
    std::string TakeBody();
    // Bytes received after the body: the beginning of the next request. Call after TakeBody.
    std::string TakeSurplus();

    bool HeadersParsed = false;  // set by the owner when it has parsed the head

  private:
    int FeedByte(char c);
    // After an LF: a CR before it ends the line (the empty one ends the head); 0 or the status.
    int EndLine();

    HttpLimits limits_;
    std::vector<std::string> lines_;
    std::size_t firstLine_ = 0;  // lines_ before it have been taken
    std::string line_;
    std::size_t lineCount_ = 0;
    std::size_t headBytes_ = 0;
    std::size_t received_ = 0;
    bool headerDone_ = false;
    std::int64_t expected_ = 0;
    std::string body_;
};

}  // namespace web
