// The running processes and their executables, read from /proc; the single-instance check.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

// IDs of the running processes (the numeric entries of `procRoot`), ascending. Empty when the
// folder cannot be read.
std::optional<std::vector<uint32_t>> ListProcessIds(
    const QString& procRoot = QStringLiteral("/proc"));

// The executable of a process (the target of procRoot/<pid>/exe); empty when it cannot be read
// (the process ended, or belongs to another user).
QString ProcessExe(uint32_t pid, const QString& procRoot = QStringLiteral("/proc"));

// True when the executable of process `pid` is `exePath`, comparing the letters A-Z without
// regard to case. A process whose executable cannot be read does not match.
bool ProcessHasExePath(uint32_t pid, const QString& exePath,
                       const QString& procRoot = QStringLiteral("/proc"));

// True when another running process was started from the same executable file: the walk over the
// process list stops at the second match (the own process is the first). A process list that
// cannot be read answers false, so the program starts.
bool IsAlreadyRunning(const QString& exePath, const QString& procRoot = QStringLiteral("/proc"));

}  // namespace platform
