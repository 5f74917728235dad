// The recording link: the TCP connection over which we log into the exchange as its recording
// client, keep it alive, reconnect by ourselves, and receive the recording-control messages.
#pragma once

#include <QAbstractSocket>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

#include "platform/Prompter.h"
#include "recording/ProcessRecordMsg.h"

class ILogSink;
class QTcpSocket;
class QTimer;
class TSocketMsgRing;

// Where and how to connect, and the periods of the link's timers (tests shorten them).
struct TRecordLinkParams {
    QString hostIP = QStringLiteral("127.0.0.1");  // the PBX address field
    QString portText = QStringLiteral("5003");     // the port field, as the operator typed it
    QString userName;
    QString password;
    int autoLoginMs = 15000;       // delay of an automatic reconnection
    int pulseMs = 25000;           // keep-alive supervision period
    int linkUpDelayMs = 1000;      // pause between link-up and login (never blocks)
    int connectTimeoutMs = 10000;  // a connect without answer fails after this
};

// Lives on the main thread; every method is called there, except AcceptVoice/AcceptVoiceFlag,
// which any thread may read. Owns the socket, the timers and the receive ring; the processing
// (TProcessRecordMsg) is passed in and must outlive the link.
//
// Service state (the start button's tag): 0 stopped, 1 running (the exchange accepted the login).
// The window shows StartButtonCaption() and calls ToggleRecordService() on the button.
class TRecordLink : public QObject, public IRecordLinkControl {
    Q_OBJECT
  public:
    // `acceptVoice` is the flag the voice receiver reads (the caller owns it and hands the same
    // flag to the voice path); `processor`, `acceptVoice`, `notifier` and `log` must outlive the
    // link.
    TRecordLink(TRecordLinkParams params, TProcessRecordMsg& processor,
                std::atomic<bool>& acceptVoice, INotifier& notifier, ILogSink& log,
                QObject* parent = nullptr);
    ~TRecordLink() override;

    // The window's fields (address, port text, user name, password); used at the next connect
    // and login.
    void SetPbxAddress(const QString& hostIP, const QString& portText);
    void SetLogin(const QString& userName, const QString& password);
    // The storage's faults now (empty when sound): while there are any, an accepted login says
    // so instead of "服务器启动成功！".
    void SetStorageCheck(std::function<QString()> check) { storageFault_ = std::move(check); }
    const TRecordLinkParams& Params() const { return params_; }

    // Start button, start-up and restart: starts a stopped service, stops a running one.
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
    QString StartButtonCaption() const;
    bool IsConnected() const;
    bool AutoLoginArmed() const;

    // Voice datagrams are taken only while this is true (set at link-up, cleared at close).
    bool AcceptVoice() const { return acceptVoice_.load(std::memory_order_acquire); }
    const std::atomic<bool>& AcceptVoiceFlag() const { return acceptVoice_; }

    // IRecordLinkControl
    void RestartPulse() override;
    void LoginAnswered(const QByteArray& status) override;

    void EnableAutoLogin();
    void DisableAutoLogin();

  signals:
    // The service state or the start button's caption changed.
    void ServiceStateChanged(int state, const QString& caption);
    // The TCP link came up (true) or went down (false).
    void LinkStateChanged(bool connected);

  private:
    void OnConnected();
    void OnDisconnected();
    void OnError(QAbstractSocket::SocketError error);
    void OnConnectTimeout();
    void OnPulse();
    void AfterLinkUp();
    void RestartRecordLink();
    void SetServiceState(int state);
    void CloseSocket();
    bool SendRecordLinkPacket(const QByteArray& msg);
    void DrainSocket();
    void Balloon(const QString& title, const QString& text, BoxIcon icon);

    // Main thread only.
    TRecordLinkParams params_;
    TProcessRecordMsg& processor_;
    INotifier& notifier_;
    ILogSink& log_;
    QTcpSocket* socket_;
    QTimer* autoLogin_;  // Timer_AutoLogin
    QTimer* pulse_;      // Timer_Pulse
    QTimer* linkUpDelay_;
    QTimer* connectTimeout_;
    int serviceState_ = 0;
    bool closingLocally_ = false;  // our own close raises no close event
    std::unique_ptr<TSocketMsgRing> ring_;
    std::function<QString()> storageFault_;

    // Written here (main thread), read by the voice receiver thread.
    std::atomic<bool>& acceptVoice_;
};
