// The operator's message for a port that a service of the program cannot open.
#pragma once

#include <QString>

namespace platform {

// "<service>无法启动: <protocol> 端口 <port> 已被占用或无法打开", for example
// PortUnavailableText("客户端查询服务", "TCP", 9001). The service is named as the operator knows
// it.
QString PortUnavailableText(const QString& service, const QString& protocol, unsigned port);

}  // namespace platform
