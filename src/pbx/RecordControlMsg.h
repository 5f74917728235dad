// The recording-control message (type 37, 116 bytes) that tells us a channel is occupied, starts
// or stops recording, and the 20-byte keep-alive we send with the same type.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <array>
#include <cstdint>
#include <optional>

#include "pbx/MsgHead.h"
#include "pbx/PbxWire.h"

namespace pbx {

struct TRecordControlMsg {
    TMsgHead msgHead;
    uint16_t SubTypeCode = 0;  // RecordSubType
    int16_t ChannelID = 0;
    int16_t FilePrefixNo = 0;
    uint16_t IOFlag = 0;                // 0: the second number called us ("A"); other: "B"
    QByteArray TelNo1;                  // at most 24 bytes (exchange code page)
    QByteArray TelNo2;                  // at most 24 bytes
    QByteArray DivertTelNo;             // at most 22 bytes
    std::array<uint16_t, 6> PbxTime{};  // year, month, day, hour, minute, second

    // Reads a message; a message shorter than 116 bytes is read as if zero-padded, and each text
    // stops at its NUL or at the end of its field.
    static TRecordControlMsg Parse(QByteArrayView msg);
    // The framed 116-byte message (texts cut to their fields, NUL included). For the simulated
    // exchange and tests.
    QByteArray Build() const;
    // The last year that PbxDateTime accepts: four digits, as the stored date-times have.
    static constexpr int kLastPbxYear = 9999;
    // The exchange's clock as a date-time; empty when the six numbers are no valid date and time
    // or the year is outside 1..kLastPbxYear.
    std::optional<QDateTime> PbxDateTime() const;
    void SetPbxDateTime(const QDateTime& t);
};

// The framed keep-alive rcQueryIP: type 37, len 20, subtype 16, rest zero.
QByteArray BuildKeepAlive();

}  // namespace pbx
