// Tables for HTTP date formatting and parsing and the log timestamp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "webserver/HttpDate.h"

using namespace web;

TEST(HttpDate, FormatTable) {
    struct Row {
        UnixSeconds at;
        const char* text;
    } rows[] = {
        {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {1772672645, "Thu, 05 Mar 2026 01:04:05 GMT"},    // single digits padded
        {2147483648LL, "Tue, 19 Jan 2038 03:14:08 GMT"},  // past 2038
        {253402300799LL, "Fri, 31 Dec 9999 23:59:59 GMT"},
    };
    // Forwards, backwards and in pairs: a text formatted before is never given for another time.
    for (const Row& r : rows) EXPECT_EQ(FormatHttpDate(r.at), r.text) << r.at;
    for (auto r = std::rbegin(rows); r != std::rend(rows); ++r)
        EXPECT_EQ(FormatHttpDate(r->at), r->text) << r->at;
    for (const Row& r : rows) {
        EXPECT_EQ(FormatHttpDate(r.at), r.text) << r.at;
        EXPECT_EQ(FormatHttpDate(rows[0].at), rows[0].text);
    }
}

TEST(HttpDate, ParseTable) {
    struct Row {
        const char* text;
        UnixSeconds value;
    } rows[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},   // RFC 1123
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},  // RFC 850
        {"Sun, 06 Nov 1994 08:49:37 GMT; length=1234", 784111777},
        {"Sun, 06 Nov 1994 08:49:37 PST", 784111777},      // the zone is never read
        {"x 06 nov 1994 08:49:37", 784111777},             // any first word, month in any case
        {"  Sun, 06 Nov 1994 08:49:37 GMT  ", 784111777},  // trimmed
        {"Sun Nov  6 08:49:37 1994", -1},                  // asctime
        {"06 Nov 1994 08:49:37 GMT", -1},                  // no leading word
        {"Sun,06-Nov-1994", -1},                           // no space at all
        {"", -1},
        {"Sun, 06 November 1994 08:49:37 GMT", -1},  // full month names do not match
        {"Sun, 06 Nov 1994 08:49 GMT", -1},          // no seconds
        {"Tue, 31 Feb 2026 10:00:00 GMT", -1},       // impossible date
        {"Tue, 00 Feb 2026 10:00:00 GMT", -1},
        {"Thu, 29 Feb 1996 00:00:00 GMT", 825552000},  // leap year
        {"Wed, 29 Feb 1995 00:00:00 GMT", -1},
        {"Sun, 06 Nov 1994 24:00:00 GMT", -1},
        {"Sun, 06 Nov 1994 08:60:00 GMT", -1},
        {"Sun, 06 Nov 1994 08:49:60 GMT", -1},
        {"Fri, 01 Jan 49 00:00:00 GMT", 2493072000},               // 49 -> 2049
        {"Sun, 01 Jan 50 00:00:00 GMT", 0},                        // 50 -> 1950, before 1970 -> 0
        {"Sat, 01 Jan 100 00:00:00 GMT", 946684800},               // 100 -> 2000
        {"Mon, 01 Jan 1600 00:00:00 GMT", -1},                     // before 1601
        {"Tue, 19 Jan 2038 03:14:08 GMT", 2147483648LL},           // no 2038 clamp
        {"Sun, 06 Nov 99999999999999999999994 08:49:37 GMT", -1},  // too long to hold
        {"Sun, 0000000000000000000000006 Nov 1994 08:49:37 GMT",
         784111777},  // zeros are no overflow
    };
    for (const Row& r : rows) EXPECT_EQ(ParseHttpDate(r.text), r.value) << r.text;
}

TEST(HttpDate, FormatAndParseRoundTrip) {
    for (UnixSeconds t : {0LL, 1LL, 784111777LL, 1700000000LL, 4102444800LL})
        EXPECT_EQ(ParseHttpDate(FormatHttpDate(t)), t);
}

TEST(HttpDate, LogTimestampTable) {
    LocalTime t{2009, 3, 5, 14, 3, 7, -28800};
    EXPECT_EQ(LogTimestamp(t), "[05/Mar/2009:14:03:07 +0800]");
    t.zoneOffset = 18000;  // UTC-5
    EXPECT_EQ(LogTimestamp(t), "[05/Mar/2009:14:03:07 -0500]");
    t.zoneOffset = -19800;  // UTC+5:30
    EXPECT_EQ(LogTimestamp(t), "[05/Mar/2009:14:03:07 +0530]");
    t.zoneOffset = 0;  // UTC shows as -0000, as the server has always written it
    EXPECT_EQ(LogTimestamp(t), "[05/Mar/2009:14:03:07 -0000]");
}

// Sets TZ for one test and restores it.
class ZoneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("TZ");
        hadTz_ = old != nullptr;
        if (old) oldTz_ = old;
    }
    void TearDown() override {
        if (hadTz_)
            ::setenv("TZ", oldTz_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    static void Zone(const char* tz) {
        ::setenv("TZ", tz, 1);
        ::tzset();
    }

  private:
    bool hadTz_ = false;
    std::string oldTz_;
};

TEST_F(ZoneTest, LocalTimeCarriesTheOffsetOfItsInstant) {
    Zone("CST-8");
    LocalTime t = LocalTimeAt(1236232987);  // 2009-03-05 06:03:07 UTC
    EXPECT_EQ(t.zoneOffset, -28800);
    EXPECT_EQ(LogTimestamp(t), "[05/Mar/2009:14:03:07 +0800]");
    // A zone with daylight saving: the offset follows the instant, not the start of the run.
    Zone("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(LocalTimeAt(1736000000).zoneOffset, 18000);  // January
    EXPECT_EQ(LocalTimeAt(1751000000).zoneOffset, 14400);  // June
}
