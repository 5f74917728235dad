// Head-line splitting and body collection of HTTP requests, with the request size limits.
#include "webserver/Collector.h"

#include <cstring>

namespace web {

int TCollector::Feed(const char* data, std::size_t count) {
    received_ += count;
    std::size_t i = 0;
    while (!headerDone_ && i < count) {
        // The bytes up to and including the next LF, or all that came.
        const char* from = data + i;
        const auto* lf = static_cast<const char*>(std::memchr(from, '\n', count - i));
        const std::size_t n = lf ? static_cast<std::size_t>(lf - from) + 1 : count - i;
        i += n;
        if (headBytes_ + n > limits_.MaxHeadBytes || line_.size() + n > limits_.MaxLineBytes + 2) {
            // A limit breaks within them: byte by byte, so that the first byte to break one
            // decides the answer, however the bytes came.
            for (std::size_t k = 0; k < n; ++k) {
                if (const int status = FeedByte(from[k]); status != 0) return status;
            }
            continue;
        }
        headBytes_ += n;
        // Room for an ordinary line at once, rather than growing step by step.
        if (line_.capacity() < 64 && line_.size() + n > line_.capacity()) line_.reserve(64);
        line_.append(from, n);
        if (lf) {
            if (const int status = EndLine(); status != 0) return status;
        }
    }
    if (headerDone_ && i < count) body_.append(data + i, count - i);
    return 0;
}

int TCollector::FeedByte(char c) {
    if (++headBytes_ > limits_.MaxHeadBytes) return 400;
    line_.push_back(c);
    if (c == '\n') {
        if (const int status = EndLine(); status != 0) return status;
    }
    // A line over the limit by more than its own CR LF can never become acceptable.
    if (line_.size() > limits_.MaxLineBytes + 2) return lineCount_ == 0 ? 414 : 400;
    return 0;
}

int TCollector::EndLine() {
    if (line_.size() < 2 || line_[line_.size() - 2] != '\r') return 0;  // a bare LF stays
    if (line_.size() == 2) {
        headerDone_ = true;
        line_.clear();
        return 0;
    }
    line_.resize(line_.size() - 2);
    if (line_.size() > limits_.MaxLineBytes) return lineCount_ == 0 ? 414 : 400;
    if (++lineCount_ > limits_.MaxHeadLines) return 400;
    if (lines_.empty()) lines_.reserve(8);
    lines_.push_back(std::move(line_));
    line_.clear();
    return 0;
}

void TCollector::SetExpectedLength(std::int64_t n) { expected_ = n < 0 ? 0 : n; }

std::string TCollector::PopFirstLine() { return std::move(lines_[firstLine_++]); }

std::string TCollector::TakeBody() {
    const auto n = static_cast<std::size_t>(expected_);
    std::string body = body_.substr(0, n);
    body_.erase(0, n);
    return body;
}

std::string TCollector::TakeSurplus() { return std::move(body_); }

}  // namespace web
