// Serves one client connection from its first byte to its close: reads each request within its
// limits and time-outs, answers it (a file, a redirect, a status page) and keeps the connection
// for the next request when both sides want it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "webserver/AccessPolicy.h"
#include "webserver/CgiBudget.h"
#include "webserver/CgiProcess.h"
#include "webserver/Collector.h"
#include "webserver/HttpDate.h"
#include "webserver/HttpRequest.h"
#include "webserver/MimeTypes.h"

namespace web {

class ServerLogs;
class Socket;

// What every connection of one server shares. Complete before the first connection starts and
// only read afterwards (the logs lock themselves), so connection threads use it without a lock.
struct HttpServerContext {
    std::string DocumentRoot;  // absolute, without its final "/"
    TContentTypes ContentTypes;
    HttpLimits Limits;
    // A request that has begun (or the first one of a connection) must arrive whole within
    // ReadTimeout, else 408 (or a silent close when not one byte came).
    std::chrono::milliseconds ReadTimeout{30000};
    // Its head must be complete within HeadTimeout, counted from the connection's start for the
    // first request and from its first byte for a later one; else likewise 408 or a silent close.
    std::chrono::milliseconds HeadTimeout{10000};
    // A kept-alive connection waits this long for the next request, then closes silently.
    std::chrono::milliseconds IdleTimeout{15000};
    // A client that takes no byte of a response for SendTimeout is cut off, and so is one that
    // takes longer than SendTimeout plus the response's size at MinSendRate bytes per second,
    // however often it takes a little: a slow reader cannot hold its thread for long.
    std::chrono::milliseconds SendTimeout{60000};
    std::int64_t MinSendRate = 8192;
    // Before a connection that ends with the client's bytes still unread (an error answer, a
    // refused head, a pipelined request after a closing answer) is closed, what the client still
    // sends is read and dropped, up to LingerBytes for at most LingerTime, so that the answer
    // reaches it instead of a connection reset.
    std::chrono::milliseconds LingerTime{2000};
    std::size_t LingerBytes = 4u << 20;
    ServerLogs* Logs = nullptr;                          // never null while serving
    const IHttpAccessPolicy* Access = nullptr;           // never null while serving
    std::function<UnixSeconds()> Now;                    // the Date header's clock
    std::function<std::string(std::uint32_t)> HostName;  // the client's name for the logs
    std::uint16_t ServerPort = 0;  // the port listened on (the CGI variable SERVER_PORT)
    int RootFd = -1;               // DocumentRoot opened once (OpenFolderPath); -1: by its path
    CgiLimits Cgi;
    CgiOutputBudget* CgiBudget = nullptr;  // shared by every connection; null: no common bound
    // What an accepted socket already has from its listener (the system copies the listener's
    // options): no delay for small sends, and this send time-out (0: none known).
    bool AcceptedNoDelay = false;
    std::chrono::milliseconds AcceptedSendWait{0};
};

// THTTPServerThread: one client connection, served on the calling thread (one of the server's
// connection workers) from Run to its end. Owns its socket, which is closed (and so leaves the
// registry) when Run returns, normally or after an exception; an exception ends this connection
// only and is written to the error log.
class THTTPServerThread final {
  public:
    THTTPServerThread(const HttpServerContext& context, std::unique_ptr<Socket> socket);
    ~THTTPServerThread();
    THTTPServerThread(const THTTPServerThread&) = delete;
    THTTPServerThread& operator=(const THTTPServerThread&) = delete;

    // Serves the connection until it ends, then closes the socket. Never throws.
    void Run() noexcept;

  private:
    void Serve();
    void ReportFailure(std::string_view what);
    enum class ReadResult { Complete, Closed, TimedOut, Refused };
    ReadResult ReadRequest(THTTPData& data, TCollector& collector, bool firstRequest, int& status);
    void ApplyResponseData(THTTPData& data);
    void ServeStaticFile(const std::string& path, THTTPData& data);
    // Sends the answer; false when the connection must end (send failed, cut short, too slow).
    bool SendResponse(THTTPData& data, const std::string& head);
    bool SendFileBody(THTTPData& data, const std::string& head);
    bool SendFileRest(TFileSnapshot& file);
    // Sends text within the response's deadline; false when it did not all go out.
    bool SendText(std::string_view text);
    // Before each piece of a response: false once its deadline has passed; otherwise bounds the
    // socket's send wait by what is left of it.
    bool WithinSendDeadline();
    void LingeringClose();

    const HttpServerContext& context_;
    std::unique_ptr<Socket> socket_;
    std::string remoteAddr_;  // dotted client address
    std::string remoteHost_;  // the client's name for the logs, once looked up
    std::string pending_;     // bytes of the next request that came with the previous one
    char buffer_[8192];       // receive buffer
    std::chrono::steady_clock::time_point sendDeadline_;  // of the response being sent
    std::chrono::milliseconds sendWait_{0};               // the socket's send time-out now
};

}  // namespace web
