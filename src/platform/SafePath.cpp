// Checks that keep names from the database and from peers from becoming paths outside their folder.
#include "platform/SafePath.h"

#include <QDir>
#include <QFileInfo>

namespace platform {

// Compares code points, so only the ASCII digits '0' to '9' pass; digits of other scripts, a sign
// or a space fail, and a name of seven or nine digits fails on its length.
bool IsDayFolderName(const QString& name) {
    if (name.size() != 8) return false;
    for (QChar c : name) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    }
    return true;
}

// "." and ".." name the folder itself and its parent, and "/" or "\\" would reach into another
// folder; NUL is refused because the name is encoded for C calls, where it ends the text.
bool IsPlainFileName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    for (QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QChar(0)) return false;
    }
    return true;
}

// Walks up from the full path until some ancestor exists, keeping the missing tail. With "/v"
// existing, "/v/new/x.wav" gives probe "/v/new" with rest "x.wav", then "/v" with rest
// "new/x.wav", and returns the canonical "/v" plus "/new/x.wav".
QString ResolvedPath(const QString& path) {
    QString probe = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString rest;
    while (!probe.isEmpty()) {
        const QFileInfo fi(probe);
        if (fi.exists()) {
            const QString canon = fi.canonicalFilePath();
            return rest.isEmpty() ? canon : canon + QLatin1Char('/') + rest;
        }
        const int slash = probe.lastIndexOf(QLatin1Char('/'));
        // A slash at index 0 means the probe is a top-level entry like "/v" that does not exist:
        // nothing above it is probed and the cleaned input is returned.
        if (slash <= 0) break;
        const QString last = probe.mid(slash + 1);
        rest = rest.isEmpty() ? last : last + QLatin1Char('/') + rest;
        probe = probe.left(slash);
    }
    return QDir::cleanPath(path);
}

bool PathStaysInside(const QString& root, const QString& path) {
    const QString canonRoot = QFileInfo(root).canonicalFilePath();
    if (canonRoot.isEmpty()) return false;  // no voice-file folder: nothing can be inside it
    const QString resolved = ResolvedPath(path);
    // The trailing slash keeps a sibling such as "/v2/x" out of root "/v"; the length test rejects
    // "/v/" itself, so only something strictly below passes.
    const QString prefix = canonRoot.endsWith(QLatin1Char('/')) ? canonRoot : canonRoot + '/';
    return resolved.startsWith(prefix) && resolved.size() > prefix.size();
}

bool IsSameOrInside(const QString& root, const QString& path) {
    // Both sides go through ResolvedPath, so unlike PathStaysInside the root need not exist yet.
    const QString r = ResolvedPath(root);
    const QString p = ResolvedPath(path);
    if (r.isEmpty() || p.isEmpty()) return false;
    if (p == r) return true;
    const QString prefix = r.endsWith(QLatin1Char('/')) ? r : r + QLatin1Char('/');
    return p.startsWith(prefix);
}

}  // namespace platform
