// Turns the console link's byte stream back into messages and hands each to its handler: the
// heartbeat and login reply here, the own phone state (incoming calls, call-log rows), and the port
// manager's replies and events.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <deque>
#include <functional>

#include "console/CallControl.h"
#include "console/ConsoleState.h"
#include "console/ConsoleView.h"
#include "console/PortManager.h"
#include "core/HostParam.h"
#include "pbx/MsgReassembler.h"
#include "platform/LogSink.h"
#include "platform/Prompter.h"

namespace console {

// Main thread only.
class TConsoleDispatcher {
  public:
    TConsoleDispatcher(TNetPhoneSysParam& state, IConsoleView& view, platform::INotifier& notifier,
                       platform::ILogSink& log, TCallControl& calls, TPortManager& ports,
                       IConRecordSink& records, const core::THostParam& host);

    // One chunk of the link, in arrival order. A chunk above 10,240 bytes is dropped. The chunk is
    // cut into messages at once; a message that arrives while an earlier one is still being handled
    // (a message box of its handler keeps it open) waits for it, but a heartbeat among them counts
    // for the watchdog at once, so a healthy link is never dropped while the operator reads a box.
    void Reassemble(QByteArrayView chunk);
    // One whole message (12..1023 bytes; others are passed over).
    void Dispatch(QByteArrayView msg);
    // A new connection: drops the partial message carried from the older one and the older one's
    // messages that still wait for their turn.
    void ResetStream() {
        reassembler_.Reset();
        waiting_.clear();
    }

    // The login window's number and password as they were sent in the login message.
    void SetLoginTexts(const QString& telNo, const QString& password) {
        loginTelNo_ = telNo;
        loginPassword_ = password;
    }
    // Run when the login is accepted: turns the link's heartbeat watchdog on.
    void SetOnLoginAccepted(std::function<void()> f) { onLoginAccepted_ = std::move(f); }

    const TNetPhoneSysParam& Prev() const { return prev_; }

  private:
    void OnLoginReply(QByteArrayView msg, int16_t id);
    void OnPhoneState(QByteArrayView msg);
    void OnNetPhoneStateChange(const TPhoneStateMsg& m);
    void BringUpCaller();

    TNetPhoneSysParam& state_;
    TNetPhoneSysParam prev_;
    IConsoleView& view_;
    platform::INotifier& notifier_;
    platform::ILogSink& log_;
    TCallControl& calls_;
    TPortManager& ports_;
    IConRecordSink& records_;
    const core::THostParam& host_;
    pbx::TMsgReassembler reassembler_;
    std::deque<QByteArray> waiting_;
    bool busy_ = false;
    QString loginTelNo_;
    QString loginPassword_;
    std::function<void()> onLoginAccepted_;
};

}  // namespace console
