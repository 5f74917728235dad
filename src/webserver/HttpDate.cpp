// Clock readings, the local zone offset, HTTP dates and the log timestamp of the HTTP server.
#include "webserver/HttpDate.h"

#include <chrono>
#include <ctime>

#include "webserver/Text.h"
#include "webserver/Url.h"

namespace web {
namespace {

constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Month words of the parser, each framed by 0x01 bytes.
constexpr std::string_view kMonthWords =
    "\x01JAN\x01"
    "FEB\x01MAR\x01"
    "APR\x01MAY\x01JUN\x01JUL\x01"
    "AUG\x01SEP\x01OCT\x01NOV\x01"
    "DEC\x01";

// The value of the next run of digits; -1 when there is none or it is too long to hold.
std::int64_t NextNumber(std::string& text) {
    std::string token;
    if (!TakeNextNumber(text, token)) return -1;
    std::int64_t value = 0;
    if (!ParseUnsigned(token, value)) return -1;
    return value;
}

std::string Two(int v) { return IntToTextZeroPad(v, 2); }

}  // namespace

UnixSeconds UnixNow() {
    // The seconds the system keeps at each tick: all that whole seconds need, read without the
    // precise clock.
    return static_cast<UnixSeconds>(std::time(nullptr));
}

LocalTime LocalTimeAt(UnixSeconds at) {
    const std::time_t t = static_cast<std::time_t>(at);
    std::tm tm{};
    LocalTime out;
    if (!::localtime_r(&t, &tm)) return out;
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    out.zoneOffset = static_cast<int>(-tm.tm_gmtoff);
    return out;
}

std::string_view MonthAbbrev(int month) {
    if (month < 1 || month > 12) return {};
    return kMonths.substr(static_cast<std::size_t>(month - 1) * 3, 3);
}

namespace {

std::string ComposeHttpDate(UnixSeconds seconds) {
    using namespace std::chrono;
    const sys_seconds instant{std::chrono::seconds{seconds}};
    const sys_days day = floor<days>(instant);
    const year_month_day ymd{day};
    const hh_mm_ss<std::chrono::seconds> tod{instant - day};
    std::string out;
    out.reserve(29);
    out += kDays[weekday{day}.c_encoding()];
    out += ", ";
    out += Two(static_cast<int>(static_cast<unsigned>(ymd.day())));
    out += ' ';
    out += MonthAbbrev(static_cast<int>(static_cast<unsigned>(ymd.month())));
    out += ' ';
    out += IntToText(static_cast<int>(ymd.year()));
    out += ' ';
    out += Two(static_cast<int>(tod.hours().count()));
    out += ':';
    out += Two(static_cast<int>(tod.minutes().count()));
    out += ':';
    out += Two(static_cast<int>(tod.seconds().count()));
    out += " GMT";
    return out;
}

}  // namespace

std::string FormatHttpDate(UnixSeconds seconds) {
    // A response states the current second and its file's time: both stay at hand in each thread
    // for the responses that follow.
    struct Formatted {
        UnixSeconds at = 0;
        std::string text;
    };
    thread_local Formatted kept[2];
    thread_local std::size_t older = 0;
    for (const Formatted& k : kept) {
        if (k.at == seconds && !k.text.empty()) return k.text;
    }
    Formatted& slot = kept[older];
    older ^= 1;
    slot.at = seconds;
    slot.text = ComposeHttpDate(seconds);
    return slot.text;
}

UnixSeconds ParseHttpDate(std::string_view input) {
    std::string text(input);
    std::string word;
    SplitAtChar(text, word, ' ');  // the weekday, or whatever stands first
    const std::int64_t dayNumber = NextNumber(text);
    if (dayNumber < 0) return -1;

    TakeNextWord(text, word);
    // Appended piece by piece: "\x01" + string + "\x01" makes g++ 12 warn (-Wrestrict) at -O3.
    std::string framed(1, '\x01');
    framed += UpperAscii(word);
    framed += '\x01';
    const std::size_t at = word.empty() ? std::string_view::npos : kMonthWords.find(framed);
    if (at == std::string_view::npos) return -1;
    const int monthNumber = static_cast<int>(at / 4) + 1;

    std::int64_t yearNumber = NextNumber(text);
    if (yearNumber < 0) return -1;
    if (yearNumber < 50)
        yearNumber += 2000;
    else if (yearNumber < 200)
        yearNumber += 1900;
    const std::int64_t h = NextNumber(text);
    const std::int64_t m = NextNumber(text);
    const std::int64_t s = NextNumber(text);
    if (h < 0 || m < 0 || s < 0 || h > 23 || m > 59 || s > 59) return -1;
    if (yearNumber < 1601 || yearNumber > 30827 || dayNumber > 31) return -1;

    using namespace std::chrono;
    const year_month_day ymd{year{static_cast<int>(yearNumber)},
                             month{static_cast<unsigned>(monthNumber)},
                             day{static_cast<unsigned>(dayNumber)}};
    if (!ymd.ok()) return -1;
    const std::int64_t result =
        sys_seconds{sys_days{ymd}}.time_since_epoch().count() + h * 3600 + m * 60 + s;
    return result < 0 ? 0 : result;
}

std::string LogTimestamp(const LocalTime& t) {
    const int absOffset = t.zoneOffset < 0 ? -t.zoneOffset : t.zoneOffset;
    std::string out = "[";
    out += Two(t.day);
    out += '/';
    out += MonthAbbrev(t.month);
    out += '/';
    out += IntToText(t.year);
    out += ':';
    out += Two(t.hour);
    out += ':';
    out += Two(t.minute);
    out += ':';
    out += Two(t.second);
    out += ' ';
    out += t.zoneOffset < 0 ? '+' : '-';
    out += Two(absOffset / 3600);
    out += Two((absOffset / 60) % 60);
    out += ']';
    return out;
}

}  // namespace web
