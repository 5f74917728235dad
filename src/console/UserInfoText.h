// The texts of the user-information window, from the exchange's phone-user information message.
#pragma once

#include <QByteArrayView>
#include <QString>

namespace console {

struct TUserInfoText {
    QString Info;      // five lines: number, user name, level, level name, longest call
    QString FunCodes;  // the function codes, followed by CR LF
};

// `msg` is the whole message, header included; fields beyond its end read as empty or zero.
TUserInfoText FormatUserInfo(QByteArrayView msg);

}  // namespace console
