// The request loop of one HTTP connection: read with limits and time-outs, parse, map, respond.
#include "webserver/HttpConnection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <unistd.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <algorithm>
#include <ctime>
#include <variant>

#include "webserver/CgiGateway.h"
#include "webserver/HttpResponse.h"
#include "webserver/RequestMapping.h"
#include "webserver/ServerLogs.h"
#include "webserver/Socket.h"
#include "webserver/Text.h"

namespace web {
namespace {

using Clock = std::chrono::steady_clock;

// A file body goes out with sendfile(), which cannot be told MSG_NOSIGNAL: a client gone
// mid-file would raise SIGPIPE, whose default action ends the whole recording server. A
// connection thread therefore keeps SIGPIPE blocked and discards one left pending by a failed
// send; the signal is thread-directed, so no other thread ever sees it.
void BlockSigPipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void DiscardPendingSigPipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    const timespec zero{0, 0};
    while (sigtimedwait(&set, nullptr, &zero) == SIGPIPE) {
    }
}

}  // namespace

THTTPServerThread::THTTPServerThread(const HttpServerContext& context, std::unique_ptr<Socket> socket)
    : context_(context), socket_(std::move(socket)), remoteAddr_(IPv4ToDotted(socket_->ClientAddress())) {}

THTTPServerThread::~THTTPServerThread() { Join(); }

void THTTPServerThread::ThreadBody() {
    struct CloseAtEnd {
        std::unique_ptr<Socket>& socket;
        ~CloseAtEnd() { socket.reset(); }
    } close{socket_};
    Serve();
}

void THTTPServerThread::OnBodyFailure(std::string_view what) {
    context_.Logs->WriteErrorLog("connection of " + (remoteHost_.empty() ? remoteAddr_ : remoteHost_) +
                                 " failed, reason: " + std::string(what));
}

