// The recording link on QTcpSocket: connect with its own time-out, login, keep-alive supervision,
// automatic reconnection, and the service state that the main window shows.
#include "recording/RecordLink.h"

#include <QTcpSocket>
#include <QTimer>

#include "pbx/LoginMsg.h"
#include "pbx/MsgHead.h"
#include "pbx/PbxText.h"
#include "pbx/RecordControlMsg.h"
#include "platform/LogSink.h"
#include "recording/SocketMsgRing.h"

namespace {
const QString kServiceTitle = QStringLiteral("录音服务");
const QString kServerTitle = QStringLiteral("录音服务器");
constexpr qint64 kSocketReadBuffer =
    64 * 1024;  // beyond this the exchange waits (TCP flow control)

QTimer* MakeTimer(QObject* parent, int ms, bool singleShot) {
    auto* t = new QTimer(parent);
    t->setInterval(ms);
    t->setSingleShot(singleShot);
    return t;
}
}  // namespace

TRecordLink::TRecordLink(TRecordLinkParams params, TProcessRecordMsg& processor,
                         std::atomic<bool>& acceptVoice, INotifier& notifier, ILogSink& log,
                         QObject* parent)
    : QObject(parent),
      params_(std::move(params)),
      processor_(processor),
      notifier_(notifier),
      log_(log),
      socket_(new QTcpSocket(this)),
      autoLogin_(MakeTimer(this, params_.autoLoginMs, true)),
      pulse_(MakeTimer(this, params_.pulseMs, false)),
      linkUpDelay_(MakeTimer(this, params_.linkUpDelayMs, true)),
      connectTimeout_(MakeTimer(this, params_.connectTimeoutMs, true)),
      acceptVoice_(acceptVoice) {
    acceptVoice_.store(false, std::memory_order_release);
    socket_->setReadBufferSize(kSocketReadBuffer);
    connect(socket_, &QTcpSocket::connected, this, &TRecordLink::OnConnected);
    connect(socket_, &QTcpSocket::disconnected, this, &TRecordLink::OnDisconnected);
    connect(socket_, &QTcpSocket::errorOccurred, this, &TRecordLink::OnError);
    connect(socket_, &QTcpSocket::readyRead, this, &TRecordLink::DrainSocket);
    connect(autoLogin_, &QTimer::timeout, this, &TRecordLink::ConnectToPbx);
    connect(pulse_, &QTimer::timeout, this, &TRecordLink::OnPulse);
    connect(linkUpDelay_, &QTimer::timeout, this, &TRecordLink::AfterLinkUp);
    connect(connectTimeout_, &QTimer::timeout, this, &TRecordLink::OnConnectTimeout);
    ring_ = std::make_unique<TSocketMsgRing>(
        [this](QByteArrayView chunk) { processor_.ProcessSocketData(chunk); },
        [this] { DrainSocket(); }, log_);
    processor_.SetLinkControl(this);
}

TRecordLink::~TRecordLink() {
    acceptVoice_.store(false, std::memory_order_release);
    processor_.SetLinkControl(nullptr);
    closingLocally_ = true;
    socket_->disconnect(this);
    socket_->abort();
    ring_.reset();
}

void TRecordLink::SetPbxAddress(const QString& hostIP, const QString& portText) {
    params_.hostIP = hostIP;
    params_.portText = portText;
}

void TRecordLink::SetLogin(const QString& userName, const QString& password) {
    params_.userName = userName;
    params_.password = password;
}

QString TRecordLink::StartButtonCaption() const {
    return serviceState_ == 1 ? QStringLiteral("停止录音") : QStringLiteral("启动录音");
}

bool TRecordLink::IsConnected() const {
    return socket_->state() == QAbstractSocket::ConnectedState;
}

bool TRecordLink::AutoLoginArmed() const { return autoLogin_->isActive(); }

void TRecordLink::Balloon(const QString& title, const QString& text, BoxIcon icon) {
    notifier_.Balloon(title, text, icon);
}

void TRecordLink::SetServiceState(int state) {
    if (state == serviceState_) return;
    serviceState_ = state;
    emit ServiceStateChanged(serviceState_, StartButtonCaption());
}

void TRecordLink::ToggleRecordService() {
    if (serviceState_ == 0) {
        ConnectToPbx();
        return;
    }
    CloseSocket();
    // Channels still recording end with their records even when the link was already down.
    processor_.StopAllRecordings();
    SetServiceState(0);
    Balloon(kServiceTitle, QStringLiteral("录音服务终止"), BoxIcon::Warning);
    DisableAutoLogin();
}

void TRecordLink::EnableAutoLogin() { autoLogin_->start(); }

void TRecordLink::DisableAutoLogin() { autoLogin_->stop(); }

void TRecordLink::CloseLink() { CloseSocket(); }

void TRecordLink::CloseSocket() {
    linkUpDelay_->stop();
    connectTimeout_->stop();
    const bool wasConnected = IsConnected();
    closingLocally_ = true;
    socket_->abort();
    closingLocally_ = false;
    acceptVoice_.store(false, std::memory_order_release);
    if (wasConnected) {
        // A link we close ourselves ends its calls like a dropped one.
        processor_.StopAllRecordings();
        emit LinkStateChanged(false);
    }
}

