// Serves one client connection from its first byte to its close: reads each request within its
// limits and time-outs, answers it (a file, a redirect, a status page) and keeps the connection
// for the next request when both sides want it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "webserver/AccessPolicy.h"
#include "webserver/CgiBudget.h"
#include "webserver/CgiProcess.h"
#include "webserver/Collector.h"
#include "webserver/HttpDate.h"
#include "webserver/HttpRequest.h"
#include "webserver/MimeTypes.h"
#include "webserver/ServerLogs.h"
#include "webserver/Socket.h"

namespace web {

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

// THTTPServerThread: one client connection, served by the server's connection workers from its
// first byte to its end (Start, Resume), the connection waiting without a worker whenever it
// waits for its client: for the next request of a kept-alive connection, for the rest of a request
// that has begun, for room to send the rest of a large file's answer while the client has not yet
// taken what its socket holds (see SendTimeout), and, after an answer that ends the connection,
// for the client's last bytes (see LingerTime). Owns its socket, which is closed (and so leaves the
// registry) when the connection ends, normally or after an exception; an exception ends this
// connection only and is written to the error log.
class THTTPServerThread final {
  public:
    THTTPServerThread(const HttpServerContext& context, std::unique_ptr<Socket> socket);
    ~THTTPServerThread();
    THTTPServerThread(const THTTPServerThread&) = delete;
    THTTPServerThread& operator=(const THTTPServerThread&) = delete;

    // Serves the connection from its first request and returns true, the socket still open, as
    // soon as it waits for its client with nothing of the client's there (or, while Sending, no
    // room in its socket): then Resume goes on with it once the client's bytes (or its close, or
    // room) come or WaitDeadline passes, or EndIdle ends it.
    // False when the connection has ended (its socket closed). Never throws.
    bool Start() noexcept;
    // Goes on after Start (or any of these) returned true: with what the client sent meanwhile
    // (or the rest of the answer being sent), or, when nothing came, with the end of the wait once
    // WaitDeadline has passed (a kept-alive connection closes, a request that has begun is
    // answered 408, an answer whose client took nothing for the send time-out is cut off).
    // Returns as Start.
    bool Resume() noexcept;
    // A connection refused at the server's caps (never admitted): answers 503 and then closes as
    // after any answer the client may still be sending to, so that it gets its answer and not a
    // reset. Returns as Start.
    bool Refuse() noexcept;
    // While it waits: hands its slot to a newcomer at the server's cap in one step
    // (SocketRegistry::AdmitInPlaceOf), which Evict then follows; false as that.
    bool GiveSlotTo(SocketRegistry& registry, Socket& newcomer);
    // Ends a waiting connection now to free its slot for a newcomer: as if its wait had timed out
    // (closed without an answer, or 408 when its request has begun), and out of the count at once.
    // Never one that is Sending. Returns as Start.
    bool Evict() noexcept;
    // Ends a waiting connection at the server's stop: logged as an empty request (unless its last
    // answer is out; an answer being sent is logged as it is), the socket closed.
    void EndIdle() noexcept;
    // While it waits: the socket, and when the wait ends.
    int Fd() const;
    std::chrono::steady_clock::time_point WaitDeadline() const { return waitDeadline_; }
    std::uint32_t ClientAddress() const;
    // While it waits, for the choice of the connection that gives up its slot to a newcomer:
    // whether its last answer is out and only the close is left (Lingering), whether it is kept
    // alive between two requests (no byte of the next one yet), and since when it has waited for
    // a request (its last answer's end, or its accept).
    bool Lingering() const { return lingering_; }
    // While it waits: whether it waits for room to send the rest of its answer (and so is
    // watched for that instead of its client's bytes). Such a connection is not idle.
    bool Sending() const { return sending_ != nullptr; }
    bool BetweenRequests() const;
    std::chrono::steady_clock::time_point WaitingSince() const {
        return first_ ? started_ : idleSince_;
    }
    // The key its waits are watched under (0: none yet); kept for the connection's life.
    std::uint64_t WaitKey() const { return waitKey_; }
    void SetWaitKey(std::uint64_t key) { waitKey_ = key; }

