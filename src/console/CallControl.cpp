// Call-control commands: dial digits, keys, hook and control commands, the pending dial.
#include "console/CallControl.h"

namespace console {
namespace {

bool IsDialChar(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('*') ||
           c == QLatin1Char('#');
}

constexpr int kPendingDialTicks = 5;
constexpr int kPendingDialTickMs = 1000;

}  // namespace

QString ExtractDialDigits(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (IsDialChar(c)) {
            out.append(c);
        } else if (i + 1 >= 8) {
            break;
        }
    }
    return out;
}

QString DialBoxTarget(const QString& text, const QString& selected) {
    // A non-empty selection wins over the whole text; an empty text with no selection yields an
    // empty target.
    return selected.isEmpty() ? text : selected;
}

void PushDialHistory(QStringList& history, const QString& dialled) {
    // Only the first item is compared, so a number that appears deeper in the list is still put on
    // top again.
    if (history.isEmpty() || history.first() != dialled) history.prepend(dialled);
}

TCallControl::TCallControl(TNetPhoneSysParam& state, IConsoleSender& sender, IConsoleView& view,
                           platform::ILogSink& log, std::function<QString()> outPrefix,
                           QObject* parent)
    : QObject(parent),
      state_(state),
      sender_(sender),
      view_(view),
      log_(log),
      outPrefix_(std::move(outPrefix)) {}

void TCallControl::Show(const TPhoneNotice& notice) {
    view_.ShowPhoneStatus(notice.text, notice.flag);
}

bool TCallControl::SendDigits(const QString& digitsIn, bool divert) {
    QString digits = digitsIn;
    // More than 6 characters not starting with '0' take the prefix as outPrefix_ returns it now.
    // With prefix "9", "1234567" becomes "91234567", while "0123456789" is left as it is.
    if (digits.size() > 6 && !digits.startsWith(QLatin1Char('0')) && outPrefix_)
        digits.prepend(outPrefix_());
    // The countdown is stopped before the message is built, so even digits refused as too long end
    // a pending dial's wait.
    ticks_->Stop();
    const auto msg = BuildDialDigits(sender_.SessionId(), digits);
    // An empty result from BuildDialDigits means the digits do not fit one message: the operator
    // is told and nothing is sent.
    if (!msg) {
        Show(NotDialledNotice(digits, TDialRefusal::TooLong));
        return false;
    }
    Show(divert ? DivertNotice(digits) : DialingNotice(digits));
    sender_.SendCommand(*msg);
    return true;
}

std::optional<QString> TCallControl::DialableDigits(const QString& text) {
    const QString digits = ExtractDialDigits(text);
    if (digits.isEmpty()) {
        Show(NotDialledNotice(text, TDialRefusal::NoDigits));
        return std::nullopt;
    }
    if (!sender_.HasSession()) {
        Show(NotDialledNotice(digits, TDialRefusal::NoSession));
        return std::nullopt;
    }
    return digits;
}

void TCallControl::NetPhoneDial(const QString& text) {
    const auto digits = DialableDigits(text);
    if (!digits) return;
    // States that refuse dialling are checked first; only the ones left are split into off hook
    // (send now) and on hook (wait).
    if (const auto refusal = RefusalForState(state_.PhoneState)) {
        Show(NotDialledNotice(*digits, *refusal));
        return;
    }
    if (static_cast<pbx::PhoneState>(state_.PhoneState) == pbx::PhoneState::Dialing) {
        SendDigits(*digits, false);
        return;
    }
    // On hook (idle, or out of service as the phone stands right after the login): the exchange
    // takes digits only from a lifted handset, so they wait for it.
    state_.PendingDial = *digits;
    // Every on-hook dial overwrites PendingDial and resets the count to 5, so an earlier waiting
    // number is replaced and its wait starts again.
    tag_ = kPendingDialTicks;
    ticks_->Start(kPendingDialTickMs, [this] { MsgTimerTick(); });
    Show(WaitingForHandsetNotice(*digits, kPendingDialTicks));
}

