// Reading and finding lines of the phone-class list.
#include "console/PhoneClassList.h"

namespace console {

std::optional<int> LeadingNumber(const QString& text) {
    const qsizetype colon = text.indexOf(u':');
    // A line without ':' gives -1, not nullopt, and SelectedLevel then refuses it through its < 1
    // test.
    if (colon < 0) return -1;
    bool ok = false;
    const int n = text.left(colon).trimmed().toInt(&ok);
    if (!ok) return std::nullopt;
    return n;
}

int FindItemByNumber(int n, const QStringList& items) {
    // The colon is part of the prefix, so n = 1 does not match a line "12:...".
    const QString prefix = QStringLiteral("%1:").arg(n);
    for (qsizetype i = 0; i < items.size(); ++i)
        if (items[i].startsWith(prefix)) return int(i);
    return -1;
}

std::optional<int> SelectedLevel(const QString& selectedText) {
    const auto n = LeadingNumber(selectedText);
    // "3:name" gives level 2. "0:name", a line without ':' and a non-numeric prefix all give
    // nullopt.
    if (!n || *n < 1) return std::nullopt;
    return *n - 1;
}

}  // namespace console