  private:
    // A request of which part has come: kept while the connection waits for the rest.
    struct PendingRead {
        explicit PendingRead(const HttpLimits& limits) : collector(limits) {}
        THTTPData data;
        TCollector collector;
        bool begun = false;  // ReadRequest has taken it up (pending bytes fed, times set)
        std::chrono::steady_clock::time_point headStart;  // max: no byte yet
    };
    // Serves requests until the connection ends (false) or waits for its client (true).
    // `resumed`: after such a wait.
    bool Serve(bool resumed);
    template <class Step>
    bool Guarded(Step step) noexcept;
    void ReportFailure(std::string_view what);
    // NothingYet: no more of the request is there; the connection waits until WaitDeadline.
    enum class ReadResult { Complete, Closed, TimedOut, Refused, NothingYet };
    ReadResult ReadRequest(PendingRead& read, int& status);
    // How an answer's send ended: all of it out, failed (the connection ends), or the socket is
    // full and the rest waits in sending_ for room.
    enum class SendStep { Sent, Failed, Waits };
    // An answer whose socket was full: what it has sent and the request it answers, kept while
    // the connection waits for room to send the rest.
    struct PendingSend {
        std::unique_ptr<PendingRead> request;  // its data holds the file
        ReadResult result = ReadResult::Complete;
        ServerLogs::RequestLines logLines;
        std::string head;  // the response head
        std::size_t headSent = 0;
        std::size_t fileHeadSent = 0;  // of the file's head bytes (TFileSnapshot::Head)
        off_t offset = 0;              // the file's next byte to send
        // Its socket does not block while it lasts, and blocks again at its end.
        std::optional<NonBlockingScope> nonBlocking;
        // When the client will have taken nothing for the send time-out.
        std::chrono::steady_clock::time_point stalled;
    };
    // After an answer went out (`sent`) or failed, its request's log lines are written and the
    // connection is kept for the next request (Next), or ends: after the lingering close, for
    // which it waits (Waits), or now (Ends).
    enum class Afterwards { Next, Waits, Ends };
    Afterwards AfterAnswer(PendingRead& request, ReadResult result, bool sent,
                           ServerLogs::RequestLines& logLines);
    // Makes the answer to what ReadRequest gave (a request, or the status that refuses it), notes
    // the request's log lines, and sends it (see SendResponse).
    SendStep Answer(THTTPData& data, ReadResult result, int status,
                    ServerLogs::RequestLines& logLines);
    void ApplyResponseData(THTTPData& data, ServerLogs::RequestLines& logLines);
    void ServeStaticFile(const std::string& path, THTTPData& data);
    // Sends the answer; Failed when the connection must end (send failed, cut short, too slow).
    // A page goes out appended to `head`; a small file's first bytes go out with `head` in one
    // call, a large file's in the segments of the bytes that follow them. Only a large file's
    // answer Waits (see ContinueFileSend).
    SendStep SendResponse(THTTPData& data, std::string& head);
    SendStep SendFileBody(THTTPData& data, std::string& head);
    bool SendFileRest(TFileSnapshot& file);
    // Sends what the socket takes now of the large file's answer in sending_: Waits when the
    // socket is full, until WaitDeadline (the send time-out since the client last took bytes, or
    // the response's deadline); Failed once that has passed.
    SendStep ContinueFileSend(TFileSnapshot& file);
    // Sends text within the response's deadline; false when it did not all go out.
    bool SendText(std::string_view text);
    // How long a send may still wait for the client: the send time-out, or less when the
    // response's deadline comes first; zero once the deadline has passed.
    std::chrono::milliseconds SendWaitLeft() const;
    // Before each piece of a response: false once its deadline has passed; otherwise bounds the
    // socket's send wait by what is left of it.
    bool WithinSendDeadline();
    // The lingering close: half-closes the connection, so that the client sees the whole answer
    // and its end, then drops what the client still sends until it closes, LingerBytes have come
    // or LingerTime has passed; true while it waits for more (see Start).
    bool StartLingering();
    bool Linger();

    const HttpServerContext& context_;
    std::unique_ptr<Socket> socket_;
    std::string remoteAddr_;  // dotted client address
    std::string remoteHost_;  // the client's name for the logs, once looked up
    std::string pending_;     // bytes of the next request that came with the previous one
    std::uint64_t waitKey_ = 0;
    bool first_ = true;                     // the first request of the connection is being read
    bool evicted_ = false;                  // its wait ends now (Evict)
    bool lingering_ = false;                // its last answer is out: only the close is left
    std::size_t lingered_ = 0;              // bytes dropped while lingering
    std::unique_ptr<PendingRead> partial_;  // a request of which part has come
    std::chrono::steady_clock::time_point started_;       // the connection's start
    std::chrono::steady_clock::time_point idleSince_;     // the last answer's end
    std::chrono::steady_clock::time_point waitDeadline_;  // while it waits: the wait's end
    char buffer_[8192];                                   // receive buffer
    std::chrono::steady_clock::time_point sendDeadline_;  // of the response being sent
    std::chrono::milliseconds sendWait_{0};               // the socket's send time-out now
    // A large file's answer being sent (see Sending); after socket_, so ended before its close.
    std::unique_ptr<PendingSend> sending_;
};

}  // namespace web
