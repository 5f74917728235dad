// The recording link: the TCP connection over which we log into the exchange as its recording
// client, keep it alive, reconnect by ourselves, and receive the recording-control messages.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

#include "platform/Prompter.h"
#include "recording/ProcessRecordMsg.h"

class QTimer;

namespace platform {
class IClock;
class ILogSink;
}  // namespace platform

namespace recording {

class TArrivalClock;
class TLinkSocket;

// Where and how to connect, and the periods of the link's timers (tests shorten them).
struct TRecordLinkParams {
    QString hostIP = QStringLiteral("127.0.0.1");  // the PBX address field
    QString portText = QStringLiteral("5003");     // the port field, as the operator typed it
    QString userName;
    QString password;
    int autoLoginMs = 15000;       // delay of an automatic reconnection (the longest backoff)
    int pulseMs = 25000;           // keep-alive supervision period
    int linkUpDelayMs = 1000;      // pause between link-up and login (never blocks)
    int connectTimeoutMs = 10000;  // a connect without answer fails after this
    int loginReplyMs = 5000;       // a login without reply closes the link (and it reconnects)
    // How long the channels that were recording when the link went down keep recording without
    // their stop: while it stays down (from each drop), and again from the moment it is back.
    int graceMs = 60000;
};

// What the main window shows of the recording link.
enum class LinkStatus { Stopped, Connecting, LoggingIn, Up, Down };

// The operator's words for why a connection failed or dropped ("Connection refused" ->
// "连接被拒绝"); a text it does not know is returned as it is.
QString LinkFailureCause(const QString& why);

// Lives on the main thread; every method is called there, except AcceptVoice/AcceptVoiceFlag,
// which any thread may read. Owns the socket, the timers and the receive ring; the processing
// (TProcessRecordMsg) is passed in and must outlive the link.
//
// Service state (the start button's tag): 0 stopped, 1 running (the exchange accepted the login;
// it stays running through a drop of the link, which is reconnected by itself). The button reads
// "停止录音" from the moment the service is started, before the first login too.
// The window shows StartButtonCaption() and LinkStatusText() and calls ToggleRecordService() on
// the button.
//
// A drop (the exchange closes or resets the link, or the heartbeat supervision gives up) never
// ends the calls at once: they keep recording (the voice keeps being taken) for the grace period,
// and a stop that comes after the reconnect ends them normally. The link tries again 0.1 s after
// the drop, then backs off (0.5, 1, 2, 4 ... s, at most the auto-login period).
class TRecordLink : public QObject, public IRecordLinkControl {
    Q_OBJECT
  public:
    // `acceptVoice` is the flag the voice receiver reads (the caller owns it and hands the same
    // flag to the voice path); `processor`, `acceptVoice`, `notifier` and `log` must outlive the
    // link.
    TRecordLink(TRecordLinkParams params, TProcessRecordMsg& processor,
                std::atomic<bool>& acceptVoice, platform::INotifier& notifier,
                platform::ILogSink& log, QObject* parent = nullptr);
    ~TRecordLink() override;

    // The window's fields (address, port text, user name, password); used at the next connect
    // and login.
    void SetPbxAddress(const QString& hostIP, const QString& portText);
    void SetLogin(const QString& userName, const QString& password);
    // The storage's faults now (empty when sound): while there are any, an accepted login says
    // so instead of "服务器启动成功！".
    void SetStorageCheck(std::function<QString()> check) { storageFault_ = std::move(check); }
    // The clock of the grace periods (its MonotonicMs; the system's steady clock unless set, a
    // fake one in tests). Set before the service starts; must outlive the link.
    void SetGraceClock(const platform::IClock& clock) { graceClock_ = &clock; }
    const TRecordLinkParams& Params() const { return params_; }

    // Start button, start-up and restart: starts a stopped service; stops a started one, whether
    // it runs or is still connecting, logging in or waiting to try again (no retry follows).
    void ToggleRecordService();
    // Closes the link and connects anew (the hidden "Connect" button).
    void ConnectToPbx();
    // Sends the login (the hidden "Login" button).
    void Login();
    // Closes the link (the hidden "Close" button).
    void CloseLink();
    // Sends one keep-alive now (menu "测试包"); the supervision's count is not changed.
    void SendKeepAlive();
    // Program end: finishes every recording channel and closes the link without reconnecting.
    void Shutdown();

    int ServiceState() const { return serviceState_; }
    // Started by the operator (or the start-up) and not stopped since: running, or on its way.
    bool ServiceOn() const { return serviceWanted_ || serviceState_ == 1; }
    // What pressing the start button will do: "停止录音" while the service is on, else "启动录音".
    QString StartButtonCaption() const;
    bool IsConnected() const;
    bool AutoLoginArmed() const;
    bool LoginPending() const { return loginPending_; }

