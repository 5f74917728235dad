// Console link: connect, disconnect, send, receive and the heartbeat watchdog.
#include "console/ConsoleLink.h"

#include <QEventLoop>
#include <algorithm>

#include "pbx/LoginMsg.h"
#include "pbx/MsgHead.h"
#include "pbx/PbxText.h"

namespace console {
namespace {
const QString kLoginTitle = QStringLiteral("登录信息");
const QString kInfoTitle = QStringLiteral("信息提示");
}  // namespace

// Builds the same login message as SendLogin and throws it away, so the login window can refuse a
// number or password that SendLogin would refuse, before anything is sent.
bool LoginTextsFit(const QString& telNo, const QString& password) {
    pbx::TLoginMsg login;
    login.UserName = pbx::EncodePbxText(telNo);
    login.Password = pbx::EncodePbxText(password);
    login.ClientKind = pbx::kClientKindConsole;
    return login.Build().has_value();
}

TConsoleLink::TConsoleLink(TNetPhoneSysParam& state, IConsoleView& view,
                           platform::INotifier& notifier, platform::IPrompter& prompter,
                           platform::ILogSink& log, QObject* parent)
    : QObject(parent),
      state_(state),
      view_(view),
      notifier_(notifier),
      prompter_(prompter),
      log_(log) {
    // The default watchdog period. SetPulsePeriodMs can replace it, and StartPulseWatch keeps
    // whatever interval is set.
    pulseTimer_.setInterval(15000);
    connect(&pulseTimer_, &QTimer::timeout, this, &TConsoleLink::PulseTick);
    // One-shot because ScheduleRelogin starts the timer again for every try, each time with a
    // longer delay.
    reloginTimer_.setSingleShot(true);
    connect(&reloginTimer_, &QTimer::timeout, this, &TConsoleLink::ReloginTick);
    connect(&socket_, &QTcpSocket::readyRead, this, &TConsoleLink::OnReadyRead);
    connect(&socket_, &QTcpSocket::disconnected, this, &TConsoleLink::OnSocketDisconnected);
    connect(&socket_, &QTcpSocket::errorOccurred, this, &TConsoleLink::OnSocketError);
}

// Setting closing_ and unhooking the socket's signals keeps abort() from running this object's
// handlers while it is being destroyed.
TConsoleLink::~TConsoleLink() {
    closing_ = true;
    socket_.disconnect(this);
    socket_.abort();
}

bool TConsoleLink::Connect(const QString& host, const QString& portText) {
    bool ok = false;
    const uint port = portText.trimmed().toUInt(&ok);
    if (!ok || port > 65535) {
        notifier_.Balloon(kLoginTitle, QStringLiteral("主机连接失败！"),
                          platform::BoxIcon::Information);
        return false;
    }
    notifier_.Balloon(kLoginTitle, QStringLiteral("正在连接主机..."),
                      platform::BoxIcon::Information);
    // A socket that is still connecting or connected is dropped quietly (closing_ set), so the
    // disconnected-link notice is not shown for it.
    if (socket_.state() != QAbstractSocket::UnconnectedState) {
        closing_ = true;
        socket_.abort();
        closing_ = false;
    }
    // Raising the count here means chunks of the old connection that are still queued are dropped
    // by OnReadyRead's check.
    ++connection_;
    QEventLoop wait;
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, &wait, &QEventLoop::quit);
    auto c1 = connect(&socket_, &QTcpSocket::connected, &wait, &QEventLoop::quit);
    auto c2 = connect(&socket_, &QTcpSocket::errorOccurred, &wait, &QEventLoop::quit);
    closing_ = true;  // a failed attempt is not a disconnection of the link
    socket_.connectToHost(host, static_cast<quint16>(port));
    // connectToHost can fail at once and leave the socket unconnected. The nested loop is entered
    // only while the attempt is still going, and it ends on connected, on an error or after
    // connectToHost's time-out.
    if (socket_.state() != QAbstractSocket::ConnectedState &&
        socket_.state() != QAbstractSocket::UnconnectedState) {
        timeout.start(connectTimeoutMs_);
        wait.exec();
    }
    disconnect(c1);
    disconnect(c2);
    // A time-out leaves the socket still connecting, so it is aborted while closing_ is still
    // true. The half-made attempt then fires no disconnection or error handlers.
    if (socket_.state() != QAbstractSocket::ConnectedState) {
        socket_.abort();
        closing_ = false;
        notifier_.Balloon(kLoginTitle, QStringLiteral("主机连接失败！"),
                          platform::BoxIcon::Information);
        return false;
    }
    closing_ = false;
    if (onConnected_) onConnected_();
    state_.Connected = 1;
    view_.ShowPhoneStatus(QStringLiteral("主机连接成功！"), 0);
    notifier_.Balloon(kLoginTitle, QStringLiteral("主机连接成功！"),
                      platform::BoxIcon::Information);
    // Bytes that came with the connection are read once the caller is back in the event loop.
    if (socket_.bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &TConsoleLink::OnReadyRead, Qt::QueuedConnection);
    return true;
}

