// Which words of a text would put another language on the operator's screen.
#include "platform/ScreenText.h"

#include <QRegularExpression>

namespace platform {

QStringList ForeignWords(const QString& text) {
    // A token is a run of the characters that paths, addresses and setting lines are made of;
    // Chinese text and spaces split tokens.
    static const QRegularExpression token(QStringLiteral("[A-Za-z0-9_./\\\\:@%+=\\[\\]\\-]+"));
    // A letter or digit, a dot, then a letter: "a.wav" or "host.lan".
    static const QRegularExpression name(QStringLiteral("[A-Za-z0-9_\\-]\\.[A-Za-z]"));
    static const QRegularExpression word(QStringLiteral("[A-Za-z]+"));
    QStringList words;
    for (auto t = token.globalMatch(text); t.hasNext();) {
        const QString tok = t.next().captured();
        // Tokens like these are skipped whole, letters and all.
        if (tok.contains(QLatin1Char('/')) || tok.contains(QLatin1Char('\\')) ||
            tok.contains(QLatin1Char('=')) || tok.startsWith(QLatin1Char('[')) ||
            tok.contains(name))
            continue;
        for (auto w = word.globalMatch(tok); w.hasNext();) {
            const QString x = w.next().captured();
            // Traced on "打开 config.ini 失败 (Y) Save": "config.ini" is skipped as a name, "Y" is one
            // letter, "Save" is returned.
            if (x.size() == 1 || x == x.toUpper() ||
                x.compare(QLatin1String("ver"), Qt::CaseInsensitive) == 0)
                continue;
            words << x;
        }
    }
    return words;
}

}  // namespace platform
