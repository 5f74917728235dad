// Reading and building the recording-control message and the keep-alive.
#include "pbx/RecordControlMsg.h"

namespace pbx {

namespace {
constexpr int kSubTypeOffset = 12;
constexpr int kChannelOffset = 16;
constexpr int kPrefixOffset = 18;
constexpr int kIOFlagOffset = 20;
constexpr int kTelNo1Offset = 32;
constexpr int kTelNo2Offset = 56;
constexpr int kDivertOffset = 80;
constexpr int kTelNoSize = 24;
constexpr int kDivertSize = 22;
constexpr int kPbxTimeOffset = 102;

QByteArray Cut(const QByteArray& text, int fieldSize) { return text.left(fieldSize - 1); }
}  // namespace

TRecordControlMsg TRecordControlMsg::Parse(QByteArrayView msg) {
    // Only the first 116 bytes count; the field readers give zero past the end, which is the
    // zero-padding of a short message.
    const QByteArrayView m = msg.first(std::min<qsizetype>(msg.size(), kRecordControlMsgSize));
    TRecordControlMsg r;
    if (auto h = TMsgHead::Read(m)) r.msgHead = *h;
    r.SubTypeCode = ReadU16(m, kSubTypeOffset);
    r.ChannelID = ReadI16(m, kChannelOffset);
    r.FilePrefixNo = ReadI16(m, kPrefixOffset);
    r.IOFlag = ReadU16(m, kIOFlagOffset);
    r.TelNo1 = ReadText(m, kTelNo1Offset, kTelNoSize);
    r.TelNo2 = ReadText(m, kTelNo2Offset, kTelNoSize);
    r.DivertTelNo = ReadText(m, kDivertOffset, kDivertSize);
    for (int i = 0; i < 6; ++i) r.PbxTime[i] = ReadU16(m, kPbxTimeOffset + 2 * i);
    return r;
}

QByteArray TRecordControlMsg::Build() const {
    QByteArray msg(kRecordControlMsgSize, '\0');
    TMsgHead h = msgHead;
    h.TypeCode = static_cast<int16_t>(MsgType::RecordControl);
    h.len = kRecordControlMsgSize;
    h.Write(msg);
    WriteU16(msg, kSubTypeOffset, SubTypeCode);
    WriteU16(msg, kChannelOffset, static_cast<uint16_t>(ChannelID));
    WriteU16(msg, kPrefixOffset, static_cast<uint16_t>(FilePrefixNo));
    WriteU16(msg, kIOFlagOffset, IOFlag);
    WriteText(msg, kTelNo1Offset, kTelNoSize, Cut(TelNo1, kTelNoSize));
    WriteText(msg, kTelNo2Offset, kTelNoSize, Cut(TelNo2, kTelNoSize));
    WriteText(msg, kDivertOffset, kDivertSize, Cut(DivertTelNo, kDivertSize));
    for (int i = 0; i < 6; ++i) WriteU16(msg, kPbxTimeOffset + 2 * i, PbxTime[i]);
    return FrameMessage(msg);
}

std::optional<QDateTime> TRecordControlMsg::PbxDateTime() const {
    const QDate d(PbxTime[0], PbxTime[1], PbxTime[2]);
    if (PbxTime[0] < 1 || !d.isValid()) return std::nullopt;
    if (PbxTime[3] > 23 || PbxTime[4] > 59 || PbxTime[5] > 59) return std::nullopt;
    return QDateTime(d, QTime(PbxTime[3], PbxTime[4], PbxTime[5]));
}

void TRecordControlMsg::SetPbxDateTime(const QDateTime& t) {
    const QDate d = t.date();
    const QTime tm = t.time();
    PbxTime = {static_cast<uint16_t>(d.year()),    static_cast<uint16_t>(d.month()),
               static_cast<uint16_t>(d.day()),     static_cast<uint16_t>(tm.hour()),
               static_cast<uint16_t>(tm.minute()), static_cast<uint16_t>(tm.second())};
}

QByteArray BuildKeepAlive() {
    QByteArray msg(kKeepAliveSize, '\0');
    TMsgHead h;
    h.TypeCode = static_cast<int16_t>(MsgType::RecordControl);
    h.len = kKeepAliveSize;
    h.Write(msg);
    WriteU16(msg, kSubTypeOffset, static_cast<uint16_t>(RecordSubType::QueryIP));
    return FrameMessage(msg);
}

}  // namespace pbx
