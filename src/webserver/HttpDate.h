// Clock readings, the local zone offset, HTTP dates and the log timestamp of the HTTP server.
#pragma once

// Contract: times are 64-bit Unix seconds (no 2038 limit). Formatting uses fixed English names,
// never the locale. Everything is safe from any thread (localtime_r / pure arithmetic).

#include <cstdint>
#include <string>
#include <string_view>

namespace web {

using UnixSeconds = std::int64_t;

// The current UTC time.
UnixSeconds UnixNow();

// Broken-down local time as a log line shows it.
struct LocalTime {
    int year = 1970;
    int month = 1;  // 1-12
    int day = 1;    // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;
    // UTC minus local time in seconds: negative east of Greenwich (-28800 at UTC+8).
    int zoneOffset = 0;

    bool operator==(const LocalTime&) const = default;
};
// The local time of `at` with the zone offset in force at that instant (so a daylight-saving
// change during the run is followed).
LocalTime LocalTimeAt(UnixSeconds at);

// "Jan" .. "Dec" for 1 .. 12; "" for anything else.
std::string_view MonthAbbrev(int month);

// RFC 1123 text of an instant in UTC: "Sun, 06 Nov 1994 08:49:37 GMT". Day, hour, minute and
// second have two digits; the year is not padded.
std::string FormatHttpDate(UnixSeconds seconds);

// Reads a date of an HTTP header; -1 when the text is not one. The first word (weekday) is
// skipped, then day, month name (three letters, any case), year, hour, minute, second, each after
// any single separator; whatever follows the seconds (zone name, parameters) is ignored and the
// time is taken as UTC. Accepted: "Sun, 06 Nov 1994 08:49:37 GMT" and "Sunday, 06-Nov-94 08:49:37
// GMT" (years below 200: 50-199 -> +1900, 0-49 -> +2000). Refused (-1): asctime form, a text
// without a leading word or without a space, impossible dates and times (31 Feb, hour 24, second
// 60), years before 1601 or after 30827, numbers too long to hold. Instants before 1970 give 0.
UnixSeconds ParseHttpDate(std::string_view text);

// "[05/Mar/2009:14:03:07 +0800]": day, month name, year, time, then "+" when the zone offset is
// negative (east of Greenwich) and "-" otherwise, hours and minutes of the absolute offset.
std::string LogTimestamp(const LocalTime& t);

}  // namespace web
