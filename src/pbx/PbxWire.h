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

}  // namespace pbx
