// Checks that keep stored or received names (day folders, voice-file names) from becoming paths
// outside the folder they belong to.
#pragma once

#include <QString>

namespace platform {

// A day folder as the recorder makes it: exactly eight ASCII digits.
bool IsDayFolderName(const QString& name);
// A plain file name: not empty, not "." or "..", no "/", "\\" or NUL.
bool IsPlainFileName(const QString& name);
// True when `path`, with every symbolic link of its existing part resolved, lies strictly inside
// the folder `root`.
bool PathStaysInside(const QString& root, const QString& path);
// `path` with every symbolic link of its existing part resolved (the part that does not exist yet
// is appended as it stands), cleaned and absolute.
QString ResolvedPath(const QString& path);
// True when `path` is the folder `root` itself or lies inside it, both with their links resolved.
bool IsSameOrInside(const QString& root, const QString& path);

}  // namespace platform
