// Tables for percent-decoding, quoted-section encoding and strict numbers of request URIs.
#include <gtest/gtest.h>

#include "webserver/Url.h"

using namespace web;
using namespace std::string_literals;

TEST(Url, PercentDecodePathTable) {
    struct Row {
        std::string in;
        bool ok;
        std::string out;  // the decoded text, or the unchanged input on failure
    } rows[] = {
        {"/a%20b.wav", true, "/a b.wav"},
        {"/x%2fy", true, "/x/y"},  // decoded bytes are not judged again...
        {"/%25/%5C", true, "/%/\\"},
        {"/%e4%B8%ad", true, "/\xE4\xB8\xAD"},  // either case of hex digit
        {"", true, ""},
        {"/raw\xB0\xA1.wav", true, "/raw\xB0\xA1.wav"},  // GBK bytes are path characters
        {"/a\\b", true, "/a\\b"},                        // refused later by the file mapping
        {"/a:@&=+$-_.!~*'(),b", true, "/a:@&=+$-_.!~*'(),b"},
        {"/a%4", false, ""},  // too short
        {"/a%", false, ""},
        {"/a%G0", false, ""},  // not hex
        {"/a;b", false, ""},
        {"/a?b", false, ""},
        {"/a#b", false, ""},
        {"/a b", false, ""},
        {"/a\"b", false, ""},
        {"/a<b>", false, ""},
        {"/a\tb", false, ""},
        {"/a%00.wav", false, ""},  // ...except control bytes: no NUL in a path
        {"/a%0d%0aX", false, ""},  // no CR/LF to split a log line
        {"/a%7f", false, ""},
        {"/a%1F", false, ""},
    };
    for (const Row& r : rows) {
        std::string text = r.in;
        EXPECT_EQ(PercentDecodePath(text), r.ok) << r.in;
        EXPECT_EQ(text, r.ok ? r.out : r.in) << r.in;
    }
}

TEST(Url, EncodeQuotedSectionsTable) {
    struct Row {
        std::string in;
        bool ok;
        std::string out;
    } rows[] = {
        {"GET /a.wav HTTP/1.0", true, "GET /a.wav HTTP/1.0"},
        {"GET \"/a b.wav\" HTTP/1.0", true, "GET %2f%61%20%62%2e%77%61%76 HTTP/1.0"},
        {"", true, ""},
        {"GET /a\n", true, "GET /a\n"},  // LF, CR and 0x7F pass
        {"GET /a\r\x7F", true, "GET /a\r\x7F"},
        {"GET\t/a", false, ""},  // tab fails
        {"GET /a\x01", false, ""},
        {"GET \"/a\0\"x"s, false, ""},
        {"GET \"/a HTTP/1.0", false, ""},  // unbalanced quote
        {"\"\"", true, ""},
    };
    for (const Row& r : rows) {
        std::string text = r.in;
        EXPECT_EQ(EncodeQuotedSections(text), r.ok) << r.in;
        EXPECT_EQ(text, r.ok ? r.out : r.in) << r.in;
    }
}

TEST(Url, EncodedSectionDecodesBack) {
    std::string line = "\"/voice/a b.wav\"";
    ASSERT_TRUE(EncodeQuotedSections(line));
    ASSERT_TRUE(PercentDecodePath(line));
    EXPECT_EQ(line, "/voice/a b.wav");
    EXPECT_EQ(ByteToHex2(0x0A), "0a");
    EXPECT_EQ(ByteToHex2(0xFF), "ff");
}

TEST(Url, ParseUnsignedTable) {
    struct Row {
        std::string in;
        bool ok;
        std::int64_t value;
    } rows[] = {
        {"0", true, 0},
        {"007", true, 7},
        {"4294967296", true, 4294967296LL},  // no 32-bit wrap
        {"9223372036854775807", true, INT64_MAX},
        {"9223372036854775808", false, 0},  // overflow refused
        {"99999999999999999999999", false, 0},
        {"", false, 0},
        {"1.0", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {" 1", false, 0},
    };
    for (const Row& r : rows) {
        std::int64_t value = 12345;
        EXPECT_EQ(ParseUnsigned(r.in, value), r.ok) << r.in;
        EXPECT_EQ(value, r.ok ? r.value : 12345) << r.in;  // untouched on failure
    }
    EXPECT_EQ(ParseUnsignedOrZero("x"), 0);
    EXPECT_EQ(ParseUnsignedOrZero("12"), 12);
}

TEST(Url, NotableByteClasses) {
    for (unsigned char c : std::string("\\[]^`{|}~\x80\xFF"))
        EXPECT_TRUE(IsPathChar(c) && IsNationalChar(c)) << int(c);
    for (unsigned char c : std::string("/;?#%<> \"\x7F")) EXPECT_FALSE(IsPathChar(c)) << int(c);
    EXPECT_FALSE(IsPathChar(0));
}
