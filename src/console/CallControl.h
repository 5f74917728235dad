// Call-control commands of the operator's phone: dial and divert digits, keys, hook and control
// commands, the pending dial that waits for the handset, and the dial box's history.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

#include "console/ConsoleSender.h"
#include "console/ConsoleState.h"
#include "console/ConsoleView.h"
#include "console/PhoneNotices.h"
#include "console/StepTimer.h"
#include "platform/LogSink.h"

namespace console {

// The dialable characters of a text: digits, "*" and "#". Other characters are skipped among the
// first seven; from the eighth on, the first of them ends the number.
QString ExtractDialDigits(const QString& text);

// The dial box: what a dial takes (the selected part, else the whole text; empty: nothing), and the
// history list after dialling `dialled` (put on top unless it is already the first item).
QString DialBoxTarget(const QString& text, const QString& selected);
void PushDialHistory(QStringList& history, const QString& dialled);

// Main thread only. Every command sends nothing while there is no session.
class TCallControl : public QObject {
    Q_OBJECT
  public:
    // `outPrefix` gives the outside-line prefix as it stands when a number is dialled.
    TCallControl(TNetPhoneSysParam& state, IConsoleSender& sender, IConsoleView& view,
                 platform::ILogSink& log, std::function<QString()> outPrefix,
                 QObject* parent = nullptr);

    // Dials a number from the operator's phone: off hook, at once (with the outside-line prefix in
    // front of 7 or more digits that do not begin with "0"); on hook (idle, or out of service as
    // the phone stands right after the login), the digits wait 5 ticks of a second for the handset
    // (the dispatcher dials them when the exchange reports it off hook; a new dial on hook
    // replaces them and counts again); otherwise nothing is sent. Whatever happens, the status
    // notice says so at once: the digits sent, the wait for the handset, or why the number was not
    // dialled and what to do.
    void NetPhoneDial(const QString& text);
    // The exchange reports the handset lifted: the waiting digits, if any, go out.
    void DialPending();
    // The exchange reports a state other than off hook. While digits wait for the handset, a report
    // of the phone on hook (idle, out of service) leaves them waiting; any other state drops them,
    // and the notice that tells the operator is returned. Digits already dialled are emptied.
    std::optional<TPhoneNotice> DropPendingDial(uint8_t newState);
    // Sends the digits of a number whatever the phone's state (during a transfer). Sending digits
    // (a divert, or a dial off hook) ends the pending dial's countdown.
    void NetPhoneDivert(const QString& text);
    void SendNetPhoneKey(uint8_t code);
    // Transfers the own call to `number`. Connected: hold key, then the transfer key and then the
    // digits, each a gap after the one before, so that the exchange takes them in order (the event
    // loop keeps running meanwhile). Dialling: transfer key and dial at once. Otherwise, or for a
    // blank number: nothing.
    void TransferTo(const QString& number);
    void SetTransferGapMs(int ms) { transferGapMs_ = ms; }
    // Where the steps of a sequence wait and where the pending dial counts down; the event loop's
    // timers unless replaced (before the first command). `timer` outlives this object.
    void SetStepTimer(IStepTimer& timer) { steps_ = &timer; }
    void SetTickTimer(ITickTimer& timer) { ticks_ = &timer; }
    // msgControl commands: off-hook / on-hook (16 bytes), no-disturb and trunk reset (20 bytes).
    void SendHookCommand(int16_t command);
    void SendNoDisturb(bool on);
    void SendResetTrunk(int16_t port);
    // Sends a message built by a caller with its len set to `size` (SMS request 16, SMS text 220,
    // control 20). The caller's message is not changed.
    void SendSized(const QByteArray& message, int size);
    void SendSmsRequestPacket(const QByteArray& msg) { SendSized(msg, pbx::kSmsRequestSize); }
    void SendSmsTextPacket(const QByteArray& msg) { SendSized(msg, pbx::kSmsTextSize); }

    // Pending-dial countdown: one tick a second while on; the last of the 5 drops the digits and
    // tells the operator.
    void MsgTimerTick();
    bool PendingDialWaiting() const { return ticks_->IsActive(); }
    int PendingDialTicksLeft() const { return tag_; }

  private:
    void Show(const TPhoneNotice& notice);
    // The dialable digits of `text` while there is a session; otherwise none, and the operator is
    // told why.
    std::optional<QString> DialableDigits(const QString& text);
    // Sends digits (prefix rule applied) and ends the countdown; false, with a notice, when they
    // do not fit one message.
    bool SendDigits(const QString& digits, bool divert);

    TNetPhoneSysParam& state_;
    IConsoleSender& sender_;
    IConsoleView& view_;
    platform::ILogSink& log_;
    std::function<QString()> outPrefix_;
    int tag_ = 0;  // ticks left of the pending dial
    TQtStepTimer ownSteps_;
    IStepTimer* steps_ = &ownSteps_;
    TQtTickTimer ownTicks_;
    ITickTimer* ticks_ = &ownTicks_;
    int transferGapMs_ = 100;
};

}  // namespace console
