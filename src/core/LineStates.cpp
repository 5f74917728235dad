// Line-state tables and number masking.
#include "core/LineStates.h"

#include <algorithm>

namespace core {

const std::array<const char*, kExtStateCount> ExtStateNames = {
    "维护忙", "空闲", "被叫振铃", "回叫振铃", "拨号",  "回铃",
    "催挂",   "通话", "呼叫等待", "Error",    "Error",
};

const std::array<const char*, kTrunkStateCount> TrunkStateNames = {
    "Outservice", "Idle",      "CalledRing", "BackRing", "Dial",       "InOncall",
    "HurryUp",    "Connected", "CallInWait", "SYNC",     "READY",      "Freeing",
    "LineError",  "InAllocat", "OutAllocat", "SendDial", "DialPre",    "DTMF_Rev",
    "GSM_AT1",    "GSM_AT2",   "GSM_Start",  "StandBy",  "Out_Oncall",
};

TStateColors InitialStateColors() {
    return {
        SystemColor(26),          // maintenance busy: hot-track
        SystemColor(15),          // idle: button face
        SystemColor(24),          // ringing as called party: tooltip background
        SystemColor(24),          // ringing for call-back: tooltip background
        RgbColor(0, 0, 255),      // dialling: blue
        RgbColor(0, 128, 0),      // ring-back tone: green
        RgbColor(255, 0, 0),      // hurry-up: red
        RgbColor(255, 255, 255),  // conversation: white
        RgbColor(0, 0, 0),        // call waiting: black
        RgbColor(255, 0, 0),      // error: red
        RgbColor(255, 0, 0),      // error: red
    };
}

QString ExtStateName(int code) {
    if (code < 0 || code >= kExtStateCount) return QStringLiteral("Error");
    return QString::fromUtf8(ExtStateNames[size_t(code)]);
}

QString TrunkStateName(int code) {
    if (code < 0 || code >= kTrunkStateCount) return QStringLiteral("Error");
    return QString::fromLatin1(TrunkStateNames[size_t(code)]);
}

QString MaskChars(const QString& text, QChar ch, int fromPos, int toPos) {
    QString out = text;
    for (qsizetype i = std::max(fromPos, 1); i <= toPos && i <= out.size(); ++i) out[i - 1] = ch;
    return out;
}

QString MaskPhoneNo(const QString& number) { return MaskChars(number, QLatin1Char('*'), 3, 11); }

}  // namespace core
