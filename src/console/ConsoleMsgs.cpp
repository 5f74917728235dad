// Builds and reads the console link's message layouts.
#include "console/ConsoleMsgs.h"

#include "console/ConsoleLayouts.h"
#include "pbx/MsgField.h"
#include "pbx/MsgHead.h"
#include "pbx/PbxText.h"

namespace console {
namespace {

using pbx::ReadField;
using pbx::WriteField;

// The two overloads decode a fixed-width text field and a field that runs to the end of the
// message, each through the exchange's character set.
QString ReadPbxText(QByteArrayView msg, pbx::TTextField f) {
    return pbx::DecodePbxText(ReadField(msg, f));
}
QString ReadPbxText(QByteArrayView msg, pbx::TTailField f) {
    return pbx::DecodePbxText(ReadField(msg, f));
}

}  // namespace

uint8_t DialCode(QChar c) {
    if (c >= QLatin1Char('1') && c <= QLatin1Char('9'))
        return static_cast<uint8_t>(c.unicode() - '0');
    // "0" is coded as 10 because a code of 0 means "no digit", and BuildDialDigits skips
    // characters with that code.
    if (c == QLatin1Char('0')) return 10;
    if (c == QLatin1Char('*')) return 11;
    if (c == QLatin1Char('#')) return 12;
    return 0;
}

// Example: "12-3#" gives the codes 1, 2, 3 and 12, with "-" skipped, and a count of 4.
std::optional<QByteArray> BuildDialDigits(int16_t id, const QString& digits) {
    using L = TDialDigitsLayout;
    QByteArray msg = pbx::NewMsg(pbx::MsgType::DialDigits, id, L::Size);
    int count = 0;
    for (QChar c : digits) {
        const uint8_t code = DialCode(c);
        if (code == 0) continue;
        // The limit is checked only when one more code would be written. Characters without a code
        // after the last allowed digit do not make the number too long.
        if (count == L::MaxCodes) return std::nullopt;
        WriteField(msg, pbx::TByteField{L::FirstCode + count}, code);
        ++count;
    }
    // The count is written last, once the loop knows how many codes were placed.
    WriteField(msg, L::Count, static_cast<uint8_t>(count));
    return msg;
}

QByteArray BuildKey(int16_t id, uint8_t code) {
    QByteArray msg = pbx::NewMsg(pbx::MsgType::Key, id, TKeyLayout::Size);
    WriteField(msg, TKeyLayout::Code, code);
    return msg;
}

QByteArray BuildControlShort(int16_t id, int16_t command) {
    using L = TControlCommandLayout;
    QByteArray msg = pbx::NewMsg(pbx::MsgType::Control, id, L::ShortSize);
    WriteField(msg, L::Command, command);
    return msg;
}

QByteArray BuildControlLong(int16_t id, int16_t command, int16_t value) {
    using L = TControlCommandLayout;
    QByteArray msg = pbx::NewMsg(pbx::MsgType::Control, id, L::LongSize);
    WriteField(msg, L::Command, command);
    WriteField(msg, L::Value, value);
    return msg;
}

QByteArray BuildListRequest(pbx::MsgType type, int16_t id, int16_t index) {
    using L = TPortRequestLayout;
    QByteArray msg = pbx::NewMsg(type, id, L::Size);
    // Both list requests carry the fixed marker 1. Port holds the list index here.
    WriteField(msg, L::Marker, int16_t(1));
    WriteField(msg, L::Port, index);
    return msg;
}

QByteArray BuildServiceLevelRequest(int16_t id, int16_t port, int16_t level) {
    using L = TPortRequestLayout;
    QByteArray msg = pbx::NewMsg(pbx::MsgType::ServiceLevel, id, L::Size);
    WriteField(msg, L::Marker, int16_t(1));
    WriteField(msg, L::Port, port);
    WriteField(msg, L::Level, level);
    return msg;
}

// In this request the marker field carries the operation. The time text shares offset 18 with a
// service-level request's Level.
QByteArray BuildWakeupRequest(int16_t id, WakeupOp op, int16_t port, const QByteArray& time) {
    using L = TPortRequestLayout;
    QByteArray msg = pbx::NewMsg(pbx::MsgType::WakeupCall, id, L::WakeupSize);
    WriteField(msg, L::Marker, static_cast<int16_t>(op));
    WriteField(msg, L::Port, port);
    // Query and Cancel leave the time field as NewMsg created it.
    if (op == WakeupOp::Set) WriteField(msg, L::WakeupTime, time);
    return msg;
}

QByteArray WakeupTimeText(int year, int month, int day, int hour, int minute) {
    // Each field is zero-padded to its width (year 4, the rest 2) and followed by a fixed "01".
    // That gives 14 characters, within the 21 bytes of the time field; hour 7 and minute 5 become
    // "0705".
    return QString::asprintf("%.4d%.2d%.2d%.2d%.2d01", year, month, day, hour, minute).toLatin1();
}

TPhoneStateMsg ParsePhoneState(QByteArrayView msg) {
    using L = TPhoneStateLayout;
    TPhoneStateMsg m;
    m.state = ReadField(msg, L::State);
    m.port = ReadField(msg, L::Port);
    m.number = ReadPbxText(msg, L::Number);
    m.name = ReadPbxText(msg, L::Name);
    m.flag = ReadField(msg, L::Flag);
    m.rights = ReadField(msg, L::Rights);
    return m;
}

QByteArray BuildPhoneState(int16_t id, const TPhoneStateMsg& m) {
    using L = TPhoneStateLayout;
    QByteArray msg = pbx::NewMsg(pbx::MsgType::PhoneState, id, L::Size);
    WriteField(msg, L::State, m.state);
    WriteField(msg, L::Port, m.port);
    WriteField(msg, L::Number, pbx::EncodePbxText(m.number));
    WriteField(msg, L::Name, pbx::EncodePbxText(m.name));
    WriteField(msg, L::Flag, m.flag);
    WriteField(msg, L::Rights, m.rights);
    return msg;
}

TExtensionItem ParseExtensionItem(QByteArrayView msg) {
    using L = TExtensionItemLayout;
    TExtensionItem it;
    it.marker = ReadField(msg, L::Marker);
    it.index = ReadField(msg, L::Index);
    it.kind = ReadField(msg, L::Kind);
    it.state = ReadField(msg, L::State);
    it.number = ReadPbxText(msg, L::Number);
    it.name = ReadPbxText(msg, L::Name);
    // Read as signed, so a byte of 255 becomes a level of -1. BuildExtensionItem casts it back to
    // the same byte.
    it.level = static_cast<int8_t>(ReadField(msg, L::Level));
    it.flags = ReadField(msg, L::Flags);
    return it;
}

QByteArray BuildExtensionItem(int16_t id, const TExtensionItem& it) {
    using L = TExtensionItemLayout;
    QByteArray msg = pbx::NewMsg(pbx::MsgType::ExtensionList, id, L::Size);
    WriteField(msg, L::Marker, it.marker);
    WriteField(msg, L::Index, it.index);
    WriteField(msg, L::Kind, it.kind);
    WriteField(msg, L::State, it.state);
    WriteField(msg, L::Number, pbx::EncodePbxText(it.number));
    WriteField(msg, L::Name, pbx::EncodePbxText(it.name));
    WriteField(msg, L::Level, static_cast<uint8_t>(it.level));
    WriteField(msg, L::Flags, it.flags);
    return msg;
}

TMarkedReply ParseMarkedReply(QByteArrayView msg) {
    using L = TMarkedReplyLayout;
    TMarkedReply r;
    r.marker = ReadField(msg, L::Marker);
    r.value = ReadField(msg, L::Value);
    r.text = ReadPbxText(msg, L::Text);
    return r;
}

QByteArray BuildMarkedReply(pbx::MsgType type, int16_t id, int16_t marker, int16_t value,
                            const QByteArray& text) {
    using L = TMarkedReplyLayout;
    // The message is sized so the text ends the message: TailSize covers offset 18 plus the text.
    QByteArray msg = pbx::NewMsg(type, id, pbx::TailSize(L::Text, text));
    WriteField(msg, L::Marker, marker);
    WriteField(msg, L::Value, value);
    WriteField(msg, L::Text, text);
    return msg;
}

TControlEvent ParseControlEvent(QByteArrayView msg) {
    using L = TControlEventLayout;
    TControlEvent e;
    e.code = ReadField(msg, L::Code);
    // Only these two codes carry a number, each at its own offset. Any other code leaves the
    // number empty.
    if (e.code == pbx::kEvtNoDisturbCall)
        e.number = ReadPbxText(msg, L::NoDisturbNumber);
    else if (e.code == pbx::kEvtNewCallUser)
        e.number = ReadPbxText(msg, L::NewPartyNumber);
    return e;
}

QByteArray BuildControlEvent(int16_t id, int16_t code, const QByteArray& number) {
    using L = TControlEventLayout;
    // Sized for the later of the two places, whichever the code uses.
    QByteArray msg =
        pbx::NewMsg(pbx::MsgType::Control, id, pbx::TailSize(L::NewPartyNumber, number));
    WriteField(msg, L::Code, code);
    WriteField(msg, code == pbx::kEvtNoDisturbCall ? L::NoDisturbNumber : L::NewPartyNumber,
               number);
    return msg;
}

TSmsStatus ParseSmsStatus(QByteArrayView msg) {
    // The braces fill code, then smsId, in the order the struct declares them.
    return {ReadField(msg, TSmsLayout::Code), ReadField(msg, TSmsLayout::SmsId)};
}

QByteArray BuildSmsStatus(int16_t id, const TSmsStatus& status) {
    QByteArray msg = pbx::NewMsg(pbx::MsgType::Sms, id, TSmsLayout::StatusSize);
    WriteField(msg, TSmsLayout::Code, status.code);
    WriteField(msg, TSmsLayout::SmsId, status.smsId);
    return msg;
}

}  // namespace console
