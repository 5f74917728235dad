// Tests of the status panels' painting rules, the phone-class list and the user-information text.
#include <gtest/gtest.h>

#include "console/PanelPainter.h"
#include "console/PhoneClassList.h"
#include "console/UserInfoText.h"
#include "pbx/MsgHead.h"
#include "pbx/PbxText.h"

using namespace core;

namespace {

using namespace console;

// Slot i holds 100+i, so each expected colour names the slot it came from.
TStateColors Colors() {
    TStateColors c{};
    for (size_t i = 0; i < c.size(); ++i) c[i] = TColor(100 + i);
    return c;
}

// In these cases, states 0 to 10 pick the slot of the same number, while 11 and -1 pick slot 8 and
// read "[故障]". Flag 0x1 selects a LoginOn glyph and 0x4 a NoDisturb one, while 0x2 alone changes
// neither. An empty name shows "...".
TEST(PanelPainterTest, ExtensionShowsStateNameColourAndLoginGlyph) {
    struct Case {
        int state;
        QString name;
        uint16_t flags;
        TColor color;
        QString stateText;
        QString nameText;
        PanelGlyph glyph;
    };
    const Case cases[] = {
        {1, "Ann", 0x1, 101, "[" + ExtStateName(1) + "]", "Ann", PanelGlyph::LoginOn},
        {7, "", 0x5, 107, "[" + ExtStateName(7) + "]", "...", PanelGlyph::LoginOnNoDisturb},
        {0, "B", 0x0, 100, "[" + ExtStateName(0) + "]", "B", PanelGlyph::LoginOff},
        {10, "B", 0x4, 110, "[" + ExtStateName(10) + "]", "B", PanelGlyph::LoginOffNoDisturb},
        {11, "B", 0x2, 108, QStringLiteral("[故障]"), "B", PanelGlyph::LoginOff},
        {-1, "B", 0x0, 108, QStringLiteral("[故障]"), "B", PanelGlyph::LoginOff},
    };
    const TStateColors colors = Colors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        const TPanelAppearance a = PaintExtension("8001", c.state, c.name, c.flags, colors);
        EXPECT_EQ(a.NumberText, "[8001]");
        EXPECT_EQ(a.StateText, c.stateText);
        EXPECT_EQ(a.NameText, c.nameText);
        EXPECT_EQ(a.Color, c.color);
        EXPECT_EQ(a.Glyph, c.glyph);
    }
}

// Only state 1 (slot 1) and state 12 (slot 1, TrunkError glyph) differ from the slot-9 default
// that states 3, 0 and 99 get. The number gets a "中继" prefix.
TEST(PanelPainterTest, TrunkColourAndGlyphFollowItsState) {
    struct Case {
        int state;
        TColor color;
        PanelGlyph glyph;
    };
    const Case cases[] = {
        {1, 101, PanelGlyph::Trunk}, {12, 101, PanelGlyph::TrunkError}, {3, 109, PanelGlyph::Trunk},
        {0, 109, PanelGlyph::Trunk}, {99, 109, PanelGlyph::Trunk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        const TPanelAppearance a = PaintTrunk("01", c.state, "", Colors());
        EXPECT_EQ(a.NumberText, QStringLiteral("中继[01]"));
        EXPECT_EQ(a.StateText, TrunkStateName(c.state));  // no brackets
        EXPECT_EQ(a.NameText, "");
        EXPECT_EQ(a.Color, c.color);
        EXPECT_EQ(a.Glyph, c.glyph);
    }
}

// The whole leading number must match: 1 finds "1:" but not "11:x". A number with no line gives
// -1.
TEST(PhoneClassListTest, LinesAreFoundAndReadByTheirLeadingNumber) {
    const QStringList items{"1:无限制", "11:特殊", "2:限声讯台", "3:国内长途", "4:市话", "5:内线"};
    EXPECT_EQ(FindItemByNumber(1, items), 0);
    EXPECT_EQ(FindItemByNumber(11, items), 1);
    EXPECT_EQ(FindItemByNumber(5, items), 5);  // an extension of level 4
    EXPECT_EQ(FindItemByNumber(6, items), -1);
    EXPECT_EQ(FindItemByNumber(1, {"11:x"}), -1);

    EXPECT_EQ(LeadingNumber(QStringLiteral("3:国内长途")), 3);
    EXPECT_EQ(LeadingNumber("no colon"), -1);
    EXPECT_EQ(LeadingNumber(""), -1);
    // The results differ by input: no colon or an empty string gives -1, while text before the
    // colon that is not a number gives no value.
    EXPECT_EQ(LeadingNumber("x:y"), std::nullopt);
    // The selected level is the leading number minus one, so "3:…" gives 2. "0:" would give -1 and
    // yields no value.
    EXPECT_EQ(SelectedLevel(QStringLiteral("3:国内长途")), 2);
    EXPECT_EQ(SelectedLevel(""), std::nullopt);  // nothing selected: no request
    EXPECT_EQ(SelectedLevel("x:y"), std::nullopt);
    EXPECT_EQ(SelectedLevel("0:y"), std::nullopt);
}

// The caller's size decides how much of the buffer exists, so smaller sizes cut off the later
// fields.
QByteArray UserInfoMsg(int size, int16_t minutes) {
    QByteArray msg(size, '\0');
    pbx::WriteText(msg, 12, 21, "8001");
    pbx::WriteText(msg, 33, 41, pbx::EncodePbxText(QStringLiteral("张三")));
    pbx::WriteU16(msg, 74, 3);
    pbx::WriteText(msg, 76, 42, pbx::EncodePbxText(QStringLiteral("国内长途")));
    pbx::WriteU16(msg, 118, uint16_t(minutes));
    return msg;
}

// Bytes after the first 120 are the function codes, returned with a CRLF added. The Info lines are
// joined by CRLF and end with a lone \r. A limit of 90 reads "90分钟".
TEST(UserInfoTextTest, FiveLinesAndTheFunctionCodes) {
    QByteArray msg = UserInfoMsg(120, 90);
    msg += "*51 *52";
    const TUserInfoText t = FormatUserInfo(msg);
    EXPECT_EQ(t.Info, QStringLiteral("    电话号码:8001\r\n    用户名称:张三\r\n    服务等级:3\r\n"
                                     "    服务等级名称:国内长途\r\n    最大通话时间:90分钟\r"));
    EXPECT_EQ(t.FunCodes, "*51 *52\r\n");

    // At 118 bytes the minute field is absent and reads as 0, which shows "无限制". With no code
    // bytes, FunCodes is just "\r\n".
    const TUserInfoText shortMsg = FormatUserInfo(UserInfoMsg(118, 0));
    EXPECT_TRUE(shortMsg.Info.endsWith(QStringLiteral("    最大通话时间:无限制\r")));
    EXPECT_EQ(shortMsg.FunCodes, "\r\n");
    // A message cut inside the fields reads the rest as empty or zero.
    EXPECT_TRUE(FormatUserInfo(UserInfoMsg(40, 0))
                    .Info.startsWith(QStringLiteral("    电话号码:8001\r\n")));
}

}  // namespace