void THTTPServerThread::Serve() {
    BlockSigPipe();
    if (!socket_->StartHook()) return;
    const auto sendTimeout = context_.SendTimeout.count();
    const timeval tv{static_cast<time_t>(sendTimeout / 1000),
                     static_cast<suseconds_t>((sendTimeout % 1000) * 1000)};
    ::setsockopt(socket_->Fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // Each answer goes out in few large writes; its last piece must not wait for the client's
    // delayed acknowledgement of the one before.
    const int one = 1;
    ::setsockopt(socket_->Fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    remoteHost_ = context_.HostName ? context_.HostName(socket_->ClientAddress()) : remoteAddr_;

    for (bool first = true;; first = false) {
        THTTPData data;
        TCollector collector(context_.Limits);
        int status = 0;
        const ReadResult result = ReadRequest(data, collector, first, status);
        if (result == ReadResult::Closed && !collector.Started()) return;  // a normal end
        if (result == ReadResult::TimedOut && !collector.Started()) return;
        if (result == ReadResult::TimedOut) status = 408;
        if (result == ReadResult::Complete) {
            ApplyResponseData(data);
        } else if (status != 0) {
            data.StatusCode = status;
        }
        std::string statusLine;
        const std::string head = BuildResponseHead(data, statusLine);
        const std::string request = data.Method + " " + data.Path;
        context_.Logs->WriteAccessLog(remoteHost_, request, data.Version, data.UserName,
                                      data.StatusCode, AccessLogSize(data));
        const bool sent = SendResponse(data, head);
        if (!sent || !data.KeepAlive || result != ReadResult::Complete) return;
    }
}

THTTPServerThread::ReadResult THTTPServerThread::ReadRequest(THTTPData& data, TCollector& collector,
                                                             bool firstRequest, int& status) {
    const auto start = Clock::now();
    if (!pending_.empty()) {
        const std::string carried = std::move(pending_);
        pending_.clear();
        status = collector.Feed(carried.data(), carried.size());
        if (status != 0) return ReadResult::Refused;
    }
    for (;;) {
        if (collector.HeaderDone() && !collector.HeadersParsed) {
            status = ParseRequestHead(collector, context_.Limits, data);
            if (status != 0) return ReadResult::Refused;
        }
        if (collector.HeadersParsed && collector.Complete()) break;

        // Before the first byte of a later request the shorter idle time-out applies.
        const auto limit = collector.Started() || firstRequest ? context_.ReadTimeout : context_.IdleTimeout;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + limit - Clock::now());
        if (left.count() <= 0) return ReadResult::TimedOut;
        pollfd pfd{socket_->Fd(), POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return ReadResult::TimedOut;
        const std::size_t n = socket_->Read(buffer_, sizeof buffer_);
        if (n == 0) return ReadResult::Closed;
        status = collector.Feed(buffer_, n);
        if (status != 0) return ReadResult::Refused;
    }
    data.RequestEntity.Body = collector.TakeBody();
    data.RequestEntity.ContentLengthValue = collector.Expected();
    data.RequestEntity.Set(TEntityHeader::ContentLength, IntToText(collector.Expected()));
    pending_ = collector.TakeSurplus();
    status = PrepareRequest(data);
    return status == 0 ? ReadResult::Complete : ReadResult::Refused;
}

void THTTPServerThread::ApplyResponseData(THTTPData& data) {
    context_.Logs->WriteRefererLog(data.RequestHeader.Get(TRequestHeader::Referer), data.Path);
    context_.Logs->WriteAgentLog(data.RequestHeader.Get(TRequestHeader::UserAgent));
    if (!context_.Access->MayFetch(socket_->ClientAddress(), data.Path)) {
        data.StatusCode = 403;
        return;
    }
    const MappingResult result = MapRequestPath(context_.DocumentRoot, data.Path);
    if (const auto* file = std::get_if<MapServeFile>(&result)) {
        ServeStaticFile(file->FullPath, data);
    } else if (const auto* redirect = std::get_if<MapRedirect>(&result)) {
        data.ResponseHeader.Set(TResponseHeader::Location, redirect->Location);
        data.StatusCode = 302;
    } else if (std::holds_alternative<MapCgiScript>(result)) {
        AnswerCgiRequest({context_.DocumentRoot, remoteHost_, remoteAddr_, context_.ServerPort}, context_.Cgi,
                         socket_->Fd(), data,
                         [this](const std::string& path, THTTPData& d) { ServeStaticFile(path, d); });
    } else {
        const auto& refusal = std::get<MapStatus>(result);
        data.StatusCode = refusal.Code;
        data.ErrorText = refusal.ErrorText;
    }
}

void THTTPServerThread::ServeStaticFile(const std::string& path, THTTPData& data) {
    if (const int refusal = CheckStaticPath(context_.DocumentRoot, path); refusal != 0) {
        data.StatusCode = refusal;
        return;
    }
    if (const int error = OpenFileSnapshot(context_.DocumentRoot, path, data.File); error != 0) {
        context_.Logs->WriteErrorLog("access to " + path + " failed for " + remoteHost_ +
                                     ", reason: " + SystemErrorText(error));
        data.StatusCode = 404;
        return;
    }
    std::string extension = FileExtOf(path);
    if (!extension.empty()) extension.erase(0, 1);
    TEntityHeader& entity = data.ResponseEntity;
    entity.Set(TEntityHeader::ContentType, std::string(context_.ContentTypes.Lookup(LowerAscii(extension))));
    entity.ContentLengthValue = data.File.Size;
    entity.Set(TEntityHeader::LastModified, FormatHttpDate(data.File.WriteTime));
    data.ResponseGeneral.Set(TGeneralHeader::Date, FormatHttpDate(context_.Now ? context_.Now() : UnixNow()));
    data.SendFile = true;
    data.ErrorPage = false;
    data.StatusCode = 200;
}

bool THTTPServerThread::SendResponse(THTTPData& data, const std::string& head) {
    if (data.Method == "HEAD") {
        data.File.Close();
        return socket_->WriteText(head) == head.size();
    }
    if (data.SendFile) {
        const bool whole = SendFileBody(data, head);
        data.File.Close();
        return whole;
    }
    const std::string all = head + data.ResponseEntity.Body;
    return socket_->WriteText(all) == all.size();
}

// Sends the response head and exactly the snapshot: the head bytes read under the lock (in the
// same write as the response head), then the file from there up to the size at open, straight
// from the file. Bytes appended since the open are not sent; a file that shrank ends the
// connection after a short body, which the client sees as a cut transfer.
bool THTTPServerThread::SendFileBody(THTTPData& data, const std::string& head) {
    TFileSnapshot& file = data.File;
    const std::string first = head + file.Head;
    return socket_->WriteText(first) == first.size() && SendFileRest(file);
}

bool THTTPServerThread::SendFileRest(TFileSnapshot& file) {
    constexpr std::int64_t kPiece = 1 << 16;  // one sendfile call; the reaper sees each piece
    off_t offset = static_cast<off_t>(file.Head.size());
    while (offset < file.Size) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(file.Size - offset, kPiece));
        const ssize_t n = ::sendfile(socket_->Fd(), file.Fd(), &offset, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {  // the client left, stalled past SO_SNDTIMEO, or the file shrank
            if (n < 0 && errno == EPIPE) DiscardPendingSigPipe();
            return false;
        }
        socket_->MarkActive();
    }
    return true;
}

}  // namespace web
