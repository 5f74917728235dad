// Line-state tables and number masking.
#include "core/LineStates.h"

#include <algorithm>

namespace core {

// The operator reads these on the console's panels. A trunk state that an extension knows too has
// the extension state's name (the exchange's "Oncall" is the ring-back tone, 回铃).
const std::array<const char*, kExtStateCount> ExtStateNames = {
    "维护忙", "空闲", "被叫振铃", "回叫振铃", "拨号", "回铃",
    "催挂",   "通话", "呼叫等待", "故障",     "故障",
};

const std::array<const char*, kTrunkStateCount> TrunkStateNames = {
    "维护忙",   "空闲", "被叫振铃",   "回叫振铃",   "拨号",     "呼入回铃", "催挂",     "通话",
    "呼叫等待", "同步", "就绪",       "释放中",     "线路故障", "呼入占用", "呼出占用", "送号",
    "预拨号",   "收号", "GSM初始化1", "GSM初始化2", "GSM启动",  "待机",     "呼出回铃",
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
    if (code < 0 || code >= kExtStateCount) return QStringLiteral("故障");
    return QString::fromUtf8(ExtStateNames[size_t(code)]);
}

QString TrunkStateName(int code) {
    if (code < 0 || code >= kTrunkStateCount) return QStringLiteral("故障");
    return QString::fromUtf8(TrunkStateNames[size_t(code)]);
}

QString MaskChars(const QString& text, QChar ch, int fromPos, int toPos) {
    QString out = text;
    for (qsizetype i = std::max(fromPos, 1); i <= toPos && i <= out.size(); ++i) out[i - 1] = ch;
    return out;
}

QString MaskPhoneNo(const QString& number) { return MaskChars(number, QLatin1Char('*'), 3, 11); }

}  // namespace core
