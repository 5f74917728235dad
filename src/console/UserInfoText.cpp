// Formatting the phone-user information message for the operator.
#include "console/UserInfoText.h"

#include "console/ConsoleLayouts.h"
#include "pbx/MsgField.h"
#include "pbx/PbxText.h"

namespace console {

namespace {
// Formats the user-information window's texts by reading fields of the message through
// TUserInfoLayout. Text is the read-and-decode step shared by the text fields; the level and the
// minute limit are read as numbers.
template <typename Field>
QString Text(QByteArrayView msg, Field f) {
    return pbx::DecodePbxText(pbx::ReadField(msg, f));
}
}  // namespace

TUserInfoText FormatUserInfo(QByteArrayView msg) {
    using L = TUserInfoLayout;
    const int minutes = pbx::ReadField(msg, L::MaxMinutes);
    TUserInfoText t;
    t.Info = QStringLiteral("    电话号码:%1\r\n").arg(Text(msg, L::Number)) +
             QStringLiteral("    用户名称:%1\r\n").arg(Text(msg, L::UserName)) +
             QStringLiteral("    服务等级:%1\r\n").arg(pbx::ReadField(msg, L::Level)) +
             QStringLiteral("    服务等级名称:%1\r\n").arg(Text(msg, L::LevelName)) +
             (minutes == 0 ? QStringLiteral("    最大通话时间:无限制\r")
                           : QStringLiteral("    最大通话时间:%1分钟\r").arg(minutes));
    t.FunCodes = Text(msg, L::FunCodes) + QStringLiteral("\r\n");
    return t;
}

}  // namespace console
