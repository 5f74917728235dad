// The simulated exchange's console link.
#include "fakepbx/FakeConsolePbx.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "console/ConsoleLayouts.h"
#include "console/ConsoleMsgs.h"
#include "pbx/MsgField.h"
#include "pbx/MsgHead.h"

namespace fakepbx {

using namespace pbx;

FakeConsolePbx::FakeConsolePbx(QObject* parent)
    : QObject(parent), server_(new QTcpServer(this)), heartbeat_(new QTimer(this)) {
    connect(server_, &QTcpServer::newConnection, this, &FakeConsolePbx::OnNewConnection);
    // Interval 0 means no heartbeats until SetHeartbeatPeriodMs gives a period, and even then the
    // timer starts only on an accepted login; each heartbeat carries the current session ID.
    heartbeat_->setInterval(0);
    connect(heartbeat_, &QTimer::timeout, this,
            [this] { SendBytes(BuildHeaderOnly(MsgType::Heartbeat, sessionId_)); });
}

FakeConsolePbx::~FakeConsolePbx() {
    // The socket's signals are detached from this object before the abort, so its disconnected
    // handler does not run against an object being destroyed.
    if (client_) {
        client_->disconnect(this);
        client_->abort();
    }
}

bool FakeConsolePbx::Listen(const QHostAddress& address, quint16 port) {
    return server_->listen(address, port);
}

quint16 FakeConsolePbx::Port() const { return server_->serverPort(); }

void FakeConsolePbx::SetHeartbeatPeriodMs(int ms) {
    heartbeat_->setInterval(ms);
    if (ms <= 0) heartbeat_->stop();
}

bool FakeConsolePbx::HasClient() const {
    return client_ && client_->state() == QAbstractSocket::ConnectedState;
}

void FakeConsolePbx::SendBytes(const QByteArray& bytes) {
    if (HasClient()) {
        client_->write(bytes);
        client_->flush();
    }
}

void FakeConsolePbx::DropLink() {
    heartbeat_->stop();
    if (client_) client_->abort();
}

void FakeConsolePbx::OnNewConnection() {
    while (QTcpSocket* s = server_->nextPendingConnection()) {
        // The old socket is detached before the abort, so its disconnected handler never runs and
        // it is deleted here. The reassembler is reset so that leftover bytes of the old stream
        // never join the new one.
        if (client_) {
            client_->disconnect(this);
            client_->abort();
            client_->deleteLater();
        }
        heartbeat_->stop();
        reassembler_.Reset();
        client_ = s;
        ++connections_;
        connect(s, &QTcpSocket::readyRead, this, &FakeConsolePbx::OnReadyRead);
        connect(s, &QTcpSocket::disconnected, this, [this, s] {
            s->deleteLater();
            // A socket that was already replaced leaves the current link's heartbeat running.
            if (client_ == s) heartbeat_->stop();
        });
    }
}

void FakeConsolePbx::OnReadyRead() {
    auto* s = qobject_cast<QTcpSocket*>(sender());
    // Data from a replaced socket that is still queued in the event loop is ignored.
    if (!s || s != client_) return;
    const auto res = reassembler_.Feed(s->readAll());
    for (const auto& msg : res.messages) OnMessage(msg);
}

void FakeConsolePbx::OnMessage(const QByteArray& msg) {
    if (!ChecksumHolds(msg)) ++badChecksums_;
    const auto head = TMsgHead::Read(msg);
    if (!head) return;
    if (head->TypeCode == static_cast<int16_t>(MsgType::Login)) {
        const auto login = TLoginMsg::Parse(msg);
        if (!login) return;
        logins_.push_back(*login);
        emit LoginReceived(login->UserName);
        // Logins are not added to received_. A reply goes out only when a status is set, and
        // heartbeats start only for the accepted status with a positive period.
        if (!loginReply_.isEmpty()) {
            SendBytes(BuildLoginReply(loginReply_, sessionId_));
            if (loginReply_ == kLoginAccepted && heartbeat_->interval() > 0) heartbeat_->start();
        }
        return;
    }
    received_.push_back(msg);
    emit MessageReceived(msg);
    using Request = console::TPortRequestLayout;
    // A list request has marker 1 in the port-request layout. The extension list is answered even
    // when empty (with the end message), the class list only when items were set.
    const bool listRequest = ReadField(msg, Request::Marker) == 1;
    if (head->TypeCode == static_cast<int16_t>(MsgType::ExtensionList) && listRequest)
        AnswerListRequest(MsgType::ExtensionList, extItems_, ReadField(msg, Request::Port));
    if (head->TypeCode == static_cast<int16_t>(MsgType::ServiceClass) && listRequest &&
        !classItems_.empty())
        AnswerListRequest(MsgType::ServiceClass, classItems_, ReadField(msg, Request::Port));
    if (answerSms_ && head->TypeCode == static_cast<int16_t>(MsgType::Sms) &&
        console::ParseSmsStatus(msg).code == 1) {  // a send request: the board is ready
        // The first reply carries SMS ID 1, the next 2, and so on across every link.
        ++smsId_;
        SendBytes(
            FrameMessage(console::BuildSmsStatus(sessionId_, {3, static_cast<int16_t>(smsId_)})));
    }
}

void FakeConsolePbx::AnswerListRequest(MsgType type, const std::vector<QByteArray>& items,
                                       int16_t index) {
    // Both lists answer with marker and index where a marked reply has marker and value.
    using Reply = console::TMarkedReplyLayout;
    static_assert(console::TExtensionItemLayout::Marker.Offset == Reply::Marker.Offset &&
                  console::TExtensionItemLayout::Index.Offset == Reply::Value.Offset);
    // Items are sent unchanged, without FrameMessage, unlike the end message. The first item in
    // list order whose index is at least the one asked for wins: with indexes 0, 1, 5, a request
    // for 2 sends item 5 and a request for 6 sends the end message with index -1.
    for (const QByteArray& item : items) {
        if (ReadField(item, Reply::Value) >= index) {
            SendBytes(item);
            return;
        }
    }
    QByteArray end = NewMsg(type, sessionId_, console::TExtensionItemLayout::Size);
    WriteField(end, Reply::Marker, int16_t(1));
    WriteField(end, Reply::Value, int16_t(-1));
    SendBytes(FrameMessage(end));
}

}  // namespace fakepbx
