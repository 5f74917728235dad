// The simulated exchange's recording link: accepts our login, answers it as told, sends heartbeats
// and recording-control messages, cuts its byte stream anywhere and drops the link on demand.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "pbx/LoginMsg.h"
#include "pbx/MsgReassembler.h"
#include "pbx/PbxWire.h"

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace fakepbx {

// The content of one recording-control message.
struct FakeCall {
    int channel = 0;
    int filePrefixNo = 1;
    int ioFlag = 0;
    QByteArray telNo1;
    QByteArray telNo2;
    QByteArray divertTelNo;
    // The exchange's clock: year, month, day, hour, minute, second (any numbers, valid or not).
    std::array<uint16_t, 6> pbxTime{};
    FakeCall& At(const QDateTime& t);  // sets pbxTime from a date-time
};

// One object per simulated exchange; lives on the thread whose event loop runs it. Serves one
// recording link at a time: a new connection replaces the old one.
class FakePbx : public QObject {
    Q_OBJECT
  public:
    explicit FakePbx(QObject* parent = nullptr);
    ~FakePbx() override;

    // Listens on `address`:`port` (0: a free port). False when the port cannot be bound.
    bool Listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 Port() const;

    // The status sent in reply to every login ("1000" at start); empty: no reply at all.
    void SetLoginReply(const QByteArray& status) { loginReply_ = status; }
    // Period of the heartbeats sent after an accepted login; 0 stops them (at once, too).
    void SetHeartbeatPeriodMs(int ms);
    // Whether each keep-alive received is answered with a heartbeat (off at start).
    void SetAnswerKeepAlive(bool on) { answerKeepAlive_ = on; }

    // The framed message of a call event.
    static QByteArray RecordControl(pbx::RecordSubType subType, const FakeCall& call);
    void SendOccupied(const FakeCall& call) {
        SendBytes(RecordControl(pbx::RecordSubType::Occupied, call));
    }
    void SendStart(const FakeCall& call) {
        SendBytes(RecordControl(pbx::RecordSubType::Start, call));
    }
    void SendStop(const FakeCall& call) {
        SendBytes(RecordControl(pbx::RecordSubType::Stop, call));
    }
    void SendHeartbeat();
    // Queues bytes to go out in one write.
    void SendBytes(const QByteArray& bytes) { SendSplit(bytes, {}, 0); }
    // Queues bytes to go out cut at the given offsets (ascending), as separate writes `gapMs`
    // apart, so that the receiver sees them as separate chunks. Everything sent later waits behind.
    void SendSplit(const QByteArray& bytes, std::vector<int> cuts, int gapMs);
    // True when everything queued has been written into the connection (the peer's system has
    // it), none of it left waiting in a queue of ours or of the socket.
    bool SendQueueEmpty() const;

    // Closes the current link from the exchange's side.
    void DropLink();

    // What the exchange has seen.
    bool HasClient() const;
    int Connections() const { return connections_; }
    const std::vector<pbx::TLoginMsg>& Logins() const { return logins_; }
    int KeepAlives() const { return keepAlives_; }
    int BadChecksums() const { return badChecksums_; }
    int FramingErrors() const { return framingErrors_; }

  signals:
    void ClientConnected();
    void LoginReceived(const QByteArray& userName, const QByteArray& clientKind);
    void KeepAliveReceived();
    void ClientDisconnected();

  private:
    struct Piece {
        QByteArray bytes;
        int gapMs = 0;
    };
    void OnNewConnection();
    void OnReadyRead();
    void OnMessage(const QByteArray& msg);
    void Pump();

    QTcpServer* server_;
    QPointer<QTcpSocket> client_;
    QTimer* heartbeat_;
    pbx::TMsgReassembler reassembler_;
    QByteArray loginReply_ = pbx::kLoginAccepted;
    bool answerKeepAlive_ = false;
    std::deque<Piece> queue_;
    bool waiting_ = false;
    int connections_ = 0;
    std::vector<pbx::TLoginMsg> logins_;
    int keepAlives_ = 0;
    int badChecksums_ = 0;
    int framingErrors_ = 0;
};

}  // namespace fakepbx
