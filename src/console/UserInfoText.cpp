// Formatting the phone-user information message for the operator.
#include "console/UserInfoText.h"

#include "pbx/MsgHead.h"
#include "pbx/PbxText.h"

namespace console {

namespace {
QString Text(QByteArrayView msg, int offset, int size) {
    return pbx::DecodePbxText(pbx::ReadText(msg, offset, size));
}
}  // namespace

TUserInfoText FormatUserInfo(QByteArrayView msg) {
    constexpr int kCodesAt = 120;
    const int minutes = pbx::ReadI16(msg, 118);
    TUserInfoText t;
    t.Info = QStringLiteral("    电话号码:%1\r\n").arg(Text(msg, 12, 21)) +
             QStringLiteral("    用户名称:%1\r\n").arg(Text(msg, 33, 41)) +
             QStringLiteral("    服务等级:%1\r\n").arg(pbx::ReadI16(msg, 74)) +
             QStringLiteral("    服务等级名称:%1\r\n").arg(Text(msg, 76, 42)) +
             (minutes == 0 ? QStringLiteral("    最大通话时间:无限制\r")
                           : QStringLiteral("    最大通话时间:%1分钟\r").arg(minutes));
    const int codesSize = int(msg.size()) - kCodesAt;
    t.FunCodes = (codesSize > 0 ? Text(msg, kCodesAt, codesSize) : QString()) + QStringLiteral("\r\n");
    return t;
}

}  // namespace console
