// Tables for the byte-string, token and path helpers of the HTTP server.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "webserver/Text.h"

using namespace web;
using namespace std::string_literals;

TEST(Text, NumbersAndTrimming) {
    EXPECT_EQ(IntToText(0), "0");
    EXPECT_EQ(IntToText(-42), "-42");
    EXPECT_EQ(IntToText(5000000000LL), "5000000000");
    EXPECT_EQ(IntToTextZeroPad(7, 2), "07");
    EXPECT_EQ(IntToTextZeroPad(123, 2), "123");
    EXPECT_EQ(IntToTextZeroPad(0, 4), "0000");
    EXPECT_EQ(TrimBlanks(" \t a b \t"), "a b");
    EXPECT_EQ(TrimLeadBlanks("\t x "), "x ");
    EXPECT_EQ(TrimTrailBlanks(" x \t"), " x");
    EXPECT_EQ(TrimBlanks("\r\nx\r"), "\r\nx\r");  // only spaces and tabs go
    EXPECT_TRUE(IsAllDigits("0123"));
    EXPECT_FALSE(IsAllDigits(""));
    EXPECT_FALSE(IsAllDigits("12a"));
}

TEST(Text, SplitAtCharTable) {
    struct Row {
        std::string text;
        char delimiter;
        std::string head, rest;
        bool result;
    } rows[] = {
        {" a b ", ' ', "a", "b", false},  // trimmed first
        {"abc", '/', "abc", "", true},    // no delimiter: all of it, and true
        {"abc/", '/', "abc", "", false},  // its only slash at the end: false
        {"a/b/c", '/', "a", "b/c", false},
        {"/x", '/', "", "x", false},
        {"", '/', "", "", false},   // empty text
        {"  ", ' ', "", "", true},  // trimmed to nothing, no delimiter left
        {"GET  /p", ' ', "GET", " /p", false},
    };
    for (const Row& r : rows) {
        std::string text = r.text, head = "junk";
        EXPECT_EQ(SplitAtChar(text, head, r.delimiter), r.result) << '"' << r.text << '"';
        EXPECT_EQ(head, r.head) << '"' << r.text << '"';
        EXPECT_EQ(text, r.rest) << '"' << r.text << '"';
    }
}

TEST(Text, SplitAtSpaceDoesNotTrim) {
    std::string text = "GET  /a.wav", head;
    EXPECT_FALSE(SplitAtSpace(text, head));
    EXPECT_EQ(head, "GET");
    EXPECT_EQ(text, " /a.wav");
    text = " x";
    EXPECT_FALSE(SplitAtSpace(text, head));
    EXPECT_EQ(head, "");
    text = "get";
    EXPECT_TRUE(SplitAtSpaceUpper(text, head));
    EXPECT_EQ(head, "GET");
    EXPECT_EQ(text, "");
}

TEST(Text, TakeNextNumberAndWord) {
    std::string text = ", 06 Nov 1994", token;
    EXPECT_TRUE(TakeNextNumber(text, token));
    EXPECT_EQ(token, "06");
    EXPECT_EQ(text, "Nov 1994");
    EXPECT_TRUE(TakeNextWord(text, token));
    EXPECT_EQ(token, "Nov");
    EXPECT_EQ(text, "1994");
    EXPECT_TRUE(TakeNextNumber(text, token));
    EXPECT_EQ(token, "1994");
    EXPECT_EQ(text, "");
    EXPECT_FALSE(TakeNextNumber(text, token));  // empty text

    text = "no digits";
    token = "junk";
    EXPECT_TRUE(TakeNextNumber(text, token));
    EXPECT_EQ(token, "");
    EXPECT_EQ(text, "");
}

TEST(Text, ReplaceAllText) {
    std::string text = "aaa";
    EXPECT_TRUE(ReplaceAllText("a", "ba", text));
    EXPECT_EQ(text, "bababa");  // inserted text is never searched again
    text = "x\\y\\z";
    EXPECT_TRUE(ReplaceAllText("\\", "/", text));
    EXPECT_EQ(text, "x/y/z");
    EXPECT_FALSE(ReplaceAllText("", "q", text));
    EXPECT_FALSE(ReplaceAllText("Q", "q", text));  // case-sensitive
    EXPECT_EQ(text, "x/y/z");
}

