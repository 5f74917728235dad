// The HTTP server's four logs: access_log, agent_log, error_log and referer_log.
#include "webserver/ServerLogs.h"

#include <cerrno>

#include "webserver/Text.h"
#include "webserver/Url.h"

namespace web {

std::string EscapeLogField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (char ch : field) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += ByteToHex2(c);
        } else if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else {
            out += ch;
        }
    }
    return out;
}

std::string AccessLogLine(std::string_view host, std::string_view request,
                          std::string_view protocol, std::string_view user, int status,
                          std::int64_t size, std::string_view timestamp) {
    std::string line = EscapeLogField(host);
    line += " - ";
    line += user.empty() ? std::string("-") : EscapeLogField(user);
    line += ' ';
    line += timestamp;
    line += " \"";
    line += EscapeLogField(request);
    if (!protocol.empty()) {
        line += ' ';
        line += EscapeLogField(protocol);
    }
    line += "\" ";
    line += IntToText(status);
    line += ' ';
    line += size == -1 ? std::string("-") : IntToText(size);
    line += "\r\n";
    return line;
}

std::string AgentLogLine(std::string_view userAgent) { return EscapeLogField(userAgent) + "\r\n"; }

std::string RefererLogLine(std::string_view referer, std::string_view path) {
    if (referer.empty()) return {};
    return EscapeLogField(referer) + " -> " + EscapeLogField(path) + "\r\n";
}

std::string ErrorLogLine(std::string_view message, std::string_view timestamp) {
    return std::string(timestamp) + " " + EscapeLogField(message) + "\r\n";
}

ServerLogs::ServerLogs(LocalClock clock) : clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return LocalTimeAt(UnixNow()); };
}

std::vector<std::string> ServerLogs::Open(const std::string& folder) {
    std::vector<std::string> problems;
    for (int i = 0; i < 4; ++i) {
        std::string path = folder;
        if (!path.empty() && path.back() != '/') path += '/';
        path += kFileNames[i];
        std::lock_guard lock(files_[i].mutex);
        if (files_[i].fd) continue;
        files_[i].fd = OpenForAppend(path);
        if (!files_[i].fd) problems.push_back(path + ": " + SystemErrorText(errno));
    }
    return problems;
}

void ServerLogs::Close() {
    for (File& f : files_) {
        std::lock_guard lock(f.mutex);
        f.fd.Reset();
    }
}

void ServerLogs::Append(Index index, const std::string& line) {
    if (line.empty()) return;
    File& f = files_[index];
    std::lock_guard lock(f.mutex);
    if (f.fd) WriteAllToFd(f.fd.Get(), line);  // a failed write loses this line only
}

void ServerLogs::WriteAccessLog(std::string_view host, std::string_view request,
                                std::string_view protocol, std::string_view user, int status,
                                std::int64_t size) {
    Append(kAccess, AccessLogLine(host, request, protocol, user, status, size, LogTimestampNow()));
}

void ServerLogs::WriteAgentLog(std::string_view userAgent) {
    Append(kAgent, AgentLogLine(userAgent));
}

void ServerLogs::WriteRefererLog(std::string_view referer, std::string_view path) {
    Append(kReferer, RefererLogLine(referer, path));
}

void ServerLogs::WriteErrorLog(std::string_view message) {
    Append(kError, ErrorLogLine(message, LogTimestampNow()));
}

std::string ServerLogs::LogTimestampNow() const { return LogTimestamp(clock_()); }

}  // namespace web
