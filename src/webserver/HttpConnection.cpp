// The request loop of one HTTP connection: read with limits and time-outs, parse, map, respond.
#include "webserver/HttpConnection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

thread_local bool sigPipeBlocked = false;

void DiscardPendingSigPipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    const timespec zero{0, 0};
    while (sigtimedwait(&set, nullptr, &zero) == SIGPIPE) {
    }
}

}  // namespace

THTTPServerThread::THTTPServerThread(const HttpServerContext& context,
                                     std::unique_ptr<Socket> socket)
    : context_(context),
      socket_(std::move(socket)),
      remoteAddr_(IPv4ToDotted(socket_->ClientAddress())) {}

THTTPServerThread::~THTTPServerThread() = default;

bool THTTPServerThread::Start() noexcept {
    return Guarded([this] { return Serve(false); });
}

bool THTTPServerThread::Resume() noexcept {
    return Guarded([this] { return Serve(true); });
}

bool THTTPServerThread::GiveSlotTo(SocketRegistry& registry, Socket& newcomer) {
    return registry.AdmitInPlaceOf(newcomer, *socket_);
}

bool THTTPServerThread::Evict() noexcept {
    evicted_ = true;
    socket_->LeaveRegistry();  // (left already when its slot went to a newcomer)
    return Guarded([this] { return Serve(true); });
}

bool THTTPServerThread::Refuse() noexcept {
    return Guarded([this] {
        THTTPData data;
        data.StatusCode = 503;
        std::string statusLine;
        std::string head = BuildResponseHead(data, statusLine);
        head += data.ResponseEntity.Body;
        context_.Logs->WriteAccessLog(remoteAddr_, " ", "", "", 503, -1);
        if (socket_->WriteText(head) != head.size()) return false;
        return StartLingering();
    });
}

template <class Step>
bool THTTPServerThread::Guarded(Step step) noexcept {
    bool waiting = false;
    try {
        try {
            waiting = step();
        } catch (const std::exception& e) {
            ReportFailure(e.what());
        } catch (...) {
            ReportFailure("unknown exception");
        }
    } catch (...) {  // no memory even for the report: the connection ends all the same
    }
    if (!waiting) {
        sending_.reset();
        socket_.reset();
    }
    return waiting;
}

void THTTPServerThread::EndIdle() noexcept {
    try {
        if (sending_) {
            context_.Logs->WriteRequestLines(sending_->logLines);
        } else if (!lingering_) {
            context_.Logs->WriteAccessLog(remoteHost_, " ", "", "", 400, -1);
        }
    } catch (...) {
    }
    sending_.reset();
    socket_.reset();
}

int THTTPServerThread::Fd() const { return socket_->Fd(); }

std::uint32_t THTTPServerThread::ClientAddress() const { return socket_->ClientAddress(); }

bool THTTPServerThread::BetweenRequests() const {
    return !first_ && !(partial_ && partial_->collector.Started());
}

void THTTPServerThread::ReportFailure(std::string_view what) {
    context_.Logs->WriteErrorLog("connection of " +
                                 (remoteHost_.empty() ? remoteAddr_ : remoteHost_) +
                                 " failed, reason: " + std::string(what));
}

