// The executables of running processes, read from /proc.
#pragma once

#include <QString>
#include <cstdint>

namespace platform {

// The executable of a process (the target of procRoot/<pid>/exe); empty when it cannot be read
// (the process ended, or belongs to another user).
QString ProcessExe(uint32_t pid, const QString& procRoot = QStringLiteral("/proc"));

}  // namespace platform