void TRecordLink::ConnectToPbx() {
    CloseSocket();
    bool ok = false;
    const uint port = params_.portText.trimmed().toUInt(&ok);
    if (!ok || port == 0 || port > 65535) {
        const QString text = QStringLiteral("PBX端口无效:%1").arg(params_.portText);
        log_.DebugLog(text);
        Balloon(kServiceTitle, text, BoxIcon::Error);
        EnableAutoLogin();
        return;
    }
    socket_->connectToHost(params_.hostIP, static_cast<quint16>(port));
    connectTimeout_->start();
    Balloon(kServiceTitle, QStringLiteral("正在连接至PBX->%1").arg(params_.hostIP),
            BoxIcon::Information);
}

void TRecordLink::OnConnected() {
    connectTimeout_->stop();
    acceptVoice_.store(true, std::memory_order_release);
    // A fresh connection starts with an empty ring and no carried bytes; the supervision counts
    // from now, so that an exchange that never sends anything is noticed too.
    ring_->Reset();
    processor_.ResetCarry();
    RestartPulse();
    emit LinkStateChanged(true);
    linkUpDelay_->start();
}

void TRecordLink::AfterLinkUp() {
    if (!IsConnected()) return;
    Balloon(kServiceTitle, QStringLiteral("连接至PBX->%1 成功！").arg(params_.hostIP),
            BoxIcon::Information);
    log_.DebugLog(QStringLiteral("Winsock_TCP Connected!"));
    Login();
}

void TRecordLink::Login() {
    pbx::TLoginMsg login;
    login.UserName = pbx::EncodePbxText(params_.userName);
    login.Password = pbx::EncodePbxText(params_.password);
    login.ClientKind = pbx::kClientKindRecording;
    const auto msg = login.Build();
    if (!msg) {
        log_.DebugLog(QStringLiteral("用户名或密码过长,未发送登录包!"));
        Balloon(kServerTitle, QStringLiteral("用户名或密码过长!"), BoxIcon::Error);
        return;
    }
    Balloon(kServerTitle, QStringLiteral("正在登录至PBX->%1...").arg(params_.hostIP),
            BoxIcon::Information);
    SendRecordLinkPacket(*msg);
    Balloon(kServerTitle, QStringLiteral("正在登录至PBX->%1......").arg(params_.hostIP),
            BoxIcon::Information);
}

void TRecordLink::LoginAnswered(const QByteArray& status) {
    if (status == pbx::kLoginAccepted) {
        // Success is not announced while the calls cannot be stored.
        const QString storageFault = storageFault_ ? storageFault_() : QString();
        if (storageFault.isEmpty())
            Balloon(kServerTitle, QStringLiteral("服务器启动成功！"), BoxIcon::Information);
        else
            Balloon(kServerTitle, QStringLiteral("已登录PBX,但录音存储故障:%1").arg(storageFault),
                    BoxIcon::Error);
        SetServiceState(1);
        DisableAutoLogin();
    } else if (status == pbx::kLoginWrongPassword) {
        Balloon(kServerTitle, QStringLiteral("密码错误!"), BoxIcon::Error);
        EnableAutoLogin();
    } else {
        Balloon(kServerTitle, QStringLiteral("登录失败！"), BoxIcon::Error);
        EnableAutoLogin();
    }
}

bool TRecordLink::SendRecordLinkPacket(const QByteArray& msg) {
    const QByteArray framed = pbx::FrameMessage(msg);
    if (framed.isEmpty()) {
        log_.DebugLog(QStringLiteral("发送包长度错误:%1").arg(msg.size()));
        return false;
    }
    // Sent only while connected; otherwise the message is dropped.
    if (!IsConnected()) return false;
    socket_->write(framed);
    return true;
}

void TRecordLink::SendKeepAlive() {
    SendRecordLinkPacket(pbx::BuildKeepAlive());
    log_.DebugLog(QStringLiteral("sendMsg_QueryIP !"));
}

void TRecordLink::RestartPulse() { pulse_->start(); }

void TRecordLink::OnPulse() {
    if (processor_.PulseMisses() == 0) {
        SendKeepAlive();
        processor_.CountPulseMiss();
    } else {
        RestartRecordLink();
    }
}

void TRecordLink::RestartRecordLink() {
    processor_.StopAllRecordings();
    pulse_->stop();
    ToggleRecordService();
    EnableAutoLogin();
}

void TRecordLink::OnDisconnected() {
    if (closingLocally_) return;
    acceptVoice_.store(false, std::memory_order_release);
    linkUpDelay_->stop();
    log_.DebugLog(QStringLiteral("Winsock_TCP Closed!"));
    processor_.StopAllRecordings();
    emit LinkStateChanged(false);
}

void TRecordLink::OnError(QAbstractSocket::SocketError error) {
    if (closingLocally_) return;
    // The exchange closing the link is the close event, not an error.
    if (error == QAbstractSocket::RemoteHostClosedError) return;
    connectTimeout_->stop();
    log_.DebugLog(
        QStringLiteral("Winsock_TCP Error:%1 %2").arg(int(error)).arg(socket_->errorString()));
    EnableAutoLogin();
}

void TRecordLink::OnConnectTimeout() {
    log_.DebugLog(QStringLiteral("连接PBX超时:%1").arg(params_.hostIP));
    CloseSocket();
    EnableAutoLogin();
}

void TRecordLink::Shutdown() {
    autoLogin_->stop();
    pulse_->stop();
    processor_.StopAllRecordings();
    CloseSocket();
    SetServiceState(0);
}

void TRecordLink::DrainSocket() {
    // At most 10,240 bytes per slot; when every slot waits, the rest stays in the socket and is
    // read once a slot has been processed.
    while (socket_->bytesAvailable() > 0 && !ring_->Full()) {
        const QByteArray chunk = socket_->read(pbx::kMaxChunkSize);
        if (chunk.isEmpty()) break;
        ring_->Store(chunk);
    }
}
