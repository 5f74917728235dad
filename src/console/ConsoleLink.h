// The console link: the TCP connection to the exchange on which the operator's phone logs in as a
// console client; connect with a time-out, the one sender of console messages, the login message,
// the heartbeat watchdog, and the hand-over of every received chunk.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <functional>

#include "console/ConsoleSender.h"
#include "console/ConsoleState.h"
#include "console/ConsoleView.h"
#include "platform/LogSink.h"
#include "platform/Prompter.h"

namespace console {

// Whether a phone number and a password fit the login message (20 bytes each in the exchange's
// character set).
bool LoginTextsFit(const QString& telNo, const QString& password);

// Main thread only: the socket, its reads and writes and the watchdog all run in its event loop.
class TConsoleLink : public QObject, public IConsoleSender {
    Q_OBJECT
  public:
    TConsoleLink(TNetPhoneSysParam& state, IConsoleView& view, platform::INotifier& notifier,
                 platform::IPrompter& prompter, platform::ILogSink& log, QObject* parent = nullptr);
    ~TConsoleLink() override;

    // Every received chunk (at most 1024 bytes), in arrival order, handed over from the event loop
    // (also while an earlier chunk's handler waits in a nested loop).
    void SetChunkHandler(std::function<void(QByteArrayView)> f) { chunkHandler_ = std::move(f); }
    // Run when a new connection is made (before any of its bytes are handed over).
    void SetConnectedHandler(std::function<void()> f) { onConnected_ = std::move(f); }
    // Run just before the login message leaves, with its number and password.
    void SetLoginTextsHandler(std::function<void(const QString&, const QString&)> f) {
        loginTexts_ = std::move(f);
    }

    // Connects to `host`:`port` (port as text, decimal), waiting at most `timeoutMs` while the
    // event loop keeps running. False (and the balloon "主机连接失败！") when the port is not a
    // number or no connection is made in time.
    bool Connect(const QString& host, const QString& port);
    // Closes the connection (whether or not one is open), ends the session and tells the operator.
    void Disconnect();
    bool IsConnected() const { return socket_.state() == QAbstractSocket::ConnectedState; }

    // The login message with the phone number and password ("02", ID 0), whatever the session.
    // False when a text is too long for the message (nothing is sent).
    bool SendLogin(const QString& telNo, const QString& password);

    // "注 销": logged off (connection and session stay), watchdog and login retries off.
    void LogOff();

    // IConsoleSender
    int16_t SessionId() const override { return state_.ID; }
    void SendPacket(QByteArrayView message) override;

    // Heartbeat watchdog (15 s by default). Started by an accepted login, which also ends the
    // login retries.
    void StartPulseWatch();
    void StopPulseWatch() { pulseTimer_.stop(); }
    bool PulseWatchOn() const { return pulseTimer_.isActive(); }
    void SetPulsePeriodMs(int ms) { pulseTimer_.setInterval(ms); }
    void PulseTick();

    void SetConnectTimeoutMs(int ms) { connectTimeoutMs_ = ms; }

    // Once the watchdog has found the link lost, the whole login is tried again and again until a
    // login is accepted or the operator logs off; the pause between tries starts at `firstMs` and
    // doubles up to `maxMs` (5 s and 60 s by default). The status notice tells when the next try
    // is.
    void SetReloginDelaysMs(int firstMs, int maxMs);
    bool Relogging() const { return relogging_; }
    int NextReloginDelayMs() const { return reloginDelayMs_; }
    void ReloginTick();

  private:
    void OnReadyRead();
    void OnSocketDisconnected();
    void OnSocketError(QAbstractSocket::SocketError error);
    void DisconnectedEvent();
    void DropAfterWriteFailure();
    void ScheduleRelogin();

    TNetPhoneSysParam& state_;
    IConsoleView& view_;
    platform::INotifier& notifier_;
    platform::IPrompter& prompter_;
    platform::ILogSink& log_;
    QTcpSocket socket_;
    QTimer pulseTimer_;
    QTimer reloginTimer_;
    int reloginFirstMs_ = 5000;
    int reloginMaxMs_ = 60000;
    int reloginDelayMs_ = 5000;
    bool relogging_ = false;
    int connectTimeoutMs_ = 10000;
    bool closing_ = false;    // our own disconnect: the socket's signal is not the event
    quint64 connection_ = 0;  // counts connections: chunks of an older one are not handed over
    std::function<void(QByteArrayView)> chunkHandler_;
    std::function<void()> onConnected_;
    std::function<void(const QString&, const QString&)> loginTexts_;
};

}  // namespace console