    LinkStatus Status() const { return status_; }
    // "录音链路:已连接", "正在连接", "正在登录", "断开 自 HH:MM:SS ...", "未启动".
    QString LinkStatusText() const;
    // When the link went down (invalid while it is up or the service is stopped).
    QDateTime DownSince() const { return downSince_; }

    // Called on the link's reader thread when a stop message arrives, before it is processed
    // (the WAV writer's NoteStopArrived), with its arrival on the ordering clock (ArrivalClock.h).
    // Set before the service starts.
    void SetStopPeek(std::function<void(int ch, int64_t arrivalNs)> peek) {
        stopPeek_ = std::move(peek);
    }
    // Called on the link's reader thread with the link's read horizon (the WAV writer's
    // SetReadHorizon; see TLinkSocket::SetHorizon): -1 while the link is not connected. Set
    // before the service starts.
    void SetReadHorizon(std::function<void(int64_t ns)> horizon);

    // Voice datagrams are taken only while this is true (set at link-up, cleared at close).
    bool AcceptVoice() const { return acceptVoice_.load(std::memory_order_acquire); }
    const std::atomic<bool>& AcceptVoiceFlag() const { return acceptVoice_; }

    // IRecordLinkControl
    void RestartPulse() override;
    void LoginAnswered(const QByteArray& status) override;

    void EnableAutoLogin();
    void DisableAutoLogin();

    // The keep-alive supervision's look, run by its timer once a period passes without data (a
    // test may run it itself): what the reader has already taken counts as data first; then a
    // keep-alive, or, when the last one brought nothing, the link is dropped.
    void OnPulse();

  signals:
    // The service state or the start button's caption changed.
    void ServiceStateChanged(int state, const QString& caption);
    // The TCP link came up (true) or went down (false).
    void LinkStateChanged(bool connected);
    // The link status or its text changed.
    void LinkStatusChanged(LinkStatus status, const QString& text);

  private:
    // Messages processed per turn of the event loop, so that a burst never holds the main thread.
    static constexpr int kMessagesPerTurn = 200;

    void OnConnected();
    void OnClosed(const QString& why);
    void OnFailed(const QString& error);
    void OnConnectTimeout();
    void OnLoginTimeout();
    void OnGraceTick();
    void AfterLinkUp();
    // The link is gone while the service runs: calls held, drop shown, reconnection scheduled.
    void LinkLost(const QString& why);
    void RetryLater();
    void ScheduleReconnect();
    void SetServiceState(int state);
    // Both parts of the service's state at once: one ServiceStateChanged when either changes.
    void SetService(int state, bool wanted);
    void SetStatus(LinkStatus status);
    void CloseSocket();
    bool SendRecordLinkPacket(const QByteArray& msg);
    // Processes up to `max` queued messages (0: all); the rest after the event loop's next turn.
    // Returns how many messages it processed (framing notices not counted).
    int DrainSocket(int max = kMessagesPerTurn);
    void PeekMessage(const QByteArray& msg, int64_t arrivalNs);  // reader thread
    void Balloon(const QString& title, const QString& text, platform::BoxIcon icon);

    // Main thread only.
    TRecordLinkParams params_;
    TProcessRecordMsg& processor_;
    platform::INotifier& notifier_;
    platform::ILogSink& log_;
    std::unique_ptr<TArrivalClock> arrivalClock_;  // the stamps of the link's messages
    TLinkSocket* socket_;
    QTimer* autoLogin_;  // Timer_AutoLogin (also the reconnection's backoff)
    QTimer* pulse_;      // Timer_Pulse
    QTimer* linkUpDelay_;
    QTimer* connectTimeout_;
    QTimer* loginReply_;  // the login's reply deadline
    QTimer* grace_;       // ends held calls whose grace period has passed
    const platform::IClock* graceClock_;
    int serviceState_ = 0;
    bool serviceWanted_ = false;  // started by the operator and not stopped since
    bool reconnecting_ = false;   // the link dropped while the service ran; not back yet
    bool loginPending_ = false;   // a login was sent and not answered
    int reconnectAttempt_ = 0;
    LinkStatus status_ = LinkStatus::Stopped;
    QDateTime downSince_;
    QString cause_;  // why the last attempt failed or the link dropped; empty once logged in
    std::function<QString()> storageFault_;
    bool drainPosted_ = false;  // a continuation of DrainSocket is queued

    // Set before the reader thread starts (ConnectToPbx); then read by the reader thread.
    std::function<void(int, int64_t)> stopPeek_;

    // Written here (main thread), read by the voice receiver thread.
    std::atomic<bool>& acceptVoice_;
};

}  // namespace recording