bool THTTPServerThread::Serve(bool resumed) {
    if (!sigPipeBlocked) {  // for the worker's whole life: it only ever serves connections
        BlockSigPipe();
        sigPipeBlocked = true;
    }
    if (!resumed) {
        started_ = socket_->Made();
        if (!socket_->StartHook()) return false;
        // Each answer goes out in few large writes; its last piece must not wait for the
        // client's delayed acknowledgement of the one before.
        if (!context_.AcceptedNoDelay) {
            const int one = 1;
            ::setsockopt(socket_->Fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        sendWait_ = context_.AcceptedSendWait;
        remoteHost_ = context_.HostName ? context_.HostName(socket_->ClientAddress()) : remoteAddr_;
    }
    if (lingering_) return Linger();
    if (sending_) {  // room for more of the answer, or the end of its wait
        const SendStep step = ContinueFileSend(sending_->request->data.File);
        if (step == SendStep::Waits) return true;
        const std::unique_ptr<PendingSend> answer = std::move(sending_);
        answer->nonBlocking.reset();
        const Afterwards next =
            AfterAnswer(*answer->request, answer->result, step == SendStep::Sent, answer->logLines);
        if (next != Afterwards::Next) return next == Afterwards::Waits;
        resumed = false;  // on with the next request
    }

    for (;; resumed = false) {
        if (!first_ && !resumed) {
            idleSince_ = Clock::now();
            // Nothing of the next request yet: the connection waits without a worker.
            if (pending_.empty()) {
                waitDeadline_ = idleSince_ + context_.IdleTimeout;
                return true;
            }
        }
        std::unique_ptr<PendingRead> read = std::move(partial_);
        if (!read) read = std::make_unique<PendingRead>(context_.Limits);
        int status = 0;
        const ReadResult result = ReadRequest(*read, status);
        if (result == ReadResult::NothingYet) {  // waits for the rest, keeping what came
            partial_ = std::move(read);
            return true;
        }
        THTTPData& data = read->data;
        if ((result == ReadResult::Closed || result == ReadResult::TimedOut) &&
            !read->collector.Started()) {
            // No request at all (also the normal end of a kept-alive connection): logged as an
            // empty request with 400; the page would reach nobody.
            context_.Logs->WriteAccessLog(remoteHost_, " ", "", "", 400, -1);
            return false;
        }
        if (result == ReadResult::TimedOut) status = 408;
        // The request's log lines are what they would be if written as the request goes, but
        // are written once the answer is out: the client does not wait for them.
        ServerLogs::RequestLines logLines;
        SendStep step = SendStep::Failed;
        try {
            step = Answer(data, result, status, logLines);
        } catch (...) {
            // A request that fails on the way (which ends the connection) leaves the lines noted
            // until then, as it did when they were written as the request went.
            context_.Logs->WriteRequestLines(logLines);
            throw;
        }
        if (step == SendStep::Waits) {  // for room to send the rest, without this worker
            sending_->request = std::move(read);
            sending_->result = result;
            sending_->logLines = std::move(logLines);
            return true;
        }
        sending_.reset();
        const Afterwards next = AfterAnswer(*read, result, step == SendStep::Sent, logLines);
        if (next != Afterwards::Next) return next == Afterwards::Waits;
    }
}

THTTPServerThread::Afterwards THTTPServerThread::AfterAnswer(PendingRead& request,
                                                             ReadResult result, bool sent,
                                                             ServerLogs::RequestLines& logLines) {
    const bool kept = sent && request.data.KeepAlive && result == ReadResult::Complete;
    // The client may still be sending (a refused head, a body not read, a pipelined request).
    const bool linger =
        !kept && sent &&
        (result == ReadResult::Refused || result == ReadResult::TimedOut || !pending_.empty() ||
         (result == ReadResult::Complete && socket_->HasUnreadBytes()));
    // Nothing is left but the close: the slot is free from now on, as the client, which has its
    // answer, may already be connecting again.
    if (!kept && !linger) socket_->LeaveRegistry();
    context_.Logs->WriteRequestLines(logLines);
    if (kept) {
        first_ = false;
        return Afterwards::Next;
    }
    return linger && StartLingering() ? Afterwards::Waits : Afterwards::Ends;
}

THTTPServerThread::SendStep THTTPServerThread::Answer(THTTPData& data, ReadResult result,
                                                      int status,
                                                      ServerLogs::RequestLines& logLines) {
    if (result == ReadResult::Complete) {
        ApplyResponseData(data, logLines);
    } else if (status != 0) {
        data.StatusCode = status;
    }
    std::string statusLine;
    std::string head = BuildResponseHead(data, statusLine);
    context_.Logs->NoteAccess(logLines, remoteHost_, data.Method + " " + data.Path, data.Version,
                              data.UserName, data.StatusCode, AccessLogSize(data));
    return SendResponse(data, head);
}

THTTPServerThread::ReadResult THTTPServerThread::ReadRequest(PendingRead& read, int& status) {
    TCollector& collector = read.collector;
    THTTPData& data = read.data;
    const bool firstRequest = first_;
    // A later request's times count from the end of the answer before.
    const auto start = firstRequest ? started_ : idleSince_;
    constexpr auto kNoByte = Clock::time_point::max();
    if (!read.begun) {
        read.begun = true;
        if (!pending_.empty()) {
            const std::string carried = std::move(pending_);
            pending_.clear();
            status = collector.Feed(carried.data(), carried.size());
            if (status != 0) return ReadResult::Refused;
        }
        // The head's time counts from the connection's start, or from the first byte of a later
        // request.
        read.headStart = firstRequest || collector.Started() ? start : kNoByte;
    }
    for (;;) {
        if (collector.HeaderDone() && !collector.HeadersParsed) {
            status = ParseRequestHead(collector, context_.Limits, data);
            if (status != 0) return ReadResult::Refused;
        }
        if (collector.HeadersParsed && collector.Complete()) break;

        // Before the first byte of a later request the shorter idle time-out applies.
        auto deadline = start + (collector.Started() || firstRequest ? context_.ReadTimeout
                                                                     : context_.IdleTimeout);
        if (!collector.HeaderDone() && read.headStart != kNoByte) {
            deadline = std::min(deadline, read.headStart + context_.HeadTimeout);
        }
        const auto now = Clock::now();
        if (deadline <= now || evicted_) return ReadResult::TimedOut;
        // Only what has arrived: for more, the connection waits without this worker.
        const std::ptrdiff_t got = socket_->ReadIfArrived(buffer_, sizeof buffer_);
        if (got < 0) {
            waitDeadline_ = deadline;
            return ReadResult::NothingYet;
        }
        const auto n = static_cast<std::size_t>(got);
        if (n == 0) return ReadResult::Closed;
        if (read.headStart == kNoByte) read.headStart = now;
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

bool THTTPServerThread::StartLingering() {
    ::shutdown(socket_->Fd(), SHUT_WR);
    lingering_ = true;
    lingered_ = 0;
    waitDeadline_ = Clock::now() + context_.LingerTime;
    return Linger();
}

bool THTTPServerThread::Linger() {
    while (lingered_ < context_.LingerBytes && Clock::now() < waitDeadline_) {
        const std::ptrdiff_t n = socket_->ReadIfArrived(buffer_, sizeof buffer_);
        if (n < 0) return true;  // waits for more, or for the client's close
        if (n == 0) return false;
        lingered_ += static_cast<std::size_t>(n);
    }
    return false;
}

void THTTPServerThread::ApplyResponseData(THTTPData& data, ServerLogs::RequestLines& logLines) {
    ServerLogs::NoteRefererAndAgent(logLines, data.RequestHeader.Get(TRequestHeader::Referer),
                                    data.Path, data.RequestHeader.Get(TRequestHeader::UserAgent));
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
    } else if (const auto* cgi = std::get_if<MapCgiScript>(&result)) {
        CgiConnectionFacts facts{
            context_.DocumentRoot,
            remoteHost_,
            remoteAddr_,
            context_.ServerPort,
            [logs = context_.Logs](const std::string& line) { logs->WriteErrorLog(line); },
            context_.CgiBudget};
        AnswerCgiRequest(
            facts, context_.Cgi, socket_->Fd(), data,
            [this](const std::string& path, THTTPData& d) { ServeStaticFile(path, d); },
            cgi->IndexScript);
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
    const int error =
        context_.RootFd >= 0
            ? OpenFileSnapshot(context_.RootFd, context_.DocumentRoot, path, data.File)
            : OpenFileSnapshot(context_.DocumentRoot, path, data.File);
    if (error != 0) {
        // A symbolic link out of the root is refused by the open itself (EXDEV).
        const std::string reason = error == EXDEV ? std::string("the path leads outside the root")
                                                  : SystemErrorText(error);
        context_.Logs->WriteErrorLog("access to " + path + " failed for " + remoteHost_ +
                                     ", reason: " + reason);
        data.StatusCode = 404;
        return;
    }
    std::string extension = FileExtOf(path);
    if (!extension.empty()) extension.erase(0, 1);
    TEntityHeader& entity = data.ResponseEntity;
    entity.Set(TEntityHeader::ContentType,
               std::string(context_.ContentTypes.Lookup(LowerAscii(extension))));
    entity.ContentLengthValue = data.File.Size;
    entity.Set(TEntityHeader::LastModified, FormatHttpDate(data.File.WriteTime));
    data.ResponseGeneral.Set(TGeneralHeader::Date,
                             FormatHttpDate(context_.Now ? context_.Now() : UnixNow()));
    data.SendFile = true;
    data.ErrorPage = false;
    data.StatusCode = 200;
}

THTTPServerThread::SendStep THTTPServerThread::SendResponse(THTTPData& data, std::string& head) {
    std::int64_t bytes = static_cast<std::int64_t>(head.size());
    if (data.Method != "HEAD")
        bytes += data.SendFile ? data.File.Size
                               : static_cast<std::int64_t>(data.ResponseEntity.Body.size());
    const auto allowance =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
            static_cast<double>(bytes) /
            static_cast<double>(std::max<std::int64_t>(context_.MinSendRate, 1))));
    sendDeadline_ = Clock::now() + context_.SendTimeout + allowance;
    // A file sent is closed with the request's record, after the slot may have been given up.
    if (data.SendFile && data.Method != "HEAD") return SendFileBody(data, head);
    if (data.Method != "HEAD") head += data.ResponseEntity.Body;
    return SendText(head) ? SendStep::Sent : SendStep::Failed;
}

std::chrono::milliseconds THTTPServerThread::SendWaitLeft() const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(sendDeadline_ - Clock::now());
    if (left.count() <= 0) return std::chrono::milliseconds(0);
    return std::min(left, context_.SendTimeout);
}

bool THTTPServerThread::WithinSendDeadline() {
    const auto wait = SendWaitLeft();
    if (wait.count() <= 0) return false;
    // Changed only when it has to be: at the first response, and close to a deadline.
    if (wait != sendWait_) {
        SetSendTimeout(socket_->Fd(), wait);
        sendWait_ = wait;
    }
    return true;
}

bool THTTPServerThread::SendText(std::string_view text) {
    constexpr std::size_t kPiece = 1 << 16;
    while (!text.empty()) {
        if (!WithinSendDeadline()) return false;
        const std::size_t piece = std::min(text.size(), kPiece);
        if (socket_->WriteAll(text.data(), piece) != piece) return false;
        text.remove_prefix(piece);
    }
    return true;
}

namespace {

// The most one blocking sendfile call sends; the reaper sees each piece.
constexpr std::int64_t kFilePiece = 1 << 16;

}  // namespace

// Sends the response head and exactly the snapshot: the head bytes read under the lock, then the
// file from there up to the size at open, straight from the file. Bytes appended since the open
// are not sent; a file that shrank ends the connection after a short body, which the client sees
// as a cut transfer.
THTTPServerThread::SendStep THTTPServerThread::SendFileBody(THTTPData& data, std::string& head) {
    TFileSnapshot& file = data.File;
    if (file.Size - static_cast<std::int64_t>(file.Head.size()) <= kFilePiece) {
        // A small file: the head bytes in the same write as the response head, then one call.
        // Together they are far below SendText's piece: one look at the deadline does.
        if (!WithinSendDeadline() ||
            socket_->WriteBoth(head, file.Head) != head.size() + file.Head.size())
            return SendStep::Failed;
        return SendFileRest(file) ? SendStep::Sent : SendStep::Failed;
    }
    // A large file: the response head goes out at once, alone; the file's head bytes wait in
    // the socket (MSG_MORE) to leave in one segment with the file's next bytes, which follow in
    // calls as large as the socket takes. So the body leaves in full segments from its first
    // byte on. (Over one kept connection 1 MB files went out half again as fast as with the
    // head bytes in the response head's segment and a blocking call per 64 KB.) The socket does
    // not block meanwhile: whenever it is full, the connection waits for room without a worker,
    // so that a client that reads slowly holds up no other connection.
    sending_ = std::make_unique<PendingSend>();
    sending_->nonBlocking.emplace(socket_->Fd());
    if (!sending_->nonBlocking->Set()) {  // sent as a small file is, waiting for room here
        sending_.reset();
        if (!WithinSendDeadline() || socket_->WriteText(head) != head.size() ||
            socket_->WriteBeforeMore(file.Head) != file.Head.size())
            return SendStep::Failed;
        return SendFileRest(file) ? SendStep::Sent : SendStep::Failed;
    }
    sending_->head = std::move(head);
    sending_->offset = static_cast<off_t>(file.Head.size());
    sending_->stalled = Clock::now() + context_.SendTimeout;
    return ContinueFileSend(file);
}

bool THTTPServerThread::SendFileRest(TFileSnapshot& file) {
    off_t offset = static_cast<off_t>(file.Head.size());
    while (offset < file.Size) {
        if (!WithinSendDeadline()) return false;
        const auto want =
            static_cast<std::size_t>(std::min<std::int64_t>(file.Size - offset, kFilePiece));
        const ssize_t n = ::sendfile(socket_->Fd(), file.Fd(), &offset, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {  // the client left, stalled past the send wait, or the file shrank
            if (n < 0 && errno == EPIPE) DiscardPendingSigPipe();
            return false;
        }
        socket_->MarkActive();
    }
    return true;
}

// Each call hands over all that fits in the socket's buffer (the system then sends it in full
// segments, without a push after every 64 KB). The reaper sees each call that moved bytes.
THTTPServerThread::SendStep THTTPServerThread::ContinueFileSend(TFileSnapshot& file) {
    PendingSend& send = *sending_;
    if (Clock::now() >= sendDeadline_) return SendStep::Failed;
    bool moved = false;
    // The socket is full: the connection waits for room until the client has taken nothing for
    // the send time-out, or the response's deadline.
    const auto waitForRoom = [&] {
        const auto now = Clock::now();
        if (moved) send.stalled = now + context_.SendTimeout;
        waitDeadline_ = std::min(send.stalled, sendDeadline_);
        return waitDeadline_ <= now ? SendStep::Failed : SendStep::Waits;
    };
    // The response head, then the file's head bytes (held for the file's first segment).
    const std::string_view parts[] = {send.head, file.Head};
    std::size_t* const sent[] = {&send.headSent, &send.fileHeadSent};
    for (int i = 0; i < 2; ++i) {
        if (*sent[i] == parts[i].size()) continue;
        const std::ptrdiff_t n = socket_->WriteIfRoom(parts[i].substr(*sent[i]), i == 1);
        if (n < 0) return SendStep::Failed;
        moved = moved || n > 0;
        *sent[i] += static_cast<std::size_t>(n);
        if (*sent[i] < parts[i].size()) return waitForRoom();
    }
    const int fd = socket_->Fd();
    while (send.offset < file.Size) {
        const ssize_t n = ::sendfile(fd, file.Fd(), &send.offset,
                                     static_cast<std::size_t>(file.Size - send.offset));
        if (n > 0) {
            socket_->MarkActive();
            moved = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return waitForRoom();
        // The client left, or the file shrank.
        if (n < 0 && errno == EPIPE) DiscardPendingSigPipe();
        return SendStep::Failed;
    }
    return SendStep::Sent;
}

}  // namespace web
