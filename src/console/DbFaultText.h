// What the operator reads when the database refused one of the console's reads or writes: what
// failed and what to do, in Chinese. The driver's own text (English) goes to the log only.
#pragma once

#include <QString>

namespace console {

// "<what>失败:数据库出错,请稍后重试。"
inline QString DbFaultText(const QString& what) {
    return QStringLiteral("%1失败:数据库出错,请稍后重试。").arg(what);
}

}  // namespace console
