// One step of the text search in a several-line note (the contact memo, a task's description).
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace console {

// The find dialog's options.
struct TMemoFindOptions {
    bool Down = true;
    bool MatchCase = false;
    bool WholeWord = false;  // the trimmed text with one space before and after is sought
};

// A hit: its line, its column in that line (0-based) and its length.
struct TMemoFindHit {
    int Line = 0;
    int Column = 0;
    int Length = 0;
};

// Searches `lines` from (`line`, `column`) — normally the caret — for `text`: each line from the
// start line onwards (down) or backwards to line 0 (up); on the start line only the part from
// `column` on is searched, further lines from their start. Without MatchCase only A-Z and a-z are
// treated as equal. Returns the first hit, or nullopt when the last line searched (the last line
// going down, line 0 going up) had none. An empty text finds nothing.
std::optional<TMemoFindHit> MemoFindStep(const QStringList& lines, int line, int column,
                                         const QString& text, const TMemoFindOptions& options);

// The operator's message when a search step finds nothing more.
inline QString MemoFindDoneText() { return QStringLiteral("文档搜索完毕!"); }

}  // namespace console
