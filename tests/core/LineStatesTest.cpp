/*
 * Tests the pure helpers in LineStates: masking of phone numbers and of character ranges, the
 * lookups from state numbers to names with their fallback, and the initial colour table.
 */
#include <gtest/gtest.h>

#include "core/LineStates.h"

using namespace core;

// For "13812345678901" (14 characters) the first two are kept, characters 3 to 11 (nine of them)
// become '*', and "901" is kept.
TEST(MaskPhoneNo, KeepsTwoLeadingAndCharactersAfterTheEleventh) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"1", "1"},
        {"12", "12"},
        {"123", "12*"},
        {"13812345678", "13*********"},
        {"13812345678901", "13*********901"},
    };
    for (const auto& c : cases) EXPECT_EQ(MaskPhoneNo(c.in), QString(c.out)) << c.in;
}

// The cases show the range as 1-based positions from and to, inclusive and clipped to the text.
// (0,1) changes only the first character, (2,3) on "号码1234" changes 码 and 1, and a range beyond
// the end, or one whose from is greater than its to, changes nothing.
TEST(MaskChars, RangeOutsideTheTextChangesNothingAndLengthStays) {
    EXPECT_EQ(MaskChars("abc", 'x', 5, 9), "abc");
    EXPECT_EQ(MaskChars("abc", 'x', 0, 1), "xbc");
    EXPECT_EQ(MaskChars("abcdef", '#', 4, 2), "abcdef");
    EXPECT_EQ(MaskChars(QString::fromUtf8("号码1234"), '*', 2, 3), QString::fromUtf8("号**234"));
}

// A state number outside a table, such as -1 for an extension or 23 for a trunk, gives the same
// name as the table's fault entry instead of failing.
TEST(LineStates, TablesAndSafeLookups) {
    EXPECT_EQ(ExtStateName(1), QString::fromUtf8("空闲"));
    EXPECT_EQ(ExtStateName(7), QString::fromUtf8("通话"));
    EXPECT_EQ(ExtStateName(11), QString::fromUtf8("故障"));
    EXPECT_EQ(ExtStateName(-1), QString::fromUtf8("故障"));
    EXPECT_EQ(TrunkStateName(1), QString::fromUtf8("空闲"));
    EXPECT_EQ(TrunkStateName(12), QString::fromUtf8("线路故障"));
    EXPECT_EQ(TrunkStateName(22), QString::fromUtf8("呼出回铃"));
    EXPECT_EQ(TrunkStateName(23), QString::fromUtf8("故障"));
    const TStateColors colors = InitialStateColors();
    EXPECT_EQ(colors[0], 0xFF00001Au);
    EXPECT_EQ(colors[1], 0xFF00000Fu);
    EXPECT_EQ(colors[4], 0x00FF0000u);  // blue
    EXPECT_EQ(colors[5], 0x00008000u);  // green
    EXPECT_EQ(colors[6], 0x000000FFu);  // red
    EXPECT_EQ(colors[7], 0x00FFFFFFu);
    EXPECT_EQ(colors[8], 0u);
}
