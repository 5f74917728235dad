// Conversions between date-times, their database text and Delphi day numbers.
#include "platform/DateTime.h"

#include <cmath>

namespace platform {

namespace {
// Day 0 of the Delphi count.
const QDate kDelphiEpoch(1899, 12, 30);
constexpr qint64 kMsPerDay = 86400LL * 1000;
}  // namespace

bool FitsDbText(const QDateTime& t) {
    if (!t.isValid()) return false;
    const int year = t.date().year();
    return year >= kDbFirstYear && year <= kDbLastYear;
}

QString ToDbText(const QDateTime& t) {
    const QDate d = t.date();
    const QTime tm = t.time();
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", d.year(), d.month(), d.day(),
                             tm.hour(), tm.minute(), tm.second());
}

// The full form is tried first. "2024-03-05", for example, fails it and is then read as 2024-03-05
// 00:00:00.
std::optional<QDateTime> FromDbText(const QString& text) {
    const QString s = text.trimmed();
    QDateTime t = QDateTime::fromString(s, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!t.isValid()) {
        const QDate d = QDate::fromString(s, QStringLiteral("yyyy-MM-dd"));
        if (!d.isValid()) return std::nullopt;
        t = QDateTime(d, QTime(0, 0, 0));
    }
    return t;
}

// 1899-12-29 18:00 gives days -1 and fraction 0.75, so -1.75. The fraction is subtracted to keep
// its sign with the day part.
double ToDelphiDays(const QDateTime& t) {
    const qint64 days = kDelphiEpoch.daysTo(t.date());
    const double frac = t.time().msecsSinceStartOfDay() / double(kMsPerDay);
    // Delphi counts dates before the epoch with a negative day part and a positive time fraction.
    return days >= 0 ? days + frac : days - frac;
}

// -1.75 gives whole -1 and fraction 0.75, which is 64,800,000 ms, so 1899-12-29 18:00. A fraction
// that rounds to a full day, such as 0.9999999999, moves one day away from zero and resets the
// time to midnight.
QDateTime FromDelphiDays(double days) {
    const double whole = std::trunc(days);
    const double frac = std::fabs(days - whole);
    qint64 ms = std::llround(frac * kMsPerDay);
    qint64 dayCount = static_cast<qint64>(whole);
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        dayCount += days >= 0 ? 1 : -1;
    }
    return QDateTime(kDelphiEpoch.addDays(dayCount), QTime::fromMSecsSinceStartOfDay(int(ms)));
}

}  // namespace platform
