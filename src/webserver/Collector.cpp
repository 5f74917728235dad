// Head-line splitting and body collection of HTTP requests, with the request size limits.
#include "webserver/Collector.h"

namespace web {

int TCollector::Feed(const char* data, std::size_t count) {
    received_ += count;
    std::size_t i = 0;
    while (!headerDone_ && i < count) {
        const char c = data[i++];
        ++headBytes_;
        if (headBytes_ > limits_.MaxHeadBytes) return 400;
        // A line too long for the string itself gets room for an ordinary line at once, rather
        // than growing step by step.
        if (line_.size() == line_.capacity() && line_.capacity() < 64) line_.reserve(64);
        line_.push_back(c);
        if (c == '\n' && line_.size() >= 2 && line_[line_.size() - 2] == '\r') {
            if (line_.size() == 2) {
                headerDone_ = true;
                line_.clear();
                break;
            }
            line_.resize(line_.size() - 2);
            if (line_.size() > limits_.MaxLineBytes) return lineCount_ == 0 ? 414 : 400;
            if (++lineCount_ > limits_.MaxHeadLines) return 400;
            lines_.push_back(std::move(line_));
            line_.clear();
            continue;
        }
        // A line over the limit by more than its own CR LF can never become acceptable.
        if (line_.size() > limits_.MaxLineBytes + 2) return lineCount_ == 0 ? 414 : 400;
    }
    if (headerDone_ && i < count) body_.append(data + i, count - i);
    return 0;
}

void TCollector::SetExpectedLength(std::int64_t n) { expected_ = n < 0 ? 0 : n; }

std::string TCollector::PopFirstLine() {
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
}

std::string TCollector::TakeBody() {
    const auto n = static_cast<std::size_t>(expected_);
    std::string body = body_.substr(0, n);
    body_.erase(0, n);
    return body;
}

std::string TCollector::TakeSurplus() { return std::move(body_); }

}  // namespace web
