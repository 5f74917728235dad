// The console's status notices about the operator's own phone, in the operator's words: what a
// phone-state report means, and what became of a number the operator dialled (dialled, waiting for
// the handset, or not dialled, with the reason and what to do).
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace console {

// A status notice: its text and flag (0 normal, 1 attention).
struct TPhoneNotice {
    QString text;
    int flag = 0;
    bool operator==(const TPhoneNotice&) const = default;
};

// The notice of a phone-state report (`number` is the other party's); none for idle and for a
// state the exchange does not define.
std::optional<TPhoneNotice> PhoneStateNotice(uint8_t state, const QString& number);
// The other party of the own call is now `number` ("无号码！" when it is blank).
TPhoneNotice ConnectedNotice(const QString& number);

// Digits that went out to the exchange: dialled off hook, or diverted during a transfer.
TPhoneNotice DialingNotice(const QString& digits);
TPhoneNotice DivertNotice(const QString& digits);
// Digits dialled on hook: they go out when the handset is lifted within `seconds`.
TPhoneNotice WaitingForHandsetNotice(const QString& digits, int seconds);

// Why a number was not dialled.
enum class TDialRefusal {
    NoDigits,      // nothing dialable in the text
    TooLong,       // more digits than one dial message holds
    NoSession,     // the extension is not logged in
    Ringing,       // the own phone rings
    InCall,        // the own phone is in a call
    NotHungUp,     // the exchange asks for the handset to be put down
    PhoneBusy,     // any other state that is neither idle nor off hook
    NoHandset,     // the handset was not lifted in time
    StateChanged,  // the phone left idle while the digits waited for the handset
};
// "<number> 未拨出:<reason>,<what to do>", flag 1. `number` is what the operator asked for (the
// digits, or the typed text when it holds none); `seconds` is the handset's wait (NoHandset) and
// `state` the phone's new state (StateChanged).
TPhoneNotice NotDialledNotice(const QString& number, TDialRefusal why, int seconds = 0,
                              int state = 0);
// The refusal for dialling while the own phone is in `state`; none when it may dial (idle, off
// hook, or out of service as the phone stands right after the login).
std::optional<TDialRefusal> RefusalForState(uint8_t state);

}  // namespace console