void TCallControl::DialPending() {
    if (!state_.PendingDial.isEmpty()) NetPhoneDial(state_.PendingDial);
}

std::optional<TPhoneNotice> TCallControl::DropPendingDial(uint8_t newState) {
    // Digits count as waiting only while the tick timer runs and PendingDial is not empty.
    const bool waiting = PendingDialWaiting() && !state_.PendingDial.isEmpty();
    // The handset is still down: the digits go on waiting for it (the exchange may report the
    // idle state only after the login, while the operator already dialled).
    const auto ps = static_cast<pbx::PhoneState>(newState);
    if (waiting && (ps == pbx::PhoneState::Idle || ps == pbx::PhoneState::OutOfService))
        return std::nullopt;
    std::optional<TPhoneNotice> notice;
    // A notice is made only when digits were actually waiting. Otherwise the cleanup below still
    // runs and none is returned.
    if (waiting)
        notice = NotDialledNotice(state_.PendingDial, TDialRefusal::StateChanged, 0, newState);
    ticks_->Stop();
    tag_ = 0;
    state_.PendingDial.clear();
    return notice;
}

void TCallControl::NetPhoneDivert(const QString& text) {
    if (const auto digits = DialableDigits(text)) SendDigits(*digits, true);
}

void TCallControl::MsgTimerTick() {
    // At 1000 ms a tick and 5 ticks, waiting digits are dropped about 5 s after the dial unless
    // the handset is lifted first.
    --tag_;
    if (tag_ <= 0) {
        tag_ = 0;
        ticks_->Stop();
        if (!state_.PendingDial.isEmpty())
            Show(NotDialledNotice(state_.PendingDial, TDialRefusal::NoHandset, kPendingDialTicks));
        state_.PendingDial.clear();
    }
}

void TCallControl::SendNetPhoneKey(uint8_t code) {
    // With no session the key is dropped silently, without a notice.
    if (!sender_.HasSession()) return;
    sender_.SendCommand(BuildKey(sender_.SessionId(), code));
}

void TCallControl::TransferTo(const QString& number) {
    if (number.trimmed().isEmpty()) return;
    const auto ps = static_cast<pbx::PhoneState>(state_.PhoneState);
    if (ps == pbx::PhoneState::Connected) {
        SendNetPhoneKey(pbx::kKeyHold);
        // number is captured by value because both lambdas run after TransferTo has returned. With
        // the default gap of 100 ms, the hold key goes at 0, the transfer key at 100 ms and the
        // digits at about 200 ms. Divert sends the digits whatever the phone's state is by then.
        steps_->After(transferGapMs_, [this, number] {
            SendNetPhoneKey(pbx::kKeyTransfer);
            steps_->After(transferGapMs_, [this, number] { NetPhoneDivert(number); });
        });
    } else if (ps == pbx::PhoneState::Dialing) {
        // While dialling, NetPhoneDial sends the digits at once (unless RefusalForState refuses
        // them), right after the transfer key.
        SendNetPhoneKey(pbx::kKeyTransfer);
        NetPhoneDial(number);
    }
}

void TCallControl::SendHookCommand(int16_t command) {
    if (!sender_.HasSession()) return;
    sender_.SendCommand(BuildControlShort(sender_.SessionId(), command));
}

void TCallControl::SendNoDisturb(bool on) {
    SendSized(BuildControlLong(sender_.SessionId(), pbx::kCmdNoDisturb, on ? 1 : 0),
              pbx::kControlLongSize);
}

void TCallControl::SendResetTrunk(int16_t port) {
    SendSized(BuildControlLong(sender_.SessionId(), pbx::kCmdResetTrunk, port),
              pbx::kControlLongSize);
}

void TCallControl::SendSized(const QByteArray& message, int size) {
    if (!sender_.HasSession()) return;
    // The resize works on a copy, so the caller's array is untouched. It pads with zero bytes up
    // to `size`, or cuts the copy down to `size`.
    QByteArray copy = message;
    copy.resize(size, '\0');
    sender_.SendCommand(copy);
}

}  // namespace console
