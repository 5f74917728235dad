// Date-time values as the database stores them (text "YYYY-MM-DD HH:MM:SS") and as the exchange's
// peers count them (Delphi day numbers: days since 30 December 1899, fraction = time of day).
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace platform {

// The years that the database's text holds: four digits, so that the text sorts as time does.
inline constexpr int kDbFirstYear = 1;
inline constexpr int kDbLastYear = 9999;
// Whether `t` is valid and its year lies in kDbFirstYear..kDbLastYear, so that ToDbText gives a
// text that FromDbText reads back as `t` (to the second).
bool FitsDbText(const QDateTime& t);

// "YYYY-MM-DD HH:MM:SS" of a local date-time; independent of the system locale. Only a date-time
// for which FitsDbText holds is read back by FromDbText: callers that store one check first.
QString ToDbText(const QDateTime& t);
// Parses "YYYY-MM-DD HH:MM:SS" (also "YYYY-MM-DD", read as midnight). Empty on anything else.
std::optional<QDateTime> FromDbText(const QString& text);

// Delphi day number of a local date-time, and back (millisecond precision).
double ToDelphiDays(const QDateTime& t);
QDateTime FromDelphiDays(double days);

}  // namespace platform
