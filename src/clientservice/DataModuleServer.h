// The client query service: remote clients connect, log in with an operator account, learn the
// server version and HTTP port, and search the call records.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "clientservice/ClientFrame.h"
#include "clientservice/ClientMessage.h"
#include "clientservice/LoginThrottle.h"
#include "clientservice/LoginTurns.h"
#include "clientservice/QueryWorker.h"
#include "clientservice/RecordQuery.h"
#include "clientservice/RecordUsers.h"
#include "clientservice/SearchTurns.h"

class QTcpServer;
class QTcpSocket;

namespace platform {
class IClock;
class ILogSink;
}  // namespace platform

namespace clientservice {

struct TClientServiceOptions {
    QHostAddress Address = QHostAddress::Any;
    quint16 Port = 9001;  // [System] RemotePort; 0 = a free port (see Port())
    QString MainDbFile;   // the main database in use; read only here
    QString VersionText = QStringLiteral("3.1.0单机版");  // reported at login
    // The port the HTTP voice-file server really listens on, asked at each login (it starts after
    // the service). Unset: 8097.
    std::function<int()> HttpPort;
    TRowLimits RowLimits;
    std::uint32_t MaxRequestFrame = kMaxRequestFrame;
    std::uint32_t MaxReplyFrame = kMaxReplyFrame;
    // A client's requests wait while this much of its own replies is still unsent (a client that
    // has not logged in gets only short answers, so its figure is small). Other clients are never
    // held up by it.
    qint64 MaxClientBacklog = 4 * 1024 * 1024;
    qint64 MaxGuestBacklog = 64 * 1024;
    // Closing of connections that hold a slot for nothing: not logged in this long after
    // connecting; a frame begun and not finished for this long; no request and no reply for this
    // long ([System] ClientIdleMinutes; 0 = never). Checked every SweepPeriodMs.
    int LoginTimeoutMs = 30 * 1000;
    int FrameTimeoutMs = 30 * 1000;
    qint64 IdleTimeoutMs = 30 * 60 * 1000;
    int SweepPeriodMs = 1000;
    // Connections one peer address may hold at once ([System] ClientsPerAddress; 0 = no limit
    // below the 512 slots).
    int MaxClientsPerAddress = 64;
    // Pace of logins from addresses that keep failing.
    TLoginThrottleOptions Throttle;
    // Hash cost of the accounts (a refused login costs one verification of it whatever the name).
    core::TPasswordHashCost PasswordCost = core::TPasswordHashCost::Interactive();
    // Threads that check passwords (so many verifications run at a time, each holding the hash's
    // 64 MiB while it runs; logins never wait behind searches) and threads that run searches, each
    // on a connection of its own.
    int LoginThreads = 1;
    int SearchThreads = 3;
    // Runs on a login thread as each password check starts (a seam for tests).
    std::function<void()> LoginStarting;
    // A search running longer is stopped and its client told so ([System] ClientSearchSeconds;
    // 0 = never).
    qint64 SearchTimeLimitMs = 10 * 1000;
    // Runs on a search thread as each search starts, its time already running (a seam for tests).
    std::function<void()> SearchStarting;
};

// The port to listen on for a [System] RemotePort value: 9001 unless it lies in 1..65535 (0 would
// make the system pick a random port that no client knows).
quint16 ClientServicePort(int remotePort);

// The login text "hostInfo": "Ver:" + version + " \r\n httpPort:" + port.
QString HostInfoText(const QString& version, int httpPort);

// Thread contract: a main-thread object. The server socket, every client socket and the slot
// pool live on the main thread and are never blocked: sockets are read without waiting, each
// client's buffers are bounded, and logins and searches run on the service's own database threads
// (TQueryWorker) with their replies coming back through the event queue. Logins have threads of
// their own, so they never wait behind searches; each login thread takes one login at a time, the
// addresses taking turns by their standing (TLoginTurns). Searches take turns on theirs by the
// database time each client has used (TSearchTurns), and one running past SearchTimeLimitMs is
// stopped. A client has at most one request in work; its later requests wait in its bounded
// buffer.
//
// A client may connect freely (up to 512 at once, up to MaxClientsPerAddress from one address;
// beyond that it is closed at once) but must log in (coded message 1 or parameter list 1001)
// within LoginTimeoutMs, and before list 1002 or "searchRecord" is answered. A client that does
// not read its replies only stops its own requests. Login attempts from one address beyond a few
// make that address's next logins wait (TLoginThrottle), however many arrive at once, and an
// address whose attempts keep failing has its next ones checked after those of addresses that do
// not (TLoginTurns).
class TDataModule_Server final : public QObject {
    Q_OBJECT
  public:
    TDataModule_Server(TClientServiceOptions options, const platform::IClock& clock,
                       platform::ILogSink& log, QObject* parent = nullptr);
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
    // Searches waiting for their turn on a search thread; logins waiting for their pace or their
    // turn on a login thread.
    int WaitingSearches() const { return int(waitingSearches_.size()); }
    int WaitingLogins() const { return loginTurns_.Waiting(); }