void TConsoleLink::Disconnect() {
    closing_ = true;
    socket_.abort();
    // Also raised after the abort, so chunks read before it and still queued are not handed to the
    // dispatcher.
    ++connection_;
    closing_ = false;
    DisconnectedEvent();
    // Unlike OnSocketDisconnected, this ends the session, so SendCommand refuses to send until a
    // new login reply sets an ID.
    state_.ID = kNoSession;
    notifier_.Balloon(kInfoTitle, QStringLiteral("主机连接断开!"), platform::BoxIcon::Warning);
}

void TConsoleLink::DisconnectedEvent() {
    state_.Connected = 0;
    view_.ShowPhoneStatus(QStringLiteral("主机连接断开！"), 0);
    notifier_.Balloon(kInfoTitle, QStringLiteral("主机连接断开！"), platform::BoxIcon::Information);
}

void TConsoleLink::OnSocketDisconnected() {
    if (closing_) return;
    // The exchange closed the link: the session stays until the watchdog logs in again.
    DisconnectedEvent();
}

void TConsoleLink::OnSocketError(QAbstractSocket::SocketError error) {
    // A closed remote end is reported through OnSocketDisconnected. The operator is prompted only
    // for errors that arrive while the link still counts as connected.
    if (closing_ || error == QAbstractSocket::RemoteHostClosedError) return;
    if (socket_.state() == QAbstractSocket::ConnectedState) {
        // The socket's own words (English) go to the log; the operator reads what to do.
        log_.DebugLog(QStringLiteral("与主机的连接出错: %1").arg(socket_.errorString()));
        prompter_.Error(QString(), QStringLiteral("与主机的连接出错,请检查网络后重新登录。"));
    }
}

bool TConsoleLink::SendLogin(const QString& telNo, const QString& password) {
    pbx::TLoginMsg login;
    login.UserName = pbx::EncodePbxText(telNo);
    login.Password = pbx::EncodePbxText(password);
    login.ClientKind = pbx::kClientKindConsole;
    const auto msg = login.Build();
    if (!msg) {
        log_.DebugLog(QStringLiteral("登录号码或密码超过20字节,未发送登录报文"));
        return false;
    }
    // The texts are handed over before sending, so the dispatcher already holds them when the
    // login reply arrives.
    if (loginTexts_) loginTexts_(telNo, password);
    SendPacket(*msg);
    return true;
}

void TConsoleLink::LogOff() {
    state_.LoggedIn = 0;
    pulseTimer_.stop();
    relogging_ = false;
    reloginTimer_.stop();
}

void TConsoleLink::StartPulseWatch() {
    relogging_ = false;
    reloginTimer_.stop();
    reloginDelayMs_ = reloginFirstMs_;
    pulseTimer_.start();
}

void TConsoleLink::SetReloginDelaysMs(int firstMs, int maxMs) {
    reloginFirstMs_ = firstMs;
    // The maximum is kept at least as large as the first delay. With a smaller maximum, every try
    // would wait the first delay.
    reloginMaxMs_ = std::max(firstMs, maxMs);
    reloginDelayMs_ = firstMs;
}