TEST(Text, FileExtOfTable) {
    struct Row {
        std::string path, ext;
    } rows[] = {
        {"/voice/a.wav", ".wav"},
        {"/dir.x/file", ""},     // the dot is in a folder name
        {"a.", "."},             // a name ending in a dot
        {".hidden", ".hidden"},  // a leading dot is an extension here
        {"/d/.hidden", ".hidden"},
        {"a.b.c", ".c"},
        {"noext", ""},
        {"", ""},
        {"a.b\0x"s, ""},       // a NUL after the last dot ends the scan
        {"a\\b.wav", ".wav"},  // a backslash is an ordinary byte
        {"/d/a:b", ""},
    };
    for (const Row& r : rows) EXPECT_EQ(FileExtOf(r.path), r.ext) << r.path;
    EXPECT_EQ(LastDelimiterPos("./", "ab/c.d"), 5u);
    EXPECT_EQ(LastDelimiterPos("./", "abc"), 0u);
}

TEST(Text, SplitFilePathTable) {
    struct Row {
        std::string path, dir, name, ext;
    } rows[] = {
        {"/voice/a.wav", "/voice/", "a", ".wav"},
        {"/a.b/c", "/a.b/", "c", ""},
        {"a.b.c", "", "a.b", ".c"},
        {"letters", "", "letters", ""},
        {".hidden", "", "", ".hidden"},
        {"/cgi-bin/", "/cgi-bin/", "", ""},
        {"a\\b.c", "", "a\\b", ".c"},
        {"", "", "", ""},
    };
    for (const Row& r : rows) {
        const FilePathParts p = SplitFilePath(r.path);
        EXPECT_EQ(p.directory, r.dir) << r.path;
        EXPECT_EQ(p.name, r.name) << r.path;
        EXPECT_EQ(p.extension, r.ext) << r.path;
    }
}

TEST(Text, CompareBytesTextSigns) {
    EXPECT_LT(CompareBytesText("ab", "abc"), 0);  // length decides
    EXPECT_GT(CompareBytesText("b", "abc"), 0);   // first byte decides
    EXPECT_GT(CompareBytesText("\x80", "z"), 0);  // high bytes after ASCII
    EXPECT_EQ(CompareBytesText("", ""), 0);
    EXPECT_EQ(CompareBytesText("same", "same"), 0);
}

TEST(Text, IPv4ToDottedUsesMemoryOrder) {
    const unsigned char bytes[4] = {192, 0, 2, 10};
    std::uint32_t address;
    std::memcpy(&address, bytes, 4);
    EXPECT_EQ(IPv4ToDotted(address), "192.0.2.10");
    EXPECT_EQ(IPv4ToDotted(0), "0.0.0.0");
}

TEST(Text, SystemErrorTextIsTrimmed) {
    EXPECT_EQ(SystemErrorText(ENOENT), "No such file or directory");
    const std::string text = SystemErrorText(EACCES);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '.');
    EXPECT_NE(text.back(), '\n');
}

TEST(Text, FatalStopEndsWithFailure) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // other tests leave threads behind
    EXPECT_EXIT(FatalStop("broken invariant"), ::testing::ExitedWithCode(EXIT_FAILURE),
                "broken invariant");
}

TEST(Text, CaseFoldingTouchesAsciiLettersOnly) {
    EXPECT_EQ(LowerAscii("AbC-Z[@"), "abc-z[@");
    EXPECT_EQ(UpperAscii("abc-z`{"), "ABC-Z`{");
    // A GBK trail byte in A-Z is folded too (bytes are bytes); high bytes stay.
    EXPECT_EQ(LowerAscii("\xB0\x41\xE4"), "\xB0\x61\xE4");
    EXPECT_EQ(LowerAscii("\xE4\xB8\xAD"), "\xE4\xB8\xAD");  // UTF-8 never changes
}
