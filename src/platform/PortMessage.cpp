// The operator's message for a port that a service of the program cannot open.
#include "platform/PortMessage.h"

namespace platform {

QString PortUnavailableText(const QString& service, const QString& protocol, unsigned port) {
    return QStringLiteral("%1无法启动: %2 端口 %3 已被占用或无法打开")
        .arg(service, protocol)
        .arg(port);
}

}  // namespace platform
