// The client query service: remote clients connect, log in with an operator account, learn the
// server version and HTTP port, and search the call records.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>

#include "clientservice/ClientFrame.h"
#include "clientservice/ClientMessage.h"
#include "clientservice/QueryWorker.h"
#include "clientservice/RecordQuery.h"
#include "clientservice/RecordUsers.h"

class IClock;
class ILogSink;
class QTcpServer;
class QTcpSocket;

struct TClientServiceOptions {
    QHostAddress Address = QHostAddress::Any;
    quint16 Port = 9001;  // [System] RemotePort; 0 = a free port (see Port())
    QString MainDbFile;   // the main database in use; read only here
    QString VersionText = QStringLiteral("3.1.0单机版");  // reported at login
    int HttpPort = 8097;  // the HTTP voice-file server's port, reported at login
    TRowLimits RowLimits;
    std::uint32_t MaxRequestFrame = kMaxRequestFrame;
    std::uint32_t MaxReplyFrame = kMaxReplyFrame;
    // A client's requests wait while this much of its replies is still unsent, and every
    // client's wait while all unsent replies together reach the second figure.
    qint64 MaxClientBacklog = 4 * 1024 * 1024;
    qint64 MaxTotalBacklog = 64 * 1024 * 1024;
};

// The port to listen on for a [System] RemotePort value: 9001 unless it lies in 1..65535 (0 would
// make the system pick a random port that no client knows).
quint16 ClientServicePort(int remotePort);

// The login text "hostInfo": "Ver:" + version + " \r\n httpPort:" + port.
QString HostInfoText(const QString& version, int httpPort);

// Thread contract: a main-thread object. The server socket, every client socket and the slot
// pool live on the main thread and are never blocked: sockets are read without waiting, each
// client's buffers are bounded, and logins and searches run on the service's own database thread
// (TQueryWorker) with their replies coming back through the event queue. A client has at most one
// request in work; its later requests wait in its bounded buffer.
//
// A client may connect freely (up to 512 at once; the 513th is closed at once) but must log in
// (coded message 1 or parameter list 1001) before list 1002 or "searchRecord" is answered.
class TDataModule_Server final : public QObject {
    Q_OBJECT
  public:
    TDataModule_Server(TClientServiceOptions options, const IClock& clock, ILogSink& log,
                       QObject* parent = nullptr);
    ~TDataModule_Server() override;

    // Starts listening and the database thread. On failure (port taken) returns false with the
    // reason in `error`; the pool exists all the same and Start may be tried again.
    bool Start(QString* error = nullptr);
    // Closes the server socket and every client, and stops the database thread.
    void Stop();
    bool IsActive() const;
    // The port listened on (the free port chosen when the options named 0).
    quint16 Port() const;

    const TRecordUsers& RecordUsers() const { return users_; }

  private:
    struct TClientConn;

    void OnNewConnection();
    void OnDisconnected(QTcpSocket* socket);
    void Pump(TClientConn& conn);
    void Handle(TClientConn& conn, const QByteArray& body);
    void HandleMsg(TClientConn& conn, const TClientRequest& r);
    void HandleParams(TClientConn& conn, const TClientRequest& r);
    void HandleCall(TClientConn& conn, const TClientRequest& r);
    // Runs the work on the database thread; `conn` waits (takes no further request) until the
    // reply is back. `reply` and `failure` build the reply frame there.
    using TReplyOf = std::function<QJsonObject(const TDataSet&)>;
    using TLoginReply = std::function<QJsonObject(bool accepted)>;
    using TFailureReply = std::function<QJsonObject(const QString& error)>;
    void RunLogin(TClientConn& conn, QString user, QString password, TLoginReply reply,
                  TFailureReply failure);
    void RunSearch(TClientConn& conn, TClientSearch search, TReplyOf reply, TFailureReply failure);
    void RunJob(TClientConn& conn, TQueryWorker::Job job);
    void Send(TClientConn& conn, const QByteArray& frame);
    void SendJson(TClientConn& conn, const QJsonObject& o);
    void PumpAll();
    bool Backlogged(const TClientConn& conn);
    qint64 TotalBacklog() const;

    // Constant after construction.
    const TClientServiceOptions options_;
    const IClock& clock_;
    ILogSink& log_;
    // Main thread only.
    QTcpServer* server_;
    TRecordUsers users_;
    std::array<std::unique_ptr<TClientConn>, TRecordUsers::kClientSlots> conns_;
    quint64 nextSerial_ = 1;
    bool pausedByTotal_ = false;  // some client waits for the total backlog to shrink
    TQueryWorker worker_;
};
