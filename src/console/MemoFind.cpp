// Finds the next occurrence of a text in the lines of a note, as the find dialog asks.
#include "console/MemoFind.h"

#include <algorithm>

namespace console {

namespace {

// Folds A-Z to a-z and leaves every other character as it is.
QString LowerAscii(QString s) {
    for (QChar& c : s)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + 32);
    return s;
}

}  // namespace

std::optional<TMemoFindHit> MemoFindStep(const QStringList& lines, int line, int column,
                                         const QString& text, const TMemoFindOptions& options) {
    QString pattern =
        options.WholeWord ? QLatin1Char(' ') + text.trimmed() + QLatin1Char(' ') : text;
    if (text.isEmpty() || (options.WholeWord && text.trimmed().isEmpty()) || lines.isEmpty())
        return std::nullopt;
    if (!options.MatchCase) pattern = LowerAscii(pattern);
    const int n = static_cast<int>(lines.size());
    line = std::clamp(line, 0, n - 1);
    const int step = options.Down ? 1 : -1;
    for (int l = line; l >= 0 && l < n; l += step) {
        const int from = l == line ? std::clamp(column, 0, static_cast<int>(lines[l].size())) : 0;
        const QString part =
            options.MatchCase ? lines[l].mid(from) : LowerAscii(lines[l].mid(from));
        const auto at = part.indexOf(pattern);
        if (at >= 0)
            return TMemoFindHit{l, from + static_cast<int>(at), static_cast<int>(pattern.size())};
    }
    return std::nullopt;
}

}  // namespace console
