// Builds and reads the console link's message layouts.
#include "console/ConsoleMsgs.h"

#include "pbx/MsgHead.h"
#include "pbx/PbxText.h"

namespace console {
namespace {

QByteArray NewMsg(pbx::MsgType type, int16_t id, int size) {
    QByteArray msg(size, '\0');
    pbx::TMsgHead head;
    head.TypeCode = static_cast<int16_t>(type);
    head.ID = id;
    head.len = static_cast<int16_t>(size);
    head.Write(msg);
    return msg;
}

void WriteI16(QByteArray& msg, int offset, int16_t v) {
    pbx::WriteU16(msg, offset, static_cast<uint16_t>(v));
}

uint8_t ByteAt(QByteArrayView msg, int offset) {
    return offset < msg.size() ? static_cast<uint8_t>(msg[offset]) : 0;
}

// Writes text into a fixed field, cut to leave room for its NUL.
void WriteField(QByteArray& msg, int offset, int size, const QByteArray& text) {
    pbx::WriteText(msg, offset, size, text.left(size - 1));
}

}  // namespace

uint8_t DialCode(QChar c) {
    if (c >= QLatin1Char('1') && c <= QLatin1Char('9')) return static_cast<uint8_t>(c.unicode() - '0');
    if (c == QLatin1Char('0')) return 10;
    if (c == QLatin1Char('*')) return 11;
    if (c == QLatin1Char('#')) return 12;
    return 0;
}

std::optional<QByteArray> BuildDialDigits(int16_t id, const QString& digits) {
    QByteArray msg = NewMsg(pbx::MsgType::DialDigits, id, pbx::kDialDigitsSize);
    int count = 0;
    for (QChar c : digits) {
        const uint8_t code = DialCode(c);
        if (code == 0) continue;
        if (count == pbx::kDialDigitsMax) return std::nullopt;
        msg[13 + count] = static_cast<char>(code);
        ++count;
    }
    msg[12] = static_cast<char>(count);
    return msg;
}

QByteArray BuildKey(int16_t id, uint8_t code) {
    QByteArray msg = NewMsg(pbx::MsgType::Key, id, pbx::kKeyMsgSize);
    msg[12] = static_cast<char>(code);
    return msg;
}

QByteArray BuildControlShort(int16_t id, int16_t command) {
    QByteArray msg = NewMsg(pbx::MsgType::Control, id, pbx::kControlShortSize);
    WriteI16(msg, 12, command);
    return msg;
}

QByteArray BuildControlLong(int16_t id, int16_t command, int16_t value) {
    QByteArray msg = NewMsg(pbx::MsgType::Control, id, pbx::kControlLongSize);
    WriteI16(msg, 12, command);
    WriteI16(msg, 16, value);
    return msg;
}

QByteArray BuildListRequest(pbx::MsgType type, int16_t id, int16_t index) {
    QByteArray msg = NewMsg(type, id, pbx::kPortRequestSize);
    WriteI16(msg, 12, 1);
    WriteI16(msg, 16, index);
    return msg;
}

QByteArray BuildServiceLevelRequest(int16_t id, int16_t port, int16_t level) {
    QByteArray msg = NewMsg(pbx::MsgType::ServiceLevel, id, pbx::kPortRequestSize);
    WriteI16(msg, 12, 1);
    WriteI16(msg, 16, port);
    WriteI16(msg, 18, level);
    return msg;
}

QByteArray BuildWakeupRequest(int16_t id, WakeupOp op, int16_t port, const QByteArray& time) {
    QByteArray msg = NewMsg(pbx::MsgType::WakeupCall, id, pbx::kWakeupRequestSize);
    WriteI16(msg, 12, static_cast<int16_t>(op));
    WriteI16(msg, 16, port);
    if (op == WakeupOp::Set) WriteField(msg, 18, 22, time);
    return msg;
}

QByteArray WakeupTimeText(int year, int month, int day, int hour, int minute) {
    return QString::asprintf("%.4d%.2d%.2d%.2d%.2d01", year, month, day, hour, minute).toLatin1();
}

QByteArray ReadTextToEnd(QByteArrayView msg, int offset) {
    if (offset >= msg.size()) return {};
    return pbx::ReadText(msg, offset, static_cast<int>(msg.size()) - offset);
}

TPhoneStateMsg ParsePhoneState(QByteArrayView msg) {
    TPhoneStateMsg m;
    m.state = ByteAt(msg, 12);
    m.port = pbx::ReadI16(msg, 14);
    m.number = pbx::DecodePbxText(pbx::ReadText(msg, 17, 21));
    m.name = pbx::DecodePbxText(pbx::ReadText(msg, 38, 21));
    m.flag = ByteAt(msg, 59);
    m.rights = pbx::ReadU16(msg, 64);
    return m;
}

QByteArray BuildPhoneState(int16_t id, const TPhoneStateMsg& m) {
    QByteArray msg = NewMsg(pbx::MsgType::PhoneState, id, pbx::kPhoneStateSize);
    msg[12] = static_cast<char>(m.state);
    WriteI16(msg, 14, m.port);
    WriteField(msg, 17, 21, pbx::EncodePbxText(m.number));
    WriteField(msg, 38, 21, pbx::EncodePbxText(m.name));
    msg[59] = static_cast<char>(m.flag);
    pbx::WriteU16(msg, 64, m.rights);
    return msg;
}

TExtensionItem ParseExtensionItem(QByteArrayView msg) {
    TExtensionItem it;
    it.marker = pbx::ReadI16(msg, 12);
    it.index = pbx::ReadI16(msg, 16);
    it.kind = pbx::ReadI16(msg, 18);
    it.state = ByteAt(msg, 20);
    it.number = pbx::DecodePbxText(pbx::ReadText(msg, 21, 21));
    it.name = pbx::DecodePbxText(pbx::ReadText(msg, 42, 21));
    it.level = static_cast<int8_t>(ByteAt(msg, 63));
    it.flags = pbx::ReadU16(msg, 64);
    return it;
}

QByteArray BuildExtensionItem(int16_t id, const TExtensionItem& it) {
    QByteArray msg = NewMsg(pbx::MsgType::ExtensionList, id, 66);
    WriteI16(msg, 12, it.marker);
    WriteI16(msg, 16, it.index);
    WriteI16(msg, 18, it.kind);
    msg[20] = static_cast<char>(it.state);
    WriteField(msg, 21, 21, pbx::EncodePbxText(it.number));
    WriteField(msg, 42, 21, pbx::EncodePbxText(it.name));
    msg[63] = static_cast<char>(it.level);
    pbx::WriteU16(msg, 64, it.flags);
    return msg;
}

TMarkedReply ParseMarkedReply(QByteArrayView msg) {
    TMarkedReply r;
    r.marker = pbx::ReadI16(msg, 12);
    r.value = pbx::ReadI16(msg, 16);
    r.text = pbx::DecodePbxText(ReadTextToEnd(msg, 18));
    return r;
}

QByteArray BuildMarkedReply(pbx::MsgType type, int16_t id, int16_t marker, int16_t value,
                            const QByteArray& text) {
    QByteArray msg = NewMsg(type, id, 18 + static_cast<int>(text.size()) + 1);
    WriteI16(msg, 12, marker);
    WriteI16(msg, 16, value);
    pbx::WriteText(msg, 18, static_cast<int>(text.size()) + 1, text);
    return msg;
}

TControlEvent ParseControlEvent(QByteArrayView msg) {
    TControlEvent e;
    e.code = pbx::ReadI16(msg, 12);
    if (e.code == pbx::kEvtNoDisturbCall)
        e.number = pbx::DecodePbxText(ReadTextToEnd(msg, 18));
    else if (e.code == pbx::kEvtNewCallUser)
        e.number = pbx::DecodePbxText(ReadTextToEnd(msg, 20));
    return e;
}

QByteArray BuildControlEvent(int16_t id, int16_t code, const QByteArray& number) {
    QByteArray msg = NewMsg(pbx::MsgType::Control, id, 20 + static_cast<int>(number.size()) + 1);
    WriteI16(msg, 12, code);
    const int offset = code == pbx::kEvtNoDisturbCall ? 18 : 20;
    pbx::WriteText(msg, offset, static_cast<int>(number.size()) + 1, number);
    return msg;
}

}  // namespace console
