// The simulated exchange's console link: accepts the console's login and answers it with a status
// and a session ID, sends heartbeats, records every message the console sends, walks its extension
// list one request at a time, and sends whatever bytes a test gives it.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <map>
#include <vector>

#include "pbx/LoginMsg.h"
#include "pbx/MsgReassembler.h"

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace fakepbx {

// One console link at a time; a new connection replaces the old one. Lives on the thread whose
// event loop runs it.
class FakeConsolePbx : public QObject {
    Q_OBJECT
  public:
    explicit FakeConsolePbx(QObject* parent = nullptr);
    ~FakeConsolePbx() override;

    bool Listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 Port() const;

    // The status and session ID of the login reply ("1000", 5 at start); empty status: no reply.
    void SetLoginReply(const QByteArray& status, int16_t sessionId) {
        loginReply_ = status;
        sessionId_ = sessionId;
    }
    // Heartbeats after an accepted login, every `ms` (0: none; stops them at once too).
    void SetHeartbeatPeriodMs(int ms);
    // Extension-list items (type 34 messages, index at offset 16): a request for index i is
    // answered with the first item whose index is i or above, else with the end of the list (index
    // -1).
    void SetExtensionItems(std::vector<QByteArray> items) { extItems_ = std::move(items); }
    // Service-class items (type 36 messages, index at offset 16), served the same way.
    void SetClassItems(std::vector<QByteArray> items) { classItems_ = std::move(items); }
    // Answers an SMS request (code 1) with "ready" (status 3) at once.
    void SetAnswerSmsRequests(bool on) { answerSms_ = on; }

    void SendBytes(const QByteArray& bytes);
    void DropLink();

    bool HasClient() const;
    int Connections() const { return connections_; }
    const std::vector<pbx::TLoginMsg>& Logins() const { return logins_; }
    // Every message received after the login, in order (as sent, magic and checksum included).
    const std::vector<QByteArray>& Received() const { return received_; }
    int BadChecksums() const { return badChecksums_; }

  signals:
    void MessageReceived(const QByteArray& msg);
    void LoginReceived(const QByteArray& userName);

  private:
    void OnNewConnection();
    void OnReadyRead();
    void OnMessage(const QByteArray& msg);
    void AnswerListRequest(pbx::MsgType type, const std::vector<QByteArray>& items, int16_t index);

    QTcpServer* server_;
    QPointer<QTcpSocket> client_;
    QTimer* heartbeat_;
    pbx::TMsgReassembler reassembler_;
    QByteArray loginReply_ = pbx::kLoginAccepted;
    int16_t sessionId_ = 5;
    std::vector<QByteArray> extItems_;
    std::vector<QByteArray> classItems_;
    bool answerSms_ = false;
    int16_t smsId_ = 0;
    int connections_ = 0;
    std::vector<pbx::TLoginMsg> logins_;
    std::vector<QByteArray> received_;
    int badChecksums_ = 0;
};

}  // namespace fakepbx
