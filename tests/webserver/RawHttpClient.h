// A raw-socket HTTP client and a temporary voice-file tree for the HTTP server's tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace webtest {

// One TCP connection to 127.0.0.1:port. Every wait has a generous deadline, so a server fault
// fails the test instead of hanging it.
class RawHttpClient {
  public:
    // source: the client's own loopback address (e.g. "127.0.0.2" for a second peer);
    // receiveBuffer: a small receive buffer for a client that reads slowly (0: the default).
    explicit RawHttpClient(std::uint16_t port, const char* source = nullptr,
                           int receiveBuffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (source != nullptr) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, source, &local.sin_addr);
            ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawHttpClient() { Close(); }
    RawHttpClient(const RawHttpClient&) = delete;
    RawHttpClient& operator=(const RawHttpClient&) = delete;

    bool Connected() const { return connected_; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool Send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Reads more bytes into the buffer; false on end of stream, error or deadline.
    bool Fill(std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        pollfd pfd{fd_, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(deadline.count())) <= 0) return false;
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    // True when the server closes the connection (no further byte) within the deadline.
    bool ClosedByServer(std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < end) {
            pollfd pfd{fd_, POLLIN, 0};
            if (::poll(&pfd, 1, 50) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return true;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
        return false;
    }

    struct Response {
        bool complete = false;
        std::string statusLine;
        std::map<std::string, std::string> headers;  // names as sent
        std::string head;
        std::string body;
    };
    // Reads one response: the head, then Content-Length bytes of body unless headOnly.
    Response ReadResponse(bool headOnly = false) {
        Response r;
        std::size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (!Fill()) return r;
        }
        r.head = buffer_.substr(0, end + 4);
        buffer_.erase(0, end + 4);
        std::istringstream lines(r.head);
        std::string line;
        std::getline(lines, line);
        r.statusLine = line.substr(0, line.size() - 1);
        while (std::getline(lines, line) && line.size() > 1) {
            const std::size_t colon = line.find(':');
            r.headers[line.substr(0, colon)] = line.substr(colon + 2, line.size() - colon - 3);
        }
        std::size_t length = 0;
        if (!headOnly && r.headers.count("Content-Length"))
            length = std::stoul(r.headers["Content-Length"]);
        while (buffer_.size() < length) {
            if (!Fill()) return r;
        }
        r.body = buffer_.substr(0, length);
        buffer_.erase(0, length);
        r.complete = true;
        return r;
    }
    const std::string& Buffered() const { return buffer_; }
    int Fd() const { return fd_; }

  private:
    int fd_ = -1;
    bool connected_ = false;
    std::string buffer_;
};

// Sends one request on a fresh connection and reads the answer.
inline RawHttpClient::Response Fetch(std::uint16_t port, const std::string& request,
                                     bool headOnly = false) {
    RawHttpClient client(port);
    client.Send(request);
    return client.ReadResponse(headOnly);
}

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace webtest