void TConsoleLink::ScheduleRelogin() {
    if (!relogging_) return;
    // Rounded up for the notice: 5000 ms shows 5 s and 1500 ms shows 2 s.
    const int seconds = (reloginDelayMs_ + 999) / 1000;
    view_.ShowPhoneStatus(QStringLiteral("主机失去连接,%1秒后重新登录...").arg(seconds), 1);
    reloginTimer_.start(reloginDelayMs_);
    // The notice and the timer use the current delay, and only the next try gets the doubled one.
    // With the defaults the pauses are 5, 10, 20, 40, 60, 60... seconds.
    reloginDelayMs_ = std::min(reloginDelayMs_ * 2, reloginMaxMs_);
}

void TConsoleLink::ReloginTick() {
    // relogging_ is cleared by StartPulseWatch (login accepted) and by LogOff. A tick that fires
    // after that does nothing.
    if (!relogging_) return;
    view_.RunLogin();
    ScheduleRelogin();
}

void TConsoleLink::SendPacket(QByteArrayView message) {
    const QByteArray framed = pbx::FrameMessage(message);
    // An empty frame means FrameMessage refused the message, so nothing is written and the link
    // stays up.
    if (framed.isEmpty()) {
        log_.DebugLog(QStringLiteral("报文格式错误,未发送 Len:%1").arg(message.size()));
        return;
    }
    if (socket_.state() != QAbstractSocket::ConnectedState ||
        socket_.write(framed) != framed.size()) {
        DropAfterWriteFailure();
        return;
    }
    socket_.flush();
}

void TConsoleLink::DropAfterWriteFailure() {
    closing_ = true;
    socket_.abort();
    ++connection_;
    closing_ = false;
    DisconnectedEvent();
    notifier_.Balloon(QStringLiteral("网络"), QStringLiteral("网络连接异常,请重新登录！"),
                      platform::BoxIcon::Error);
}

void TConsoleLink::OnReadyRead() {
    // Read at once, hand over from the event loop: Qt does not emit readyRead again while its slot
    // runs, so a handler that waits for the operator (a message box) would otherwise leave the
    // link unread, heartbeats included, until the box is closed. Chunks keep their order; those
    // of a connection that has since been closed are dropped.
    while (socket_.bytesAvailable() > 0) {
        // At most kConsoleChunkMax bytes per chunk. An empty read ends the loop, so a socket that
        // reports bytes but yields none cannot spin here.
        const QByteArray chunk = socket_.read(pbx::kConsoleChunkMax);
        if (chunk.isEmpty()) break;
        // The connection count is taken when the chunk is read. A queued chunk from a connection
        // that is later closed or replaced no longer matches connection_ and is dropped.
        const quint64 connection = connection_;
        QMetaObject::invokeMethod(
            this,
            [this, chunk, connection] {
                if (connection == connection_ && chunkHandler_) chunkHandler_(chunk);
            },
            Qt::QueuedConnection);
    }
}

void TConsoleLink::PulseTick() {
    // A PulseSeen of 1 is cleared and the link is kept, so the flag must be set again within each
    // period. A link that falls silent just after a tick is dropped at the second tick, between
    // one and two periods later (15–30 s by default).
    if (state_.PulseSeen == 1) {
        state_.PulseSeen = 0;
        return;
    }
    Disconnect();
    notifier_.Balloon(QStringLiteral("网络"), QStringLiteral("主机失去连接!"),
                      platform::BoxIcon::Error);
    // Off before the new login: its accepted reply turns the watchdog on again and ends the tries.
    pulseTimer_.stop();
    relogging_ = true;
    // Each loss starts the backoff from the first delay, whatever the delay reached in an earlier
    // run of retries.
    reloginDelayMs_ = reloginFirstMs_;
    // The first try runs at once. ScheduleRelogin then sets the pause before the second try.
    view_.RunLogin();
    ScheduleRelogin();
}

}  // namespace console
