// The phone-class dialog's list of service classes: lines "<level + 1>:<name>".
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace console {

// The number before the first ':' of a class line; -1 when there is no ':', nullopt when the part
// before it is not a number.
std::optional<int> LeadingNumber(const QString& text);
// Index of the first line that begins with "<n>:", or -1.
int FindItemByNumber(int n, const QStringList& items);
// The service level to request for the selected line; nullopt when no line with a level is
// selected (the exchange's levels start at 0).
std::optional<int> SelectedLevel(const QString& selectedText);

}  // namespace console
