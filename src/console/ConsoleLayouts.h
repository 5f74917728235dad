// Where the fields of each console-link message lie: one table per message layout. The parsers
// and builders of the console (ConsoleMsgs, the SMS flow, the user-information text) and the
// simulated exchange all read and write through these tables, so an offset is written down once.
// Offsets count from the start of the message, header included.
#pragma once

#include "pbx/MsgField.h"
#include "pbx/PbxWire.h"

namespace console {

// msgDialDigits (console -> exchange): the count, then one digit code a byte.
struct TDialDigitsLayout {
    static constexpr int Size = pbx::kDialDigitsSize;
    static constexpr pbx::TByteField Count{12};
    static constexpr int FirstCode = 13;
    static constexpr int MaxCodes = pbx::kDialDigitsMax;
};

// msgKey (console -> exchange).
struct TKeyLayout {
    static constexpr int Size = pbx::kKeyMsgSize;
    static constexpr pbx::TByteField Code{12};
};

// msgControl command (console -> exchange): hook commands are short, the others carry a value.
struct TControlCommandLayout {
    static constexpr int ShortSize = pbx::kControlShortSize;
    static constexpr int LongSize = pbx::kControlLongSize;
    static constexpr pbx::TI16Field Command{12};
    static constexpr pbx::TI16Field Value{16};
};

// Requests of one item or one setting (console -> exchange): extension list, service class,
// service level and wake-up call.
struct TPortRequestLayout {
    static constexpr int Size = pbx::kPortRequestSize;
    static constexpr int WakeupSize = pbx::kWakeupRequestSize;
    static constexpr pbx::TI16Field Marker{12};  // 1; the operation of a wake-up request
    static constexpr pbx::TI16Field Port{16};    // the list index of a list request
    static constexpr pbx::TI16Field Level{18};
    static constexpr pbx::TTextField WakeupTime{18, 22};
};

// msgPhoneState (exchange -> console): the operator's own phone.
struct TPhoneStateLayout {
    static constexpr int Size = pbx::kPhoneStateSize;
    static constexpr pbx::TByteField State{12};
    static constexpr pbx::TI16Field Port{14};
    static constexpr pbx::TTextField Number{17, 21};
    static constexpr pbx::TTextField Name{38, 21};
    static constexpr pbx::TByteField Flag{59};
    static constexpr pbx::TU16Field Rights{64};
};

// msgExtensionList reply (exchange -> console): one extension or trunk.
struct TExtensionItemLayout {
    static constexpr int Size = 66;
    static constexpr pbx::TI16Field Marker{12};
    static constexpr pbx::TI16Field Index{16};
    static constexpr pbx::TI16Field Kind{18};
    static constexpr pbx::TByteField State{20};
    static constexpr pbx::TTextField Number{21, 21};
    static constexpr pbx::TTextField Name{42, 21};
    static constexpr pbx::TByteField Level{63};
    static constexpr pbx::TU16Field Flags{64};
};

// Replies with a marker, a value and a text to the message's end (exchange -> console):
// msgWakeupCall, msgServiceLevel, msgServiceClass.
struct TMarkedReplyLayout {
    static constexpr pbx::TI16Field Marker{12};
    static constexpr pbx::TI16Field Value{16};
    static constexpr pbx::TTailField Text{18};
};

// msgControl event (exchange -> console): the number's place depends on the code.
struct TControlEventLayout {
    static constexpr pbx::TI16Field Code{12};
    static constexpr pbx::TTailField NoDisturbNumber{18};
    static constexpr pbx::TTailField NewPartyNumber{20};
};

// msgSms, both ways: request (console), text (console), status (exchange).
struct TSmsLayout {
    static constexpr int RequestSize = pbx::kSmsRequestSize;
    static constexpr int TextSize = pbx::kSmsTextSize;
    static constexpr int StatusSize = 16;
    static constexpr pbx::TByteField Code{12};
    static constexpr pbx::TI16Field SmsId{14};
    static constexpr pbx::TU16Field PayloadLength{16};
    static constexpr int Payload = 18;
    static constexpr int PayloadMax = TextSize - Payload;
};

// msgUserInfo (exchange -> console): the phone user's information.
struct TUserInfoLayout {
    static constexpr pbx::TTextField Number{12, 21};
    static constexpr pbx::TTextField UserName{33, 41};
    static constexpr pbx::TI16Field Level{74};
    static constexpr pbx::TTextField LevelName{76, 42};
    static constexpr pbx::TI16Field MaxMinutes{118};
    static constexpr pbx::TTailField FunCodes{120};
};

}  // namespace console
