// Reading and building the recording-control message and the keep-alive.
#include "pbx/RecordControlMsg.h"

#include "pbx/MsgField.h"

namespace pbx {

namespace {
// The recording-control message; the keep-alive carries only the subtype.
constexpr TU16Field kSubType{12};
constexpr TI16Field kChannel{16};
constexpr TI16Field kFilePrefixNo{18};
constexpr TU16Field kIOFlag{20};
constexpr TTextField kTelNo1{32, 24};
constexpr TTextField kTelNo2{56, 24};
constexpr TTextField kDivertTelNo{80, 22};
constexpr int kPbxTimeOffset = 102;  // six 16-bit numbers

constexpr TU16Field PbxTimeField(int i) { return TU16Field{kPbxTimeOffset + 2 * i}; }
}  // namespace

TRecordControlMsg TRecordControlMsg::Parse(QByteArrayView msg) {
    // Only the first 116 bytes count; the field readers give zero past the end, which is the
    // zero-padding of a short message.
    const QByteArrayView m = msg.first(std::min<qsizetype>(msg.size(), kRecordControlMsgSize));
    TRecordControlMsg r;
    if (auto h = TMsgHead::Read(m)) r.msgHead = *h;
    r.SubTypeCode = ReadField(m, kSubType);
    r.ChannelID = ReadField(m, kChannel);
    r.FilePrefixNo = ReadField(m, kFilePrefixNo);
    r.IOFlag = ReadField(m, kIOFlag);
    r.TelNo1 = ReadField(m, kTelNo1);
    r.TelNo2 = ReadField(m, kTelNo2);
    r.DivertTelNo = ReadField(m, kDivertTelNo);
    for (int i = 0; i < 6; ++i) r.PbxTime[size_t(i)] = ReadField(m, PbxTimeField(i));
    return r;
}

QByteArray TRecordControlMsg::Build() const {
    QByteArray msg = NewMsg(MsgType::RecordControl, msgHead.ID, kRecordControlMsgSize);
    WriteField(msg, kSubType, SubTypeCode);
    WriteField(msg, kChannel, ChannelID);
    WriteField(msg, kFilePrefixNo, FilePrefixNo);
    WriteField(msg, kIOFlag, IOFlag);
    WriteField(msg, kTelNo1, TelNo1);
    WriteField(msg, kTelNo2, TelNo2);
    WriteField(msg, kDivertTelNo, DivertTelNo);
    for (int i = 0; i < 6; ++i) WriteField(msg, PbxTimeField(i), PbxTime[size_t(i)]);
    return FrameMessage(msg);
}

std::optional<QDateTime> TRecordControlMsg::PbxDateTime() const {
    const QDate d(PbxTime[0], PbxTime[1], PbxTime[2]);
    // The exchange's year is any 16-bit number; only four-digit years are taken, the ones that
    // a stored date-time holds.
    if (PbxTime[0] < 1 || PbxTime[0] > kLastPbxYear || !d.isValid()) return std::nullopt;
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
    QByteArray msg = NewMsg(MsgType::RecordControl, 0, kKeepAliveSize);
    WriteField(msg, kSubType, static_cast<uint16_t>(RecordSubType::QueryIP));
    return FrameMessage(msg);
}

}  // namespace pbx