  private:
    struct TClientConn;

    void OnNewConnection();
    void OnDisconnected(QTcpSocket* socket);
    void Pump(TClientConn& conn);
    void Handle(TClientConn& conn, const QByteArray& body);
    void HandleMsg(TClientConn& conn, const TClientRequest& r);
    void HandleParams(TClientConn& conn, const TClientRequest& r);
    void HandleCall(TClientConn& conn, const TClientRequest& r);
    // Runs the work on a database thread; `conn` waits (takes no further request) until the
    // reply is back. `reply` and `failure` build the reply frame there.
    using TReplyOf = std::function<QJsonObject(const TDataSet&)>;
    using TLoginReply = std::function<QJsonObject(bool accepted)>;
    using TFailureReply = std::function<QJsonObject(const QString& error)>;
    void RunLogin(TClientConn& conn, QString user, QString password, TLoginReply reply,
                  TFailureReply failure);
    void RunSearch(TClientConn& conn, TClientSearch search, TReplyOf reply, TFailureReply failure);
    // A login whose pace held it may run now.
    void LoginDue(quint64 serial);
    // Holds the waiting login until `start` (when that is later than `now`) or lets it run.
    void PaceLogin(quint64 serial, qint64 start, qint64 now);
    // After a success of `user` from `peer`: that account's logins still waiting there are
    // counted afresh and given new turns.
    void RepaceLogins(const QString& peer, const QString& user);
    // Starts the due logins whose turn it is on the free login threads; the job's `after` runs
    // on the main thread with the result, before the reply is sent.
    void DispatchLogins();
    // Starts the waiting searches whose turn it is on the free search threads.
    void DispatchSearches();
    // Hands a job's reply to its client, if it is still there, and takes its next request.
    void Deliver(std::int32_t slot, quint64 serial, const TJobResult& result);
    void Send(TClientConn& conn, const QByteArray& frame);
    void SendJson(TClientConn& conn, const QJsonObject& o);
    bool Backlogged(const TClientConn& conn) const;
    // Closes connections past their login, frame or idle time.
    void Sweep();
    void Close(TClientConn& conn, const QString& why);
    int HttpPort() const;
    qint64 NowMs() const { return monotonic_.elapsed(); }

    // Constant after construction.
    const TClientServiceOptions options_;
    const platform::IClock& clock_;
    platform::ILogSink& log_;
    // Main thread only.
    QTcpServer* server_;
    TRecordUsers users_;
    std::array<std::unique_ptr<TClientConn>, TRecordUsers::kClientSlots> conns_;
    quint64 nextSerial_ = 1;
    QHash<QString, int> perAddress_;  // live connections per peer address
    TLoginThrottle throttle_;
    QElapsedTimer monotonic_;
    QTimer sweep_;
    struct TWaitingSearch {
        std::int32_t slot;
        TQueryWorker::Job job;
    };
    // Logins waiting for their pace or their turn, by the client's serial (in the order the
    // clients came). `timer` runs while the pace holds the login.
    struct TWaitingLogin {
        std::int32_t slot = -1;
        QString peer;
        QString user;
        TQueryWorker::Job job;
        std::function<void(const TJobResult&)> after;
        std::unique_ptr<QTimer> timer;
    };
    std::map<quint64, TWaitingLogin> waitingLogins_;
    TLoginTurns loginTurns_;  // the same logins, by the client's serial
    std::vector<std::unique_ptr<TQueryWorker>> loginWorkers_;
    std::vector<bool> loginBusy_;  // per login thread
    std::vector<std::unique_ptr<TQueryWorker>> searchWorkers_;
    std::vector<bool> searchBusy_;                    // per search thread
    TSearchTurns turns_;                              // clients by serial
    QHash<quint64, TWaitingSearch> waitingSearches_;  // by the client's serial
};

}  // namespace clientservice
