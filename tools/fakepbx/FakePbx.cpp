// The simulated exchange's recording link: login answers, heartbeats, call events, cut streams.
#include "fakepbx/FakePbx.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "pbx/MsgHead.h"
#include "pbx/RecordControlMsg.h"

namespace fakepbx {

using namespace pbx;

// Goes through TRecordControlMsg's own date conversion, so the six clock fields are exactly what
// SetPbxDateTime produces for that time.
FakeCall& FakeCall::At(const QDateTime& t) {
    TRecordControlMsg m;
    m.SetPbxDateTime(t);
    pbxTime = m.PbxTime;
    return *this;
}

FakePbx::FakePbx(QObject* parent)
    : QObject(parent), server_(new QTcpServer(this)), heartbeat_(new QTimer(this)) {
    connect(server_, &QTcpServer::newConnection, this, &FakePbx::OnNewConnection);
    connect(heartbeat_, &QTimer::timeout, this, &FakePbx::SendHeartbeat);
}

FakePbx::~FakePbx() {
    if (client_) client_->abort();
}

bool FakePbx::Listen(const QHostAddress& address, quint16 port) {
    return server_->listen(address, port);
}

quint16 FakePbx::Port() const { return server_->serverPort(); }

bool FakePbx::HasClient() const {
    return client_ && client_->state() == QAbstractSocket::ConnectedState;
}

void FakePbx::SetHeartbeatPeriodMs(int ms) {
    heartbeat_->setInterval(ms);
    if (ms <= 0) heartbeat_->stop();
}

// Values are narrowed by static_cast, so an int out of 16-bit range wraps: channel 65537 becomes
// 1.
QByteArray FakePbx::RecordControl(RecordSubType subType, const FakeCall& call) {
    TRecordControlMsg m;
    m.SubTypeCode = static_cast<uint16_t>(subType);
    m.ChannelID = static_cast<int16_t>(call.channel);
    m.FilePrefixNo = static_cast<int16_t>(call.filePrefixNo);
    m.IOFlag = static_cast<uint16_t>(call.ioFlag);
    m.TelNo1 = call.telNo1;
    m.TelNo2 = call.telNo2;
    m.DivertTelNo = call.divertTelNo;
    m.PbxTime = call.pbxTime;
    return m.Build();
}

void FakePbx::SendHeartbeat() { SendBytes(BuildHeaderOnly(MsgType::Heartbeat)); }

void FakePbx::SendSplit(const QByteArray& bytes, std::vector<int> cuts, int gapMs) {
    int from = 0;
    // Cuts that do not move past the previous cut, or that lie outside the bytes, are skipped: for
    // 10 bytes and cuts 3, 3, 12, 7 the pieces are bytes 0-3, 3-7 and 7-10. The last piece carries
    // the gap too.
    for (int cut : cuts) {
        if (cut <= from || cut >= bytes.size()) continue;
        queue_.push_back({bytes.mid(from, cut - from), gapMs});
        from = cut;
    }
    queue_.push_back({bytes.mid(from), gapMs});
    Pump();
}

void FakePbx::Pump() {
    // Pieces are written back to back until one has a gap; a single-shot timer then resumes the
    // queue. Pieces popped while no client is connected are discarded.
    while (!queue_.empty() && !waiting_) {
        const Piece p = queue_.front();
        queue_.pop_front();
        if (client_) {
            client_->write(p.bytes);
            client_->flush();
        }
        if (p.gapMs > 0) {
            waiting_ = true;
            QTimer::singleShot(p.gapMs, this, [this] {
                waiting_ = false;
                Pump();
            });
        }
    }
}

bool FakePbx::SendQueueEmpty() const {
    return queue_.empty() && !waiting_ && (!client_ || client_->bytesToWrite() == 0);
}

void FakePbx::DropLink() {
    heartbeat_->stop();
    queue_.clear();
    if (client_) {
        // disconnectFromHost may leave the socket closing while bytes are still unwritten; abort
        // then closes it at once and discards them.
        client_->disconnectFromHost();
        if (client_ && client_->state() != QAbstractSocket::UnconnectedState) client_->abort();
    }
}

void FakePbx::OnNewConnection() {
    while (QTcpSocket* s = server_->nextPendingConnection()) {
        // The old socket is detached before the abort, so no ClientDisconnected is emitted for it.
        // The send queue is cleared so pieces meant for the old link never reach the new one.
        if (client_) {
            client_->disconnect(this);
            client_->abort();
            client_->deleteLater();
        }
        heartbeat_->stop();
        queue_.clear();
        reassembler_.Reset();
        client_ = s;
        ++connections_;
        connect(s, &QTcpSocket::readyRead, this, &FakePbx::OnReadyRead);
        connect(s, &QTcpSocket::disconnected, this, [this, s] {
            s->deleteLater();
            if (client_ == s) {
                heartbeat_->stop();
                emit ClientDisconnected();
            }
        });
        emit ClientConnected();
    }
}

void FakePbx::OnReadyRead() {
    auto* s = qobject_cast<QTcpSocket*>(sender());
    if (!s || s != client_) return;
    const auto res = reassembler_.Feed(s->readAll());
    // Framing errors accumulate over every link; no counter is reset on reconnection.
    framingErrors_ += res.framingErrors;
    for (const auto& msg : res.messages) OnMessage(msg);
}

void FakePbx::OnMessage(const QByteArray& msg) {
    if (!ChecksumHolds(msg)) ++badChecksums_;
    const auto head = TMsgHead::Read(msg);
    if (!head) return;
    if (head->TypeCode == static_cast<int16_t>(MsgType::Login)) {
        const auto login = TLoginMsg::Parse(msg);
        if (!login) return;
        logins_.push_back(*login);
        emit LoginReceived(login->UserName, login->ClientKind);
        // With no status set, the login is recorded and signalled but left unanswered.
        if (!loginReply_.isEmpty()) {
            SendBytes(BuildLoginReply(loginReply_));
            if (loginReply_ == kLoginAccepted && heartbeat_->interval() > 0) heartbeat_->start();
        }
    } else if (head->TypeCode == static_cast<int16_t>(MsgType::RecordControl) &&
               ReadU16(msg, 12) == static_cast<uint16_t>(RecordSubType::QueryIP)) {
        // A record-control message whose subtype at byte 12 is QueryIP counts as a keep-alive; any
        // other message only adds to the checksum count.
        ++keepAlives_;
        emit KeepAliveReceived();
        if (answerKeepAlive_) SendHeartbeat();
    }
}

}  // namespace fakepbx
