// The recording link: connect with its own time-out, login with a reply deadline, keep-alive
// supervision, automatic reconnection, and the service state that the main window shows.
#include "recording/RecordLink.h"

#include <QTimer>

#include "pbx/LoginMsg.h"
#include "pbx/MsgHead.h"
#include "pbx/PbxText.h"
#include "pbx/RecordControlMsg.h"
#include "platform/Clock.h"
#include "platform/LogSink.h"
#include "recording/ArrivalClock.h"
#include "recording/LinkSocket.h"

namespace recording {

namespace {
const QString kServiceTitle = QStringLiteral("录音服务");
const QString kServerTitle = QStringLiteral("录音服务器");
// On a reconnection OnConnected waits the smaller of this and params_.linkUpDelayMs before logging
// in. With a 2000 ms setting the wait is 200 ms; with a 100 ms setting it stays 100 ms.
constexpr int kReconnectLinkUpDelayMs = 200;  // a reconnection logs in sooner

// This is the clock that graceClock_ starts with. Every grace deadline given to the processor is
// its MonotonicMs plus params_.graceMs, and ExpireGrace is measured against the same clock.
const platform::SystemClock kSteadyClock;

// The timer is owned by `parent` and is deleted with it. It is not started here; each user starts
// it when its phase begins.
QTimer* MakeTimer(QObject* parent, int ms, bool singleShot) {
    auto* t = new QTimer(parent);
    t->setInterval(ms);
    t->setSingleShot(singleShot);
    return t;
}
}  // namespace

// The grace check runs at a quarter of the grace period, clamped to 10..1000 ms. For example,
// graceMs 30000 gives 7500, clamped to 1000; graceMs 20 gives 5, raised to 10. Expiry is therefore
// noticed at most about one tick late.
TRecordLink::TRecordLink(TRecordLinkParams params, TProcessRecordMsg& processor,
                         std::atomic<bool>& acceptVoice, platform::INotifier& notifier,
                         platform::ILogSink& log, QObject* parent)
    : QObject(parent),
      params_(std::move(params)),
      processor_(processor),
      notifier_(notifier),
      log_(log),
      arrivalClock_(std::make_unique<TArrivalClock>(log)),
      socket_(new TLinkSocket(*arrivalClock_, this)),
      autoLogin_(MakeTimer(this, params_.autoLoginMs, true)),
      pulse_(MakeTimer(this, params_.pulseMs, false)),
      linkUpDelay_(MakeTimer(this, params_.linkUpDelayMs, true)),
      connectTimeout_(MakeTimer(this, params_.connectTimeoutMs, true)),
      loginReply_(MakeTimer(this, params_.loginReplyMs, true)),
      grace_(MakeTimer(this, std::clamp(params_.graceMs / 4, 10, 1000), false)),
      graceClock_(&kSteadyClock),
      acceptVoice_(acceptVoice) {
    // Voice is refused from construction until OnConnected turns it on.
    acceptVoice_.store(false, std::memory_order_release);
    connect(socket_, &TLinkSocket::Connected, this, &TRecordLink::OnConnected);
    connect(socket_, &TLinkSocket::Closed, this, &TRecordLink::OnClosed);
    connect(socket_, &TLinkSocket::Failed, this, &TRecordLink::OnFailed);
    // Each ReadyRead drains one batch with DrainSocket's default limit. Any remainder is posted to
    // a later turn of the event loop.
    connect(socket_, &TLinkSocket::ReadyRead, this, [this] { DrainSocket(); });
    // The socket hands every message to PeekMessage with its arrival time. PeekMessage does
    // nothing unless the stopPeek_ hook is set.
    socket_->SetPeek([this](const QByteArray& msg, int64_t ns) { PeekMessage(msg, ns); });
    connect(autoLogin_, &QTimer::timeout, this, &TRecordLink::ConnectToPbx);
    connect(pulse_, &QTimer::timeout, this, &TRecordLink::OnPulse);
    connect(linkUpDelay_, &QTimer::timeout, this, &TRecordLink::AfterLinkUp);
    connect(connectTimeout_, &QTimer::timeout, this, &TRecordLink::OnConnectTimeout);
    connect(loginReply_, &QTimer::timeout, this, &TRecordLink::OnLoginTimeout);
    connect(grace_, &QTimer::timeout, this, &TRecordLink::OnGraceTick);
    // The processor calls RestartPulse and LoginAnswered back through this link. It asks the
    // loginPending_ flag, so a login reply that comes when no login was sent is ignored there.
    processor_.SetLinkControl(this);
    processor_.SetLoginPending([this] { return loginPending_; });
}

// The hooks are detached first so the processor never calls into a destroyed link.
// socket_->disconnect(this) cuts every socket signal to this object, so the Abort that follows
// cannot reach OnClosed or LinkLost.
TRecordLink::~TRecordLink() {
    acceptVoice_.store(false, std::memory_order_release);
    processor_.SetLinkControl(nullptr);
    processor_.SetLoginPending({});
    socket_->disconnect(this);
    socket_->Abort();
}

// The new address is only stored. It takes effect at the next ConnectToPbx.
void TRecordLink::SetPbxAddress(const QString& hostIP, const QString& portText) {
    params_.hostIP = hostIP;
    params_.portText = portText;
}

// The new credentials are only stored. They are used by the next Login.
void TRecordLink::SetLogin(const QString& userName, const QString& password) {
    params_.userName = userName;
    params_.password = password;
}

QString TRecordLink::StartButtonCaption() const {
    // What pressing the button does: once started, the service stops (also while it is still
    // connecting or retrying); otherwise it starts.
    return ServiceOn() ? QStringLiteral("停止录音") : QStringLiteral("启动录音");
}

// Stopped and Up return at once. Every other state builds the phase text with the address and the
// last cause, and is wrapped in the time of the drop while downSince_ is set. Example: Down, cause
// 连接超时, drop at 10:15:02 gives "录音链路:断开 自 10:15:02 (等待重连 host:port,上次:连接超时)".
QString TRecordLink::LinkStatusText() const {
    QString what;
    switch (status_) {
        case LinkStatus::Stopped:
            return QStringLiteral("录音链路:未启动");
        case LinkStatus::Up:
            return QStringLiteral("录音链路:已连接 %1:%2").arg(params_.hostIP, params_.portText);
        case LinkStatus::Connecting:
            what = QStringLiteral("正在连接");
            break;
        case LinkStatus::LoggingIn:
            what = QStringLiteral("正在登录");
            break;
        case LinkStatus::Down:
            what = QStringLiteral("等待重连");
            break;
    }
    what += QStringLiteral(" %1:%2").arg(params_.hostIP, params_.portText);
    // Until the exchange answers, the operator sees why the last attempt failed.
    if (!cause_.isEmpty()) what += QStringLiteral(",上次:") + cause_;
    if (downSince_.isValid())
        return QStringLiteral("录音链路:断开 自 %1 (%2)")
            .arg(downSince_.toString(QStringLiteral("HH:mm:ss")), what);
    return QStringLiteral("录音链路:%1").arg(what);
}

// Maps a socket or link reason to the text shown to the operator. The table is searched in order
// with a case-insensitive substring test, and the first hit wins. "Connection refused" becomes
// 连接被拒绝; text matching no entry is returned unchanged.
QString LinkFailureCause(const QString& why) {
    static const struct {
        const char* english;
        const char* chinese;
    } kKnown[] = {{"refused", "连接被拒绝"},
                  {"timed out", "连接超时"},
                  {"Host not found", "找不到主机"},
                  {"unreachable", "网络不可达"},
                  {"reset by peer", "连接被对方重置"},
                  {"no heartbeat", "心跳超时"},
                  {"closed by the operator", "操作员断开"},
                  {"closed by the exchange", "交换机关闭了连接"}};
    for (const auto& k : kKnown)
        if (why.contains(QLatin1String(k.english), Qt::CaseInsensitive))
            return QString::fromUtf8(k.chinese);
    return why;
}

bool TRecordLink::IsConnected() const { return socket_->IsConnected(); }

void TRecordLink::SetReadHorizon(std::function<void(int64_t ns)> horizon) {
    socket_->SetHorizon(std::move(horizon));
}

// This is true while either the fixed auto-login period or a reconnect back-off step is pending,
// since both run on the same timer.
bool TRecordLink::AutoLoginArmed() const { return autoLogin_->isActive(); }

void TRecordLink::Balloon(const QString& title, const QString& text, platform::BoxIcon icon) {
    notifier_.Balloon(title, text, icon);
}

// Changes only the state and keeps the operator's wish as it is.
void TRecordLink::SetServiceState(int state) { SetService(state, serviceWanted_); }

// The signal is emitted only when the state or the wish actually changes, so repeated calls do not
// redraw the button.
void TRecordLink::SetService(int state, bool wanted) {
    if (state == serviceState_ && wanted == serviceWanted_) return;
    serviceState_ = state;
    serviceWanted_ = wanted;
    emit ServiceStateChanged(serviceState_, StartButtonCaption());
}

// This emits even when the status is unchanged, because the text can still differ through cause_
// or downSince_.
void TRecordLink::SetStatus(LinkStatus status) {
    status_ = status;
    emit LinkStatusChanged(status_, LinkStatusText());
}

// Starting resets the back-off counter, records the wish and connects at once.
void TRecordLink::ToggleRecordService() {
    if (!ServiceOn()) {
        reconnectAttempt_ = 0;
        SetService(serviceState_, true);
        ConnectToPbx();
        return;
    }
    // Stops a running service, and equally one still connecting or waiting for its next try.
    reconnecting_ = false;
    downSince_ = QDateTime();
    CloseSocket();
    pulse_->stop();
    grace_->stop();
    // Channels still recording end with their records even when the link was already down.
    processor_.StopAllRecordings();
    acceptVoice_.store(false, std::memory_order_release);
    SetService(0, false);
    Balloon(kServiceTitle, QStringLiteral("录音服务终止"), platform::BoxIcon::Warning);
    DisableAutoLogin();
    cause_.clear();
    SetStatus(LinkStatus::Stopped);
}

// The full period is set again because ScheduleReconnect may have shortened the shared timer.
void TRecordLink::EnableAutoLogin() {
    autoLogin_->setInterval(params_.autoLoginMs);
    autoLogin_->start();
}

void TRecordLink::DisableAutoLogin() { autoLogin_->stop(); }

// Attempt 0 waits 100 ms. Attempt n waits 500 << (n-1): 500, 1000, 2000 ms and so on. The shift
// stops at 10, giving 512000 ms, and every step is then capped by params_.autoLoginMs. The counter
// is reset by a starting service and by an accepted login.
void TRecordLink::ScheduleReconnect() {
    // 0.1 s after the drop, then 0.5, 1, 2, 4 ... s, never longer than the auto-login period.
    const int step = reconnectAttempt_ == 0 ? 100 : 500 << std::min(reconnectAttempt_ - 1, 10);
    ++reconnectAttempt_;
    autoLogin_->setInterval(std::min(step, params_.autoLoginMs));
    autoLogin_->start();
}

// During a reconnect cycle (after a drop) retries back off. Before the first successful session
// they use the fixed auto-login period.
void TRecordLink::RetryLater() {
    if (reconnecting_)
        ScheduleReconnect();
    else
        EnableAutoLogin();
}

// An operator close goes through LinkLost like any other drop. While the service is wanted, the
// calls are held and the link reconnects.
void TRecordLink::CloseLink() { LinkLost(QStringLiteral("closed by the operator")); }

// All per-connection timers are stopped and the pending login is forgotten, so a late reply or
// time-out from the old connection has no effect. LinkStateChanged(false) is only emitted when a
// connection was really up, so repeated closes signal once.
void TRecordLink::CloseSocket() {
    linkUpDelay_->stop();
    connectTimeout_->stop();
    loginReply_->stop();
    loginPending_ = false;
    const bool wasConnected = IsConnected();
    socket_->Abort();
    if (wasConnected) emit LinkStateChanged(false);
}

// Each attempt starts from a closed socket. The port is taken trimmed and must be 1..65535: "8080
// " is accepted, while "0", "70000" and "abc" are refused.
void TRecordLink::ConnectToPbx() {
    CloseSocket();
    bool ok = false;
    const uint port = params_.portText.trimmed().toUInt(&ok);
    if (!ok || port == 0 || port > 65535) {
        const QString text = QStringLiteral("PBX端口无效:%1").arg(params_.portText);
        log_.DebugLog(text);
        Balloon(kServiceTitle, text, platform::BoxIcon::Error);
        cause_ = QStringLiteral("端口无效");
        SetStatus(reconnecting_ ? LinkStatus::Down : LinkStatus::Connecting);
        RetryLater();
        return;
    }
    if (params_.hostIP.trimmed().isEmpty()) {
        // No address, no connection: the state says so instead of a failed look-up of "".
        cause_ = QStringLiteral("交换机IP地址为空");
        Balloon(kServiceTitle, QStringLiteral("交换机IP地址为空,请在主控面板填写"),
                platform::BoxIcon::Error);
        SetStatus(reconnecting_ ? LinkStatus::Down : LinkStatus::Connecting);
        RetryLater();
        return;
    }
    // The connect time-out runs until OnConnected or OnFailed stops it, or until it fires
    // OnConnectTimeout.
    socket_->ConnectToHost(params_.hostIP, static_cast<quint16>(port));
    connectTimeout_->start();
    SetStatus(LinkStatus::Connecting);
    Balloon(kServiceTitle, QStringLiteral("正在连接至PBX->%1").arg(params_.hostIP),
            platform::BoxIcon::Information);
}

// Voice is accepted from the moment the socket connects, before the login is answered.
void TRecordLink::OnConnected() {
    connectTimeout_->stop();
    acceptVoice_.store(true, std::memory_order_release);
    // A fresh connection starts with no queued message and no carried bytes (the socket dropped
    // the old connection's, and its reader is new); the supervision counts from now, so that an
    // exchange that never sends anything is noticed too.
    RestartPulse();
    emit LinkStateChanged(true);
    linkUpDelay_->setInterval(reconnecting_
                                  ? std::min(params_.linkUpDelayMs, kReconnectLinkUpDelayMs)
                                  : params_.linkUpDelayMs);
    linkUpDelay_->start();
}

void TRecordLink::AfterLinkUp() {
    // The link may have dropped during the delay. In that case no login is sent.
    if (!IsConnected()) return;
    Balloon(kServiceTitle, QStringLiteral("连接至PBX->%1 成功！").arg(params_.hostIP),
            platform::BoxIcon::Information);
    log_.DebugLog(QStringLiteral("录音链路已连接 %1:%2").arg(params_.hostIP, params_.portText));
    Login();
}

void TRecordLink::Login() {
    pbx::TLoginMsg login;
    login.UserName = pbx::EncodePbxText(params_.userName);
    login.Password = pbx::EncodePbxText(params_.password);
    login.ClientKind = pbx::kClientKindRecording;
    // Build yields nothing when the encoded name or password does not fit the login message.
    const auto msg = login.Build();
    if (!msg) {
        log_.DebugLog(QStringLiteral("用户名或密码过长,未发送登录包!"));
        Balloon(kServerTitle, QStringLiteral("用户名或密码过长!"), platform::BoxIcon::Error);
        return;
    }
    Balloon(kServerTitle, QStringLiteral("正在登录至PBX->%1...").arg(params_.hostIP),
            platform::BoxIcon::Information);
    // Only a successful write marks the login pending and starts the reply deadline. A failed
    // write leaves the status unchanged.
    if (SendRecordLinkPacket(*msg)) {
        loginPending_ = true;
        loginReply_->setInterval(params_.loginReplyMs);
        loginReply_->start();
        SetStatus(LinkStatus::LoggingIn);
    }
    Balloon(kServerTitle, QStringLiteral("正在登录至PBX->%1......").arg(params_.hostIP),
            platform::BoxIcon::Information);
}

// Called by the processor with the exchange's status. The pending flag and the reply deadline are
// cleared in every case.
void TRecordLink::LoginAnswered(const QByteArray& status) {
    loginPending_ = false;
    loginReply_->stop();
    if (status == pbx::kLoginAccepted) {
        // Success is not announced while the calls cannot be stored.
        const QString storageFault = storageFault_ ? storageFault_() : QString();
        if (storageFault.isEmpty())
            Balloon(kServerTitle, QStringLiteral("服务器启动成功！"),
                    platform::BoxIcon::Information);
        else
            Balloon(kServerTitle, QStringLiteral("已登录PBX,但录音存储故障:%1").arg(storageFault),
                    platform::BoxIcon::Error);
        // Service state 1 means logged in. Auto-login is turned off and the back-off is reset for
        // the next drop.
        SetServiceState(1);
        DisableAutoLogin();
        reconnectAttempt_ = 0;
        if (reconnecting_) {
            reconnecting_ = false;
            // The held calls get the whole grace period again for their stops.
            processor_.ExtendGrace(graceClock_->MonotonicMs() + params_.graceMs);
            const QString text = QStringLiteral("录音链路已恢复(断开自 %1),%2 个通道继续录音")
                                     .arg(downSince_.toString(QStringLiteral("HH:mm:ss")))
                                     .arg(processor_.HeldChannels());
            log_.DebugLog(text);
            Balloon(kServiceTitle, text, platform::BoxIcon::Information);
        }
        downSince_ = QDateTime();
        cause_.clear();
        SetStatus(LinkStatus::Up);
    } else {
        // The code is only used for display: the raw bytes as Latin-1, trimmed.
        const QString code = QString::fromLatin1(status).trimmed();
        if (status == pbx::kLoginWrongPassword) {
            Balloon(kServerTitle, QStringLiteral("密码错误!"), platform::BoxIcon::Error);
            cause_ = QStringLiteral("登录被拒绝(密码错误,代码 %1)").arg(code);
        } else {
            Balloon(kServerTitle, QStringLiteral("登录失败！"), platform::BoxIcon::Error);
            cause_ = QStringLiteral("登录被拒绝(代码 %1)").arg(code);
        }
        // Not logged in: the lasting state says so, with the exchange's code, until the retry.
        SetStatus(LinkStatus::Down);
        // The socket is left open here. The retry's ConnectToPbx closes it first.
        RetryLater();
    }
}

// Framing is checked before the connection, so a message that cannot be framed is logged even
// while the link is down.
bool TRecordLink::SendRecordLinkPacket(const QByteArray& msg) {
    const QByteArray framed = pbx::FrameMessage(msg);
    if (framed.isEmpty()) {
        log_.DebugLog(QStringLiteral("发送包长度错误:%1").arg(msg.size()));
        return false;
    }
    // Sent only while connected; otherwise the message is dropped.
    if (!IsConnected()) return false;
    return socket_->Write(framed);
}

// The log line is written whether or not the packet was sent.
void TRecordLink::SendKeepAlive() {
    SendRecordLinkPacket(pbx::BuildKeepAlive());
    log_.DebugLog(QStringLiteral("发送心跳包"));
}

// QTimer::start restarts a running timer, so the next supervision check is a whole period from
// now.
void TRecordLink::RestartPulse() { pulse_->start(); }

// A period with no data sends one keep-alive and counts a miss. If the next check finds the count
// still non-zero, the link is dropped. With pulseMs 10000 that means a keep-alive after 10 s of
// silence and LinkLost at 20 s.
void TRecordLink::OnPulse() {
    // A message the reader took before this look came within the period, even when the main
    // thread has not processed it yet: processing it restarts the supervision.
    if (DrainSocket() > 0) return;
    if (processor_.PulseMisses() == 0) {
        SendKeepAlive();
        processor_.CountPulseMiss();
    } else {
        // A silent link is a dropped link.
        LinkLost(QStringLiteral("no heartbeat"));
    }
}

// The raw reason is passed on; LinkLost maps it for the status text.
void TRecordLink::OnClosed(const QString& why) {
    log_.DebugLog(QStringLiteral("录音链路已关闭(%1)").arg(LinkFailureCause(why)));
    LinkLost(why);
}

void TRecordLink::LinkLost(const QString& why) {
    // A limit of 0 means no limit, so every queued message is processed before the close.
    DrainSocket(0);  // what arrived before the close is still processed
    CloseSocket();
    pulse_->stop();
    cause_ = LinkFailureCause(why);
    // When the service is no longer wanted, a drop ends in Stopped, with voice refused and no
    // reconnect.
    if (!serviceWanted_) {
        cause_.clear();
        acceptVoice_.store(false, std::memory_order_release);
        SetStatus(LinkStatus::Stopped);
        return;
    }
    // Only the first drop of a reconnect cycle holds the calls and records the drop time. Drops
    // during the cycle keep the deadlines already set. The grace timer runs only if some channel
    // is held.
    if (!reconnecting_) {
        reconnecting_ = true;
        reconnectAttempt_ = 0;
        downSince_ = QDateTime::currentDateTime();
        // The calls go on: the exchange keeps streaming their audio, and their stops come after
        // the reconnect. Voice is still taken.
        processor_.HoldForGrace(graceClock_->MonotonicMs() + params_.graceMs);
        const int held = processor_.HeldChannels();
        const QString text = QStringLiteral("录音链路断开(%1),%2 个通道继续录音,宽限 %3 秒")
                                 .arg(why)
                                 .arg(held)
                                 .arg(params_.graceMs / 1000.0);
        log_.DebugLog(text);
        Balloon(kServiceTitle, text, platform::BoxIcon::Warning);
        if (held > 0) grace_->start();
    }
    SetStatus(LinkStatus::Down);
    ScheduleReconnect();
}

// Ends the held channels whose deadline has passed. The timer stops once no channel is held, and
// is started again by the next LinkLost that holds some.
void TRecordLink::OnGraceTick() {
    const int ended = processor_.ExpireGrace(graceClock_->MonotonicMs());
    if (ended > 0)
        log_.DebugLog(QStringLiteral("宽限期已过:%1 个通道未收到停止,已结束录音").arg(ended));
    if (processor_.HeldChannels() == 0) grace_->stop();
}

// A failed connect keeps the drop time and cause. The status shows Down inside a reconnect cycle
// and Connecting before the first session.
void TRecordLink::OnFailed(const QString& error) {
    connectTimeout_->stop();
    cause_ = LinkFailureCause(error);
    log_.DebugLog(
        QStringLiteral("录音链路错误 %1:%2:%3").arg(params_.hostIP, params_.portText, cause_));
    SetStatus(reconnecting_ ? LinkStatus::Down : LinkStatus::Connecting);
    RetryLater();
}

void TRecordLink::OnConnectTimeout() {
    log_.DebugLog(QStringLiteral("连接PBX超时:%1").arg(params_.hostIP));
    CloseSocket();
    cause_ = QStringLiteral("连接超时");
    SetStatus(reconnecting_ ? LinkStatus::Down : LinkStatus::Connecting);
    RetryLater();
}

// Unlike LinkLost, this neither holds calls nor starts a reconnect cycle. reconnecting_ keeps
// whatever value it had.
void TRecordLink::OnLoginTimeout() {
    // An exchange that takes the connection but answers no login (heartbeats are no answer) is
    // tried again as after a failed connect.
    const QString text = QStringLiteral("PBX登录无应答(%1 毫秒),断开重连:%2")
                             .arg(params_.loginReplyMs)
                             .arg(params_.hostIP);
    log_.DebugLog(text);
    Balloon(kServerTitle, text, platform::BoxIcon::Warning);
    cause_ = QStringLiteral("登录无应答");
    CloseSocket();
    pulse_->stop();
    SetStatus(reconnecting_ ? LinkStatus::Down : LinkStatus::Connecting);
    RetryLater();
}

// This works like stopping the service, but without the balloon. Recordings are finished before
// the socket closes.
void TRecordLink::Shutdown() {
    reconnecting_ = false;
    autoLogin_->stop();
    pulse_->stop();
    grace_->stop();
    processor_.StopAllRecordings();
    CloseSocket();
    acceptVoice_.store(false, std::memory_order_release);
    SetService(0, false);
    downSince_ = QDateTime();
    cause_.clear();
    SetStatus(LinkStatus::Stopped);
}

// Log lines are written but not counted as messages; they do count toward the batch limit `max`.
// The return value counts processed messages only, which is what OnPulse uses as a sign of life.
int TRecordLink::DrainSocket(int max) {
    TLinkItem item;
    int messages = 0;
    for (int n = 0; (max == 0 || n < max) && socket_->Take(&item); ++n) {
        if (!item.logLine.isEmpty()) {
            log_.DebugLog(item.logLine);
            continue;
        }
        if (log_.DebugOn()) {
            // The received bytes, as the diagnostics log shows them (built only while it is on).
            QString dump;
            // Each byte takes at most three digits and a space.
            dump.reserve(item.message.size() * 4 + 1);
            for (char b : item.message) dump += QString::number(static_cast<uint8_t>(b)) + u' ';
            log_.DebugLog(QStringLiteral("Begin----------------------------------------------"));
            log_.DebugLog(QStringLiteral("Length:[%1] :%2").arg(item.message.size()).arg(dump));
            log_.DebugLog(QStringLiteral("End----------------------------------------------"));
        }
        processor_.ProcessMessage(item.message, item.arrivalNs, item.earliestNs);
        ++messages;
    }
    // A burst is taken a batch per turn: the window and the other events run in between.
    if (!drainPosted_ && socket_->HasItems()) {
        drainPosted_ = true;
        QTimer::singleShot(0, this, [this] {
            drainPosted_ = false;
            DrainSocket();
        });
    }
    return messages;
}

// Only record-control messages of the stop subtype are passed on, with their channel and arrival
// time. Messages with an unreadable head, or of any other type or subtype, are ignored.
void TRecordLink::PeekMessage(const QByteArray& msg, int64_t arrivalNs) {
    if (!stopPeek_) return;
    const auto head = pbx::TMsgHead::Read(msg);
    if (!head || static_cast<pbx::MsgType>(head->TypeCode) != pbx::MsgType::RecordControl) return;
    const pbx::TRecordControlMsg m = pbx::TRecordControlMsg::Parse(msg);
    if (static_cast<pbx::RecordSubType>(m.SubTypeCode) == pbx::RecordSubType::Stop)
        stopPeek_(m.ChannelID, arrivalNs);
}

}  // namespace recording
