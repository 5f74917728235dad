// The console link's messages: the commands and requests the console builds, and the exchange's
// messages it reads, each through its layout table (ConsoleLayouts.h). Every field read is
// bounded by the message's own bytes.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <optional>

#include "pbx/PbxWire.h"

namespace console {

// ---- console -> exchange (header ID and len are set by IConsoleSender::SendCommand) ----

// Digit code of a dial character: "1".."9" -> 1..9, "0" -> 10, "*" -> 11, "#" -> 12; 0 otherwise.
uint8_t DialCode(QChar c);
// msgDialDigits: the count, then the codes. Characters without a code are skipped.
// Empty when more than 23 codes would be needed (such a number is refused, not cut).
std::optional<QByteArray> BuildDialDigits(int16_t id, const QString& digits);
// msgKey: one key code.
QByteArray BuildKey(int16_t id, uint8_t code);
// msgControl, short: the off-hook / on-hook command.
QByteArray BuildControlShort(int16_t id, int16_t command);
// msgControl, long: no-disturb (value 1/0) or trunk reset (value = port index).
QByteArray BuildControlLong(int16_t id, int16_t command, int16_t value);

enum class WakeupOp : int16_t { Set = 1, Query = 2, Cancel = 3 };
// msgExtensionList / msgServiceClass request: marker 1 and the list index.
QByteArray BuildListRequest(pbx::MsgType type, int16_t id, int16_t index);
// msgServiceLevel request: marker 1, port and level.
QByteArray BuildServiceLevelRequest(int16_t id, int16_t port, int16_t level);
// msgWakeupCall request: operation, port and (for Set) the time text, at most 21 bytes.
QByteArray BuildWakeupRequest(int16_t id, WakeupOp op, int16_t port, const QByteArray& time);
// The time text of a wake-up set request: "YYYYMMDDhhmm01".
QByteArray WakeupTimeText(int year, int month, int day, int hour, int minute);

// ---- exchange -> console ----

// msgPhoneState (type 17).
struct TPhoneStateMsg {
    uint8_t state = 0;
    int16_t port = 0;
    QString number;  // at most 20 bytes on the wire
    QString name;    // at most 20 bytes on the wire
    uint8_t flag = 0;
    uint16_t rights = 0;
};
TPhoneStateMsg ParsePhoneState(QByteArrayView msg);
QByteArray BuildPhoneState(int16_t id, const TPhoneStateMsg& m);  // the exchange's side (tests)

// msgExtensionList reply item (type 34).
struct TExtensionItem {
    int16_t marker = 0;
    int16_t index = 0;  // -1: end of the list
    int16_t kind = 0;   // 1 or 4 extension, 5 trunk
    uint8_t state = 0;
    QString number;
    QString name;
    int8_t level = 0;
    uint16_t flags = 0;  // bit 0 user logged in, bit 2 do-not-disturb
};
TExtensionItem ParseExtensionItem(QByteArrayView msg);
QByteArray BuildExtensionItem(int16_t id, const TExtensionItem& item);

// Replies of a marker, a 16-bit value and a NUL-terminated text to the message's end:
// msgWakeupCall (time), msgServiceLevel (port, result), msgServiceClass (index, name).
struct TMarkedReply {
    int16_t marker = 0;
    int16_t value = 0;
    QString text;
};
TMarkedReply ParseMarkedReply(QByteArrayView msg);
QByteArray BuildMarkedReply(pbx::MsgType type, int16_t id, int16_t marker, int16_t value,
                            const QByteArray& text);

// msgControl event (type 24): the code, and the number of a no-disturb call or a new party.
struct TControlEvent {
    int16_t code = 0;
    QString number;  // the number of the event's own offset; empty for other codes
};
TControlEvent ParseControlEvent(QByteArrayView msg);
QByteArray BuildControlEvent(int16_t id, int16_t code, const QByteArray& number);

// msgSms status (exchange -> console): status code and the SMS number.
struct TSmsStatus {
    uint8_t code = 0;
    int16_t smsId = 0;
};
TSmsStatus ParseSmsStatus(QByteArrayView msg);
QByteArray BuildSmsStatus(int16_t id, const TSmsStatus& status);  // the exchange's side

}  // namespace console
