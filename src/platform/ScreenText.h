// The rule of the operator's screen: every text on it is Chinese. Numbers, addresses, paths, file
// names, setting names and abbreviations in capitals (IP, UDP, HTTP, PBX) are no words of another
// language.
#pragma once

#include <QStringList>

namespace platform {

// The words of `text` that are not Chinese: runs of Latin letters, except abbreviations in
// capitals, single letters (a shortcut key "(Y)") and the version mark "ver". Names are no words: a
// token holding "/" or "\" (a path), a name with a dot before a letter (a file or host name), a
// setting as it is written in a settings file ("[system]", "Debug=1"). Any thread.
QStringList ForeignWords(const QString& text);

}  // namespace platform
