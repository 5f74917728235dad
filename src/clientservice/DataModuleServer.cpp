// The client query service on the main thread: slots, framing, the login gate and the replies;
// the database work goes to the service's own thread.
#include "clientservice/DataModuleServer.h"

#include <QTcpServer>
#include <QTcpSocket>

#include "platform/Clock.h"
#include "platform/LogSink.h"

namespace clientservice {

namespace {

// Kernel data that Qt may buffer per client before we take it into the frame reader.
constexpr qint64 kSocketReadBuffer = 64 * 1024;

const QString kNotLoggedIn = QStringLiteral("未登录");

}  // namespace

quint16 ClientServicePort(int remotePort) {
    return remotePort >= 1 && remotePort <= 65535 ? static_cast<quint16>(remotePort) : 9001;
}

QString HostInfoText(const QString& version, int httpPort) {
    return QStringLiteral("Ver:%1 \r\n httpPort:%2").arg(version).arg(httpPort);
}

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

TDataModule_Server::TDataModule_Server(TClientServiceOptions options, const platform::IClock& clock,
                                       platform::ILogSink& log, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      clock_(clock),
      log_(log),
      server_(new QTcpServer(this)),
      throttle_(options_.Throttle),
      worker_(options_.MainDbFile, this, log, options_.PasswordCost) {
    monotonic_.start();
    connect(server_, &QTcpServer::newConnection, this, &TDataModule_Server::OnNewConnection);
    sweep_.setInterval(options_.SweepPeriodMs);
    connect(&sweep_, &QTimer::timeout, this, &TDataModule_Server::Sweep);
}

TDataModule_Server::~TDataModule_Server() { Stop(); }

bool TDataModule_Server::Start(QString* error) {
    if (server_->isListening()) return true;
    if (!server_->listen(options_.Address, options_.Port)) {
        const QString text = QStringLiteral("client service: listen on port %1: %2")
                                 .arg(options_.Port)
                                 .arg(server_->errorString());
        log_.DebugLog(text);
        if (error) *error = text;
        return false;
    }
    worker_.Start();
    sweep_.start();
    log_.DebugLog(QStringLiteral("client service: listening on port %1").arg(Port()));
    return true;
}

void TDataModule_Server::Stop() {
    server_->close();
    sweep_.stop();
    for (auto& conn : conns_) {
        if (!conn) continue;
        conn->socket->disconnect(this);
        conn->socket->abort();
        conn->socket->deleteLater();
        users_.ReleaseSlot(conn->slot);
        conn.reset();
    }
    perAddress_.clear();
    worker_.Stop();
}

bool TDataModule_Server::IsActive() const { return server_->isListening(); }

quint16 TDataModule_Server::Port() const { return server_->serverPort(); }

void TDataModule_Server::OnNewConnection() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        // Limits and login pacing count per address, per /64 network for IPv6.
        const QString peer = PeerLimitKey(socket->peerAddress());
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
        socket->setReadBufferSize(kSocketReadBuffer);
        socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        auto conn = std::make_unique<TClientConn>(socket, slot->ID, nextSerial_++,
                                                  options_.MaxRequestFrame, peer, NowMs());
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

void TDataModule_Server::OnDisconnected(QTcpSocket* socket) {
    const std::int32_t index = users_.FindBySocket(socket);
    if (index >= 0) {
        auto& conn = conns_[static_cast<std::size_t>(index)];
        if (conn) {
            auto it = perAddress_.find(conn->peer);
            if (it != perAddress_.end() && --*it <= 0) perAddress_.erase(it);
        }
        users_.ReleaseSlot(index);
        conn.reset();
    }
    socket->disconnect(this);
    socket->deleteLater();
}

bool TDataModule_Server::Backlogged(const TClientConn& conn) const {
    const qint64 limit =
        users_.Slot(conn.slot).Authenticated ? options_.MaxClientBacklog : options_.MaxGuestBacklog;
    return conn.socket->bytesToWrite() >= limit;
}

void TDataModule_Server::Close(TClientConn& conn, const QString& why) {
    log_.DebugLog(QStringLiteral("client service: %1 closed, %2").arg(conn.peer, why));
    conn.closing = true;
    // The slot is freed by the disconnected signal (queued), as for a client that leaves.
    conn.socket->abort();
}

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

int TDataModule_Server::HttpPort() const { return options_.HttpPort ? options_.HttpPort() : 8097; }

void TDataModule_Server::Pump(TClientConn& conn) {
    // Takes at most one frame's worth from the socket at a time and handles one request after
    // the other; while a request is in work or replies pile up unsent, the bytes stay in the
    // socket (whose own buffer is bounded), so the client's sending stalls, not the server.
    while (!conn.closing && !conn.busy && conn.socket->state() == QAbstractSocket::ConnectedState &&
           !Backlogged(conn)) {
        QByteArray body;
        switch (conn.reader.Next(body)) {
            case TFrameReader::Status::Frame:
                conn.lastActivity = NowMs();
                conn.partialSince = -1;
                Handle(conn, body);
                continue;
            case TFrameReader::Status::TooLarge:
                SendJson(conn, ErrorReply(QStringLiteral("frame"), std::nullopt,
                                          QStringLiteral("frame too large (at most %1 bytes)")
                                              .arg(options_.MaxRequestFrame)));
                conn.closing = true;
                conn.socket->disconnectFromHost();
                return;
            case TFrameReader::Status::NeedMore:
                break;
        }
        if (conn.reader.Buffered() == 0)
            conn.partialSince = -1;
        else if (conn.partialSince < 0)
            conn.partialSince = NowMs();
        const qint64 available = conn.socket->bytesAvailable();
        const qint64 room = conn.reader.Room();
        if (available == 0 || room == 0) return;
        conn.reader.Append(conn.socket->read(std::min(available, room)));
    }
}

void TDataModule_Server::Send(TClientConn& conn, const QByteArray& frame) {
    // A reply that comes back after the client left has nowhere to go.
    if (conn.socket->state() != QAbstractSocket::ConnectedState) return;
    conn.socket->write(frame);
}

void TDataModule_Server::SendJson(TClientConn& conn, const QJsonObject& o) {
    Send(conn, EncodeFrame(o));
}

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
    if (r.id != static_cast<qint64>(TClientCode::LoginMessage)) return;  // no reply
    const QStringList lines = SplitLines(r.text);
    const QString re = QStringLiteral("msg");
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
    if (id != static_cast<qint64>(TClientCode::SearchText)) return;  // no reply
    auto failure = [id](const QString& e) {
        return ParamsReply(id, {{QStringLiteral("res"), QStringLiteral("Error:") + e}});
    };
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

void TDataModule_Server::RunLogin(TClientConn& conn, QString user, QString password,
                                  TLoginReply reply, TFailureReply failure) {
    TQueryWorker::Job job = [user = std::move(user), password = std::move(password),
                             reply = std::move(reply),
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
        if (check.Value.NeedsHash) ctx.migratePassword(check.Value.ID, password);
        result.loginAccepted = check.Value.Valid;
        result.loginRefused = !check.Value.Valid;
        result.frame = EncodeFrame(reply(check.Value.Valid));
        return result;
    };
    auto after = [this, peer = conn.peer](const TJobResult& r) {
        if (r.loginAccepted) throttle_.Succeeded(peer);
        if (r.loginRefused) throttle_.Failed(peer, NowMs());
    };
    // An address that keeps failing waits before its next attempt runs; the connection takes no
    // other request meanwhile, and every other client goes on.
    const qint64 now = NowMs();
    const qint64 start = throttle_.Reserve(conn.peer, now);
    if (start <= now) {
        RunJob(conn, std::move(job), std::move(after));
        return;
    }
    conn.busy = true;
    const std::int32_t slot = conn.slot;
    const quint64 serial = conn.serial;
    QTimer::singleShot(
        start - now, this,
        [this, slot, serial, job = std::move(job), after = std::move(after)]() mutable {
            TClientConn* c = conns_[static_cast<std::size_t>(slot)].get();
            if (c == nullptr || c->serial != serial) return;  // gone meanwhile
            RunJob(*c, std::move(job), std::move(after));
        });
}

void TDataModule_Server::RunSearch(TClientConn& conn, TClientSearch search, TReplyOf reply,
                                   TFailureReply failure) {
    const std::uint32_t maxReply = options_.MaxReplyFrame;
    RunJob(conn, [search = std::move(search), reply = std::move(reply),
                  failure = std::move(failure), maxReply](TQueryWorker::TContext& ctx) {
        TJobResult result;
        if (!ctx.db.IsOpen()) {
            result.frame = EncodeFrame(failure(ctx.openError));
            return result;
        }
        const core::DbResult<TDataSet> data = RunClientSearch(ctx.db.Db(), search);
        result.frame = EncodeFrame(data.Ok() ? reply(data.Value) : failure(data.Error));
        if (static_cast<quint64>(result.frame.size()) > 4ull + maxReply)
            result.frame = EncodeFrame(failure(
                QStringLiteral("result too large (at most %1 bytes); narrow the search or lower "
                               "the limit")
                    .arg(maxReply)));
        return result;
    });
}

void TDataModule_Server::RunJob(TClientConn& conn, TQueryWorker::Job job,
                                std::function<void(const TJobResult&)> after) {
    conn.busy = true;
    const std::int32_t slot = conn.slot;
    const quint64 serial = conn.serial;
    worker_.Post(std::move(job), [this, slot, serial, after = std::move(after)](TJobResult result) {
        // The address's login pace counts even when the client has gone.
        if (after) after(result);
        TClientConn* c = conns_[static_cast<std::size_t>(slot)].get();
        if (c == nullptr || c->serial != serial) return;  // that client has gone
        if (result.loginAccepted) users_.Slot(slot).Authenticated = true;
        c->busy = false;
        c->lastActivity = NowMs();
        if (c->partialSince >= 0)
            c->partialSince = c->lastActivity;  // waited on us, not the client
        Send(*c, result.frame);
        Pump(*c);
    });
}

}  // namespace clientservice
