// The exchange's wire numbers (message types, subtypes, sizes, login statuses), listed once.
// Only append: these values are what the exchange speaks.
#pragma once

#include <cstdint>

namespace pbx {

// TMsgHead.TypeCode
enum class MsgType : int16_t {
    Heartbeat = 1,       // msgHeartbeat: exchange -> us, body not read
    Login = 16,          // msgLogin: login (us -> exchange) and its reply
    RecordControl = 37,  // msgRecordControl: recording control (exchange -> us), keep-alive (us ->)
    // Console link
    PhoneState = 17,     // msgPhoneState: own phone state (exchange -> console)
    DialDigits = 18,     // msgDialDigits: digits to dial (console -> exchange)
    UserInfo = 19,       // msgUserInfo: phone-user information (exchange -> console)
    Key = 20,            // msgKey: a key of the operator's phone (console -> exchange)
    Type21 = 21,         // msgType21: accepted and ignored
    ServiceLevel = 22,   // msgServiceLevel: set an extension's service level, and its result
    Control = 24,        // msgControl: control command (console ->), event (exchange ->)
    Sms = 32,            // msgSms: SMS request and text (console ->), SMS status (exchange ->)
    ExtensionList = 34,  // msgExtensionList: request one item, and the item
    WakeupCall = 35,     // msgWakeupCall: set, query or cancel, and the reply
    ServiceClass = 36,   // msgServiceClass: request one item, and the item
};

// TRecordControlMsg.SubTypeCode
enum class RecordSubType : uint16_t {
    Start = 7,     // rcStart
    Stop = 8,      // rcStop
    Occupied = 9,  // rcOccupied
    QueryIP = 16,  // rcQueryIP: the keep-alive we send
};

inline constexpr uint32_t kMsgMagic = 0x39101912;  // wire bytes 12 19 10 39
inline constexpr int kMsgHeadSize = 12;
inline constexpr int kMaxSendSize = 1024;    // the sender's buffer
inline constexpr int kMaxChunkSize = 10240;  // largest chunk the receive path takes at once
inline constexpr int kMaxMsgSize = 10240;    // a longer header len is a framing error
inline constexpr int kLoginMsgSize = 64;
inline constexpr int kLoginTextMax = 20;        // bytes of text in user name and password
inline constexpr int kLoginReplyReadSize = 20;  // the recording link reads this much of a reply
inline constexpr int kLoginStatusMax = 8;
inline constexpr int kRecordControlMsgSize = 116;
inline constexpr int kKeepAliveSize = 20;

// TLoginMsg.ClientKind
inline constexpr const char* kClientKindRecording = "08";
inline constexpr const char* kClientKindConsole = "02";

// Login reply statuses.
inline constexpr const char* kLoginAccepted = "1000";
inline constexpr const char* kLoginUnknownUser = "1001";
inline constexpr const char* kLoginWrongPassword = "1002";
inline constexpr const char* kLoginAlreadyIn = "1003";

// Console link: own phone states (msgPhoneState offset 12).
enum class PhoneState : uint8_t {
    OutOfService = 0,     // psOutOfService
    Idle = 1,             // psIdle
    Ringing = 2,          // psRinging
    CallBackRinging = 3,  // psCallBackRinging
    Dialing = 4,          // psDialing (off hook)
    Calling = 5,          // psCalling
    HurryHangup = 6,      // psHurryHangup
    Connected = 7,        // psConnected
};

// Console link: key codes of msgKey (offset 12).
inline constexpr uint8_t kKeyConference = 0x81;
inline constexpr uint8_t kKeyTransfer = 0x82;
inline constexpr uint8_t kKeyHold = 0x83;
inline constexpr uint8_t kKeyCancel = 0x84;
inline constexpr uint8_t kKeyLoginDone = 0x85;

// Console link: msgControl commands (console -> exchange, offset 12).
inline constexpr int16_t kCmdOffHook = 0x86;     // 16-byte message
inline constexpr int16_t kCmdOnHook = 0x87;      // 16-byte message
inline constexpr int16_t kCmdNoDisturb = 0x95;   // 20-byte message, value 1 on / 0 off
inline constexpr int16_t kCmdResetTrunk = 0x96;  // 20-byte message, value = trunk port index

// Console link: msgControl events (exchange -> console, offset 12).
inline constexpr int16_t kEvtCode137 = 137;
inline constexpr int16_t kEvtNoDisturbCall = 144;
inline constexpr int16_t kEvtNewCallUser = 145;
inline constexpr int16_t kEvtCode148 = 148;

// Console link: message sizes.
inline constexpr int kDialDigitsSize = 36;
inline constexpr int kDialDigitsMax = 23;
inline constexpr int kKeyMsgSize = 16;
inline constexpr int kControlShortSize = 16;
inline constexpr int kControlLongSize = 20;
inline constexpr int kSmsRequestSize = 16;
inline constexpr int kSmsTextSize = 220;
inline constexpr int kPortRequestSize = 20;  // extension list, service class, service level
inline constexpr int kWakeupRequestSize = 40;
inline constexpr int kPhoneStateSize = 66;
inline constexpr int kConsoleMaxMsgSize = 1023;  // longer messages are passed over by the console
inline constexpr int kConsoleChunkMax = 1024;    // bytes of one read of the console link

}  // namespace pbx
