// The client query service on the main thread: slots, framing, the login gate and the replies;
// the database work goes to the service's own thread.
#include "clientservice/DataModuleServer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>

#include "platform/Clock.h"
#include "platform/LogSink.h"

namespace clientservice {

namespace {

// Kernel data that Qt may buffer per client before we take it into the frame reader.
constexpr qint64 kSocketReadBuffer = 64 * 1024;

// The text sent back when a search comes from a connection whose slot is not yet authenticated.
const QString kNotLoggedIn = QStringLiteral("未登录");

}  // namespace

// Any port outside 1..65535, such as 0 or 70000, falls back to 9001.
quint16 ClientServicePort(int remotePort) {
    return remotePort >= 1 && remotePort <= 65535 ? static_cast<quint16>(remotePort) : 9001;
}

// For version "2.1" and port 8097 this gives "Ver:2.1 \r\n httpPort:8097"; the spaces around the
// CR LF are part of what the client receives.
QString HostInfoText(const QString& version, int httpPort) {
    return QStringLiteral("Ver:%1 \r\n httpPort:%2").arg(version).arg(httpPort);
}

// One per accepted client, owned by conns_ at the index of its slot ID; the signal lambdas hold a
// raw pointer to it, so it must only be reset once its socket's signals are disconnected from this
// object.
struct TDataModule_Server::TClientConn {
    TClientConn(QTcpSocket* s, std::int32_t i, quint64 n, std::uint32_t maxFrame, QString address,
                qint64 now)
        : socket(s),
          slot(i),
          serial(n),
          peer(std::move(address)),
          connectedAt(now),
          lastActivity(now),
          reader(maxFrame) {}
    QTcpSocket* const socket;
    const std::int32_t slot;
    const quint64 serial;  // tells a reply for this connection from one for an earlier client
    const QString peer;    // the peer address, as counted in perAddress_
    const qint64 connectedAt;
    qint64 lastActivity;       // last request taken or reply bytes written
    qint64 partialSince = -1;  // a frame has been begun and not finished since then
    TFrameReader reader;
    bool busy = false;     // a request is in work on the database thread
    bool closing = false;  // the stream broke; the connection closes once the reply is sent
};

// At least one login and one search worker are made even if the options ask for zero, each given
// MainDbFile; loginBusy_ and searchBusy_ run parallel to the worker lists, one flag per worker.
// Nothing listens, and no worker or sweep is started, until Start.
TDataModule_Server::TDataModule_Server(TClientServiceOptions options, const platform::IClock& clock,
                                       platform::ILogSink& log, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      clock_(clock),
      log_(log),
      server_(new QTcpServer(this)),
      throttle_(options_.Throttle) {
    for (int i = 0; i < std::max(1, options_.LoginThreads); ++i) {
        TQueryWorkerOptions o;
        o.tag = QStringLiteral("clientservice-login%1").arg(i);
        o.cost = options_.PasswordCost;
        o.logins = true;
        o.jobStarting = options_.LoginStarting;
        loginWorkers_.push_back(std::make_unique<TQueryWorker>(options_.MainDbFile, this, log, o));
    }
    loginBusy_.assign(loginWorkers_.size(), false);
    for (int i = 0; i < std::max(1, options_.SearchThreads); ++i) {
        TQueryWorkerOptions o;
        o.tag = QStringLiteral("clientservice-search%1").arg(i);
        o.cost = options_.PasswordCost;
        o.timeLimitMs = options_.SearchTimeLimitMs;
        o.jobStarting = options_.SearchStarting;
        searchWorkers_.push_back(std::make_unique<TQueryWorker>(options_.MainDbFile, this, log, o));
    }
    searchBusy_.assign(searchWorkers_.size(), false);
    monotonic_.start();
    connect(server_, &QTcpServer::newConnection, this, &TDataModule_Server::OnNewConnection);
    sweep_.setInterval(options_.SweepPeriodMs);
    connect(&sweep_, &QTimer::timeout, this, &TDataModule_Server::Sweep);
}

TDataModule_Server::~TDataModule_Server() { Stop(); }

bool TDataModule_Server::Start(QString* error) {
    // A second Start while listening returns true at once, so workers and the sweep are not
    // started twice.
    if (server_->isListening()) return true;
    if (!server_->listen(options_.Address, options_.Port)) {
        const QString text = QStringLiteral("client service: listen on port %1: %2")
                                 .arg(options_.Port)
                                 .arg(server_->errorString());
        log_.DebugLog(text);
        if (error) *error = text;
        return false;
    }
    // The workers and the sweep start only after the port is bound; a failed listen returns before
    // either.
    for (auto& w : loginWorkers_) w->Start();
    for (auto& w : searchWorkers_) w->Start();
    sweep_.start();
    log_.DebugLog(QStringLiteral("client service: listening on port %1").arg(Port()));
    return true;
}

// The destructor calls this too. Every connection is torn down here and its slot freed at once,
// instead of through the queued disconnected signal, and every queue of waiting logins and
// searches is emptied along with the busy flags.
void TDataModule_Server::Stop() {
    server_->close();
    sweep_.stop();
    for (auto& conn : conns_) {
        if (!conn) continue;
        // Disconnected first, so the abort's disconnected signal does not reach OnDisconnected for
        // a slot released on the next lines.
        conn->socket->disconnect(this);
        conn->socket->abort();
        conn->socket->deleteLater();
        users_.ReleaseSlot(conn->slot);
        conn.reset();
    }
    perAddress_.clear();
    // Jobs not yet run are dropped with their clients.
    for (auto& w : loginWorkers_) w->Stop();
    for (auto& w : searchWorkers_) w->Stop();
    loginBusy_.assign(loginWorkers_.size(), false);
    searchBusy_.assign(searchWorkers_.size(), false);
    turns_ = {};
    waitingSearches_.clear();
    loginTurns_ = {};
    waitingLogins_.clear();
}

bool TDataModule_Server::IsActive() const { return server_->isListening(); }

quint16 TDataModule_Server::Port() const { return server_->serverPort(); }

void TDataModule_Server::OnNewConnection() {
    // The loop drains every pending connection on one signal; a refused socket is aborted and
    // skipped, and the rest are still taken.
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        // Limits and login pacing count per address, per /64 network for IPv6.
        const QString peer = PeerLimitKey(socket->peerAddress());
        // A MaxClientsPerAddress of 0 means no per-address cap.
        if (options_.MaxClientsPerAddress > 0 &&
            perAddress_.value(peer) >= options_.MaxClientsPerAddress) {
            log_.DebugLog(QStringLiteral("client service: %1 refused, it holds %2 connections")
                              .arg(peer)
                              .arg(options_.MaxClientsPerAddress));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        TRecordUser* slot = users_.AllocSlot();
        if (slot == nullptr) {
            log_.DebugLog(QStringLiteral("client service: %1 refused, all %2 client slots in use")
                              .arg(socket->peerAddress().toString())
                              .arg(TRecordUsers::kClientSlots));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        slot->Authenticated = false;
        slot->Socket = socket;
        slot->ConnectTime = clock_.Now();
        // Capping Qt's read buffer keeps at most 64 KiB per client in user space; the rest waits
        // in the kernel, and Pump takes it only as the frame reader has room.
        socket->setReadBufferSize(kSocketReadBuffer);
        socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        // The serial grows with every accepted client, so a slot ID reused by a later client still
        // tells the two apart.
        auto conn = std::make_unique<TClientConn>(socket, slot->ID, nextSerial_++,
                                                  options_.MaxRequestFrame, peer, NowMs());
        // The per-address count rises only once the slot is taken, matching the single decrement
        // in OnDisconnected.
        ++perAddress_[peer];
        TClientConn* c = conn.get();
        conns_[static_cast<std::size_t>(slot->ID)] = std::move(conn);
        connect(socket, &QTcpSocket::readyRead, this, [this, c] { Pump(*c); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, c] {
            c->lastActivity = NowMs();
            Pump(*c);
        });
        // Queued: a close inside Pump() must not destroy the connection under its feet.
        connect(
            socket, &QTcpSocket::disconnected, this, [this, socket] { OnDisconnected(socket); },
            Qt::QueuedConnection);
        // Bytes may have come with the connection already.
        Pump(*c);
    }
}

// FindBySocket gives a negative index when the slot is already released (by Stop), and then only
// the socket is disposed of. A job already on a worker is not recalled: its result is dropped in
// Deliver because the serial no longer matches.
void TDataModule_Server::OnDisconnected(QTcpSocket* socket) {
    const std::int32_t index = users_.FindBySocket(socket);
    if (index >= 0) {
        auto& conn = conns_[static_cast<std::size_t>(index)];
        if (conn) {
            auto it = perAddress_.find(conn->peer);
            // The entry is erased at zero so perAddress_ does not keep one key per address ever
            // seen.
            if (it != perAddress_.end() && --*it <= 0) perAddress_.erase(it);
            // A login or search still waiting for its turn is not run for nobody.
            waitingLogins_.erase(conn->serial);
            loginTurns_.Forget(conn->serial);
            turns_.Forget(conn->serial);
            waitingSearches_.remove(conn->serial);
        }
        users_.ReleaseSlot(index);
        conn.reset();
    }
    socket->disconnect(this);
    socket->deleteLater();
}

// Authenticated clients and guests have separate limits on unsent reply bytes; at the limit Pump
// stops reading requests until bytesWritten brings the count down.
bool TDataModule_Server::Backlogged(const TClientConn& conn) const {
    const qint64 limit =
        users_.Slot(conn.slot).Authenticated ? options_.MaxClientBacklog : options_.MaxGuestBacklog;
    return conn.socket->bytesToWrite() >= limit;
}

// abort drops any unsent reply at once; closing makes Pump and Sweep leave the connection alone
// until the queued disconnected signal removes it.
void TDataModule_Server::Close(TClientConn& conn, const QString& why) {
    log_.DebugLog(QStringLiteral("client service: %1 closed, %2").arg(conn.peer, why));
    conn.closing = true;
    // The slot is freed by the disconnected signal (queued), as for a client that leaves.
    conn.socket->abort();
}

// Each connection is closed for at most one reason per sweep, checked in order: no login in time
// (counted from connect, even while a login is in work), then a frame left unfinished, then
// idleness. A busy connection escapes the last two, since it is waiting on the server.
// IdleTimeoutMs 0 turns the idle check off.
void TDataModule_Server::Sweep() {
    const qint64 now = NowMs();
    throttle_.Forget(now);
    for (auto& c : conns_) {
        if (!c || c->closing) continue;
        TClientConn& conn = *c;
        if (!users_.Slot(conn.slot).Authenticated &&
            now - conn.connectedAt >= options_.LoginTimeoutMs)
            Close(conn, QStringLiteral("no login within %1 ms").arg(options_.LoginTimeoutMs));
        else if (conn.partialSince >= 0 && !conn.busy &&
                 now - conn.partialSince >= options_.FrameTimeoutMs)
            Close(conn,
                  QStringLiteral("a frame unfinished for %1 ms").arg(options_.FrameTimeoutMs));
        else if (options_.IdleTimeoutMs > 0 && !conn.busy &&
                 now - conn.lastActivity >= options_.IdleTimeoutMs)
            Close(conn, QStringLiteral("idle for %1 ms").arg(options_.IdleTimeoutMs));
    }
}

// Without an HttpPort callback in the options the reported port is 8097.
int TDataModule_Server::HttpPort() const { return options_.HttpPort ? options_.HttpPort() : 8097; }

void TDataModule_Server::Pump(TClientConn& conn) {
    // Takes at most one frame's worth from the socket at a time and handles one request after
    // the other; while a request is in work or replies pile up unsent, the bytes stay in the
    // socket (whose own buffer is bounded), so the client's sending stalls, not the server.
    while (!conn.closing && !conn.busy && conn.socket->state() == QAbstractSocket::ConnectedState &&
           !Backlogged(conn)) {
        QByteArray body;
        // After Frame the loop checks its conditions again: Handle may have made the connection
        // busy or filled its backlog, which stops further requests from being taken.
        switch (conn.reader.Next(body)) {
            case TFrameReader::Status::Frame:
                conn.lastActivity = NowMs();
                conn.partialSince = -1;
                Handle(conn, body);
                continue;
            case TFrameReader::Status::TooLarge:
                // A graceful disconnect, not abort, so the queued error frame still reaches the
                // client before the close; the reader stays broken from here on.
                SendJson(conn, ErrorReply(QStringLiteral("frame"), std::nullopt,
                                          QStringLiteral("frame too large (at most %1 bytes)")
                                              .arg(options_.MaxRequestFrame)));
                conn.closing = true;
                conn.socket->disconnectFromHost();
                return;
            case TFrameReader::Status::NeedMore:
                break;
        }
        // partialSince keeps the time the first unfinished byte was seen: with 2 of the 4 length
        // bytes buffered it is set once and not moved by later reads until a frame completes or
        // the buffer empties.
        if (conn.reader.Buffered() == 0)
            conn.partialSince = -1;
        else if (conn.partialSince < 0)
            conn.partialSince = NowMs();
        const qint64 available = conn.socket->bytesAvailable();
        const qint64 room = conn.reader.Room();
        if (available == 0 || room == 0) return;
        // The read is capped by Room: with a 65536 limit, 10 bytes buffered and 200000 available,
        // 65530 are taken and the rest stay in the socket.
        conn.reader.Append(conn.socket->read(std::min(available, room)));
    }
}

void TDataModule_Server::Send(TClientConn& conn, const QByteArray& frame) {
    // A reply that comes back after the client left has nowhere to go.
    if (conn.socket->state() != QAbstractSocket::ConnectedState) return;
    // write only queues the bytes; their bytesWritten signal later refreshes lastActivity and
    // resumes Pump.
    conn.socket->write(frame);
}

void TDataModule_Server::SendJson(TClientConn& conn, const QJsonObject& o) {
    Send(conn, EncodeFrame(o));
}

// A body that does not parse is answered with a "frame" error and no id, and the connection stays
// open for the next frame.
void TDataModule_Server::Handle(TClientConn& conn, const QByteArray& body) {
    const TParsedRequest parsed = ParseRequest(body);
    if (!parsed.request) {
        SendJson(conn, ErrorReply(QStringLiteral("frame"), std::nullopt, parsed.error));
        return;
    }
    const TClientRequest& r = *parsed.request;
    switch (r.kind) {
        case TClientRequest::Kind::Msg:
            HandleMsg(conn, r);
            break;
        case TClientRequest::Kind::Params:
            HandleParams(conn, r);
            break;
        case TClientRequest::Kind::Call:
            HandleCall(conn, r);
            break;
    }
}

void TDataModule_Server::HandleMsg(TClientConn& conn, const TClientRequest& r) {
    // Any other message ID is dropped without a reply.
    if (r.id != static_cast<qint64>(TClientCode::LoginMessage)) return;  // no reply
    const QStringList lines = SplitLines(r.text);
    const QString re = QStringLiteral("msg");
    // Only the first two lines are used, so "alice\r\nsecret\r\nmore" logs in as alice with
    // password secret.
    if (lines.size() < 2) {
        SendJson(conn,
                 ErrorReply(re, r.id, QStringLiteral("expected two lines: user name, password")));
        return;
    }
    const qint64 id = r.id;
    RunLogin(
        conn, lines[0], lines[1],
        [id](bool ok) { return MsgReply(id, ok ? QStringLiteral("OK") : QStringLiteral("Error")); },
        [re, id](const QString& e) { return ErrorReply(re, id, e); });
}

void TDataModule_Server::HandleParams(TClientConn& conn, const TClientRequest& r) {
    const QString re = QStringLiteral("params");
    const qint64 id = r.id;
    // A login list answers "res" "-1" on a wrong password and "res" "0" with hostInfo on success;
    // database failures come back as error frames.
    if (id == static_cast<qint64>(TClientCode::LoginParams)) {
        // Read in this order, so a list without either names "password" first.
        const std::optional<QString> password = FindParam(r.params, QStringLiteral("password"));
        const std::optional<QString> user = FindParam(r.params, QStringLiteral("username"));
        if (!password || !user) {
            SendJson(conn, ErrorReply(re, id,
                                      QStringLiteral("Parameter Not Found: %1")
                                          .arg(password ? "username" : "password")));
            return;
        }
        // hostInfo is built here and captured by value, so the job that makes the reply needs
        // nothing else from this object.
        const QString hostInfo = HostInfoText(options_.VersionText, HttpPort());
        RunLogin(
            conn, *user, *password,
            [id, hostInfo](bool ok) {
                if (!ok) return ParamsReply(id, {{QStringLiteral("res"), QStringLiteral("-1")}});
                return ParamsReply(id, {{QStringLiteral("res"), QStringLiteral("0")},
                                        {QStringLiteral("hostInfo"), hostInfo}});
            },
            [re, id](const QString& e) { return ErrorReply(re, id, e); });
        return;
    }
    // Any other list ID is dropped without a reply.
    if (id != static_cast<qint64>(TClientCode::SearchText)) return;  // no reply
    auto failure = [id](const QString& e) {
        return ParamsReply(id, {{QStringLiteral("res"), QStringLiteral("Error:") + e}});
    };
    // Search failures in list form are ordinary params replies with "res" set to "Error:" and the
    // reason, not error frames.
    if (!users_.Slot(conn.slot).Authenticated) {
        SendJson(conn, failure(kNotLoggedIn));
        return;
    }
    QString error;
    std::optional<TClientSearch> search = ParseClientSearch(r.params, options_.RowLimits, error);
    if (!search) {
        SendJson(conn, failure(error));
        return;
    }
    RunSearch(
        conn, std::move(*search),
        [id](const TDataSet& data) {
            return ParamsReply(id, {{QStringLiteral("res"), ResultText(data)}});
        },
        failure);
}

// The call form of the search answers with error frames, carrying the call's seq, for an unknown
// method, a missing login or bad parameters.
void TDataModule_Server::HandleCall(TClientConn& conn, const TClientRequest& r) {
    const QString re = QStringLiteral("call");
    const qint64 seq = r.id;
    if (r.method != QLatin1String(kSearchRecordMethod)) {
        SendJson(conn, ErrorReply(re, seq,
                                  QStringLiteral("unknown method \"%1\"").arg(r.method.left(40))));
        return;
    }
    if (!users_.Slot(conn.slot).Authenticated) {
        SendJson(conn, ErrorReply(re, seq, kNotLoggedIn));
        return;
    }
    QString error;
    std::optional<TClientSearch> search = ParseClientSearch(r.params, options_.RowLimits, error);
    if (!search) {
        SendJson(conn, ErrorReply(re, seq, error));
        return;
    }
    RunSearch(
        conn, std::move(*search), [seq](const TDataSet& data) { return DataSetReply(seq, data); },
        [re, seq](const QString& e) { return ErrorReply(re, seq, e); });
}

// The throttle gives the earliest time this attempt may run; the job, its follow-up and that time
// are stored under the connection's serial, and the connection stays busy until Deliver hands back
// the reply.
void TDataModule_Server::RunLogin(TClientConn& conn, QString user, QString password,
                                  TLoginReply reply, TFailureReply failure) {
    // The attempt counts now, before its password is checked: guesses sent at once wait their
    // turns like guesses sent one after the other.
    const qint64 now = NowMs();
    const qint64 start = throttle_.Attempt(conn.peer, user, now);
    // Runs with every login result, the connection gone or not; only an accepted login clears the
    // account's count and moves the start times of its still-waiting attempts.
    auto after = [this, peer = conn.peer, user](const TJobResult& r) {
        if (!r.loginAccepted) return;
        throttle_.Succeeded(peer, user);
        RepaceLogins(peer, user);
    };
    // The job builds the whole reply frame, so the result only has to be sent. A database that
    // failed to open or a failing check reports through failure and is not counted as a refused
    // login.
    TQueryWorker::Job job = [user, password = std::move(password), reply = std::move(reply),
                             failure = std::move(failure)](TQueryWorker::TContext& ctx) {
        TJobResult result;
        if (!ctx.db.IsOpen()) {
            result.frame = EncodeFrame(failure(ctx.openError));
            return result;
        }
        const core::DbResult<core::TUserCheck> check = ctx.users.ValidateUser(user, password);
        if (!check.Ok()) {
            result.frame = EncodeFrame(failure(check.Error));
            return result;
        }
        // A stored password not yet hashed is hashed now; when that cannot be written the login
        // stands all the same and the next login tries again.
        if (check.Value.NeedsHash) (void)ctx.migratePassword(check.Value.ID, password);
        // loginAccepted is false for a wrong password, so the follow-up leaves the throttle count
        // in place.
        result.loginAccepted = check.Value.Valid;
        result.frame = EncodeFrame(reply(check.Value.Valid));
        return result;
    };
    // An address that keeps trying waits before its next attempt runs, and then for its turn
    // among the addresses; the connection takes no other request meanwhile, and every other client
    // goes on.
    conn.busy = true;
    const quint64 serial = conn.serial;
    // operator[] creates the entry; one per connection at most, since a busy connection takes no
    // further request.
    TWaitingLogin& waiting = waitingLogins_[serial];
    waiting.slot = conn.slot;
    waiting.peer = conn.peer;
    waiting.user = std::move(user);
    waiting.job = std::move(job);
    waiting.after = std::move(after);
    // Entered as not due; PaceLogin just below decides whether it may run now or later.
    loginTurns_.Push(serial, conn.peer, false);
    PaceLogin(serial, start, now);
    DispatchLogins();
}

// A start at or before now makes the login due at once; otherwise a single-shot timer waits the
// difference: now 1000 and start 3500 give 2500 ms. The timer is reused when RepaceLogins moves
// the time again.
void TDataModule_Server::PaceLogin(quint64 serial, qint64 start, qint64 now) {
    TWaitingLogin& waiting = waitingLogins_.at(serial);
    if (start <= now) {
        if (waiting.timer) waiting.timer.release()->deleteLater();  // it may be in its own signal
        loginTurns_.SetDue(serial, true);
        return;
    }
    loginTurns_.SetDue(serial, false);
    if (!waiting.timer) {
        waiting.timer = std::make_unique<QTimer>();
        waiting.timer->setSingleShot(true);
        connect(waiting.timer.get(), &QTimer::timeout, this, [this, serial] { LoginDue(serial); });
    }
    waiting.timer->start(static_cast<int>(start - now));
}

// The entry is gone when the client left or the login was already handed to a worker, and then
// nothing is done.
void TDataModule_Server::LoginDue(quint64 serial) {
    if (!waitingLogins_.contains(serial)) return;
    PaceLogin(serial, NowMs(), NowMs());
    DispatchLogins();
}

// Each matching entry gets a fresh start from the throttle, taken in ascending serial order, which
// is the order they arrived.
void TDataModule_Server::RepaceLogins(const QString& peer, const QString& user) {
    // The success took that account's attempts off the address's count, those still waiting
    // included: they count again from here, in the order they came (the serials grow with it).
    const qint64 now = NowMs();
    for (auto& [serial, waiting] : waitingLogins_)
        if (waiting.peer == peer && waiting.user == user)
            PaceLogin(serial, throttle_.Attempt(peer, user, now), now);
}

// Each idle worker takes the next due login that loginTurns_ chooses, given the throttle's count
// for each address; the entry is moved out before Post, and each completion frees its worker and
// calls this again, so waiting logins keep flowing.
void TDataModule_Server::DispatchLogins() {
    for (std::size_t i = 0; i < loginWorkers_.size(); ++i) {
        if (loginBusy_[i]) continue;
        const std::optional<quint64> serial =
            loginTurns_.Pop([this](const QString& peer) { return throttle_.Counted(peer); });
        if (!serial) return;
        auto it = waitingLogins_.find(*serial);
        TWaitingLogin waiting = std::move(it->second);
        waitingLogins_.erase(it);
        loginBusy_[i] = true;
        const std::int32_t slot = waiting.slot;
        loginWorkers_[i]->Post(
            std::move(waiting.job),
            [this, i, slot, serial = *serial, after = std::move(waiting.after)](TJobResult result) {
                loginBusy_[i] = false;
                // The address's login pace counts even when the client has gone.
                after(result);
                if (result.loginAccepted) {
                    TClientConn* c = conns_[static_cast<std::size_t>(slot)].get();
                    // The serial check keeps a login that finishes after its client left from
                    // authenticating a new client that has taken the same slot.
                    if (c != nullptr && c->serial == serial) users_.Slot(slot).Authenticated = true;
                }
                Deliver(slot, serial, result);
                DispatchLogins();
            });
    }
}

// Same shape as RunLogin without pacing: the search waits in turns_ under the connection's serial,
// and the job checks the database, the time limit and the reply size itself.
void TDataModule_Server::RunSearch(TClientConn& conn, TClientSearch search, TReplyOf reply,
                                   TFailureReply failure) {
    const std::uint32_t maxReply = options_.MaxReplyFrame;
    const qint64 limitMs = options_.SearchTimeLimitMs;
    TQueryWorker::Job job = [search = std::move(search), reply = std::move(reply),
                             failure = std::move(failure), maxReply,
                             limitMs](TQueryWorker::TContext& ctx) {
        TJobResult result;
        if (!ctx.db.IsOpen()) {
            result.frame = EncodeFrame(failure(ctx.openError));
            return result;
        }
        const core::DbResult<TDataSet> data = RunClientSearch(ctx.db.Db(), search);
        // A failure while the time limit has fired gets the time-limit text in place of the
        // database's own error.
        if (!data.Ok() && ctx.timedOut())
            result.frame = EncodeFrame(
                failure(QStringLiteral("search stopped: it ran longer than its time limit (%1 ms); "
                                       "narrow it, e.g. a shorter time range or a longer number")
                            .arg(limitMs)));
        else
            result.frame = EncodeFrame(data.Ok() ? reply(data.Value) : failure(data.Error));
        // The size is judged on the encoded frame: with maxReply 16 MiB, a 16 MiB + 5 byte frame
        // is replaced by a short failure frame.
        if (static_cast<quint64>(result.frame.size()) > 4ull + maxReply)
            result.frame = EncodeFrame(failure(
                QStringLiteral("result too large (at most %1 bytes); narrow the search or lower "
                               "the limit")
                    .arg(maxReply)));
        return result;
    };
    conn.busy = true;
    waitingSearches_.insert(conn.serial, {conn.slot, std::move(job)});
    turns_.Push(conn.serial);
    DispatchSearches();
}

void TDataModule_Server::DispatchSearches() {
    // Stops when every worker is busy or no search is waiting; each completion calls this again
    // for the next.
    for (std::size_t i = 0; i < searchWorkers_.size() && !turns_.Empty(); ++i) {
        if (searchBusy_[i]) continue;
        const std::optional<quint64> serial = turns_.Pop();
        if (!serial) return;
        TWaitingSearch waiting = waitingSearches_.take(*serial);
        searchBusy_[i] = true;
        const std::int32_t slot = waiting.slot;
        searchWorkers_[i]->Post(std::move(waiting.job),
                                [this, i, slot, serial = *serial](TJobResult result) {
                                    searchBusy_[i] = false;
                                    TClientConn* c = conns_[static_cast<std::size_t>(slot)].get();
                                    // A departed client's serial was already forgotten by
                                    // OnDisconnected, so its work time is recorded only for a live
                                    // connection.
                                    if (c != nullptr && c->serial == serial)
                                        turns_.Done(serial, result.workUs);
                                    Deliver(slot, serial, result);
                                    DispatchSearches();
                                });
    }
}

// A result for a slot now empty or held by a later client is dropped. Otherwise the connection is
// freed, its timers restart, and Pump resumes reading the requests that waited in the socket.
void TDataModule_Server::Deliver(std::int32_t slot, quint64 serial, const TJobResult& result) {
    TClientConn* c = conns_[static_cast<std::size_t>(slot)].get();
    if (c == nullptr || c->serial != serial) return;  // that client has gone
    c->busy = false;
    c->lastActivity = NowMs();
    // An unfinished frame's clock restarts, so time spent waiting on the worker is not counted
    // against the client by Sweep.
    if (c->partialSince >= 0) c->partialSince = c->lastActivity;  // waited on us, not the client
    Send(*c, result.frame);
    Pump(*c);
}

}  // namespace clientservice
