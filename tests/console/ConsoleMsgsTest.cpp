// Byte layouts of the console link's messages, both directions.
#include <gtest/gtest.h>

#include "console/ConsoleMsgs.h"
#include "pbx/MsgHead.h"
#include "pbx/PbxText.h"

using namespace console;

namespace {

// One expected value in a built message: a size of 1 is read as a single unsigned byte, and any
// other size as a little-endian 16-bit value through pbx::ReadI16.
struct Field {
    int offset;
    int size;  // 1 or 2 (little-endian)
    int value;
};

// A built request with the type expected at offset 6 and the length expected both at offset 10 and
// as the byte count, plus the fields the request must carry. Any byte outside the 12-byte head and
// these fields must be zero.
struct LayoutCase {
    const char* name;
    QByteArray msg;
    int type;
    int len;
    std::vector<Field> fields;
};

// The cast to uint8_t makes a key code such as 0x83 compare as 131 rather than as a negative char.
int ReadField(const QByteArray& m, const Field& f) {
    return f.size == 1 ? static_cast<uint8_t>(m[f.offset]) : pbx::ReadI16(m, f.offset);
}

}  // namespace

// Bytes 0 to 11 count as the head. Only the type, the session (7) and the length are checked
// there. For example, "no disturb on" is 20 bytes: 149 sits at 12 to 13 and 1 at 16 to 17, so
// bytes 14, 15, 18 and 19 must be zero.
TEST(ConsoleMsgsTest, RequestLayoutsPutEveryFieldAtItsOffsetAndZeroElsewhere) {
    const std::vector<LayoutCase> cases = {
        {"key", BuildKey(7, pbx::kKeyHold), 20, 16, {{12, 1, 0x83}}},
        {"off hook", BuildControlShort(7, pbx::kCmdOffHook), 24, 16, {{12, 2, 134}}},
        {"on hook", BuildControlShort(7, pbx::kCmdOnHook), 24, 16, {{12, 2, 135}}},
        {"no disturb on",
         BuildControlLong(7, pbx::kCmdNoDisturb, 1),
         24,
         20,
         {{12, 2, 149}, {16, 2, 1}}},
        {"reset trunk",
         BuildControlLong(7, pbx::kCmdResetTrunk, 42),
         24,
         20,
         {{12, 2, 150}, {16, 2, 42}}},
        {"extension item",
         BuildListRequest(pbx::MsgType::ExtensionList, 7, 513),
         34,
         20,
         {{12, 2, 1}, {16, 2, 513}}},
        {"service class",
         BuildListRequest(pbx::MsgType::ServiceClass, 7, 3),
         36,
         20,
         {{12, 2, 1}, {16, 2, 3}}},
        {"service level",
         BuildServiceLevelRequest(7, 12, 4),
         22,
         20,
         {{12, 2, 1}, {16, 2, 12}, {18, 2, 4}}},
        {"wakeup query",
         BuildWakeupRequest(7, WakeupOp::Query, 9, "ignored"),
         35,
         40,
         {{12, 2, 2}, {16, 2, 9}}},
        {"wakeup cancel",
         BuildWakeupRequest(7, WakeupOp::Cancel, 9, {}),
         35,
         40,
         {{12, 2, 3}, {16, 2, 9}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ASSERT rather than EXPECT: if the size were wrong, the field reads and the zero scan
        // would index past the message.
        ASSERT_EQ(c.msg.size(), c.len);
        EXPECT_EQ(pbx::ReadI16(c.msg, 6), c.type);
        EXPECT_EQ(pbx::ReadI16(c.msg, 8), 7);
        EXPECT_EQ(pbx::ReadI16(c.msg, 10), c.len);
        std::vector<bool> named(c.len, false);
        for (int i = 0; i < 12; ++i) named[i] = true;
        for (const Field& f : c.fields) {
            EXPECT_EQ(ReadField(c.msg, f), f.value) << "offset " << f.offset;
            for (int i = 0; i < f.size; ++i) named[f.offset + i] = true;
        }
        for (int i = 0; i < c.len; ++i) {
            if (!named[i]) {
                EXPECT_EQ(c.msg[i], 0) << "byte " << i;
            }
        }
    }
}

// The date 2026-03-07 06:05 gives "20260307060501": a four-digit year, two digits each for month,
// day, hour and minute, then "01". The set operation is 1 at offset 12. The text and its
// terminating NUL take the 15 bytes from offset 18, and the request stays 40 bytes like the query
// and cancel requests.
TEST(ConsoleMsgsTest, WakeupSetCarriesTheTimeTextAndItsNul) {
    const QByteArray time = WakeupTimeText(2026, 3, 7, 6, 5);
    EXPECT_EQ(time, "20260307060501");
    const QByteArray m = BuildWakeupRequest(1, WakeupOp::Set, 4, time);
    EXPECT_EQ(pbx::ReadI16(m, 12), 1);
    EXPECT_EQ(m.mid(18, 15), QByteArray("20260307060501\0", 15));
    EXPECT_EQ(m.size(), 40);
}

// Type 18 takes the count byte at 12 and one code per byte from 13. "10*#9" becomes 1, 10 ('0'),
// 11 ('*'), 12 ('#'), 9, and a zero follows the codes. In a 36-byte message the codes can fill
// bytes 13 to 35, so 23 fit.
TEST(ConsoleMsgsTest, DialDigitsCodesAndCount) {
    const auto m = BuildDialDigits(3, "10*#9");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->size(), 36);
    EXPECT_EQ(pbx::ReadI16(*m, 6), 18);
    EXPECT_EQ(static_cast<uint8_t>((*m)[12]), 5);
    EXPECT_EQ(m->mid(13, 6), QByteArray("\x01\x0a\x0b\x0c\x09\x00", 6));
    // Characters without a code are skipped and not counted.
    const auto skipped = BuildDialDigits(3, "9-a1");
    EXPECT_EQ(static_cast<uint8_t>((*skipped)[12]), 2);
    // 23 codes fit, 24 are refused rather than cut.
    EXPECT_TRUE(BuildDialDigits(3, QString(23, QLatin1Char('5'))));
    EXPECT_FALSE(BuildDialDigits(3, QString(24, QLatin1Char('5'))));
}

// Layout of a phone-state message: the state byte is at 12 and the port int16 at 14. The number
// text takes 21 bytes from 17 and the name 21 bytes from 38. The flag is at 59, the rights uint16
// at 64, and the total is 66 bytes. The name is stored in the PBX text encoding, and 0xA5A5 is
// read unsigned because it lies beyond the int16 range.
TEST(ConsoleMsgsTest, PhoneStateRoundTripsAndReadsItsOffsets) {
    TPhoneStateMsg in;
    in.state = 2;
    in.port = 17;
    in.number = "13800138000";
    in.name = QStringLiteral("张三");
    in.flag = 1;
    in.rights = 0xA5A5;
    const QByteArray m = BuildPhoneState(5, in);
    ASSERT_EQ(m.size(), 66);
    EXPECT_EQ(static_cast<uint8_t>(m[12]), 2);
    EXPECT_EQ(pbx::ReadI16(m, 14), 17);
    EXPECT_EQ(pbx::ReadText(m, 17, 21), "13800138000");
    EXPECT_EQ(pbx::ReadText(m, 38, 21), pbx::EncodePbxText(QStringLiteral("张三")));
    EXPECT_EQ(static_cast<uint8_t>(m[59]), 1);
    EXPECT_EQ(pbx::ReadU16(m, 64), 0xA5A5);
    const TPhoneStateMsg out = ParsePhoneState(m);
    EXPECT_EQ(out.number, in.number);
    EXPECT_EQ(out.name, in.name);
    EXPECT_EQ(out.rights, in.rights);
    EXPECT_EQ(out.port, 17);
}

// The kind is an int16 at 18 and the state a byte at 20. The level is a signed byte at 63, so -2
// survives the round trip.
TEST(ConsoleMsgsTest, ExtensionItemRoundTrips) {
    TExtensionItem in;
    in.marker = 1;
    in.index = 12;
    in.kind = 5;
    in.state = 3;
    in.number = "8001";
    in.name = QStringLiteral("前台");
    in.level = -2;
    in.flags = 5;
    const QByteArray m = BuildExtensionItem(1, in);
    EXPECT_EQ(pbx::ReadI16(m, 18), 5);
    EXPECT_EQ(static_cast<uint8_t>(m[20]), 3);
    EXPECT_EQ(static_cast<int8_t>(m[63]), -2);
    const TExtensionItem out = ParseExtensionItem(m);
    EXPECT_EQ(out.index, 12);
    EXPECT_EQ(out.number, "8001");
    EXPECT_EQ(out.name, in.name);
    EXPECT_EQ(out.level, -2);
    EXPECT_EQ(out.flags, 5);
}

TEST(ConsoleMsgsTest, ReadsStopAtTheMessagesEnd) {
    // A text without its NUL ends with the message; fields past the end read as zero.
    QByteArray m = BuildMarkedReply(pbx::MsgType::ServiceClass, 1, 1, 2, "VIP");
    m.chop(1);  // drop the NUL
    EXPECT_EQ(ParseMarkedReply(m).text, "VIP");
    // Cutting the item to 24 bytes keeps the whole number "800" but none of the name or flags,
    // which the parser then returns as empty and zero.
    const QByteArray shortItem = BuildExtensionItem(1, {1, 4, 1, 2, "800", "x", 1, 1}).left(24);
    const TExtensionItem it = ParseExtensionItem(shortItem);
    EXPECT_EQ(it.number, "800");
    EXPECT_EQ(it.name, "");
    EXPECT_EQ(it.flags, 0);
}

// Each event type has its own number offset: 18 for a no-disturb call and 20 for a new call user.
// An event type without a number, such as 137, parses to an empty number.
TEST(ConsoleMsgsTest, ControlEventsTakeTheNumberAtTheirOwnOffset) {
    const auto dnd = BuildControlEvent(1, pbx::kEvtNoDisturbCall, "555");
    EXPECT_EQ(pbx::ReadText(dnd, 18, 4), "555");
    EXPECT_EQ(ParseControlEvent(dnd).number, "555");
    const auto party = BuildControlEvent(1, pbx::kEvtNewCallUser, "666");
    EXPECT_EQ(pbx::ReadText(party, 20, 4), "666");
    EXPECT_EQ(ParseControlEvent(party).number, "666");
    EXPECT_EQ(ParseControlEvent(BuildControlEvent(1, 137, "1")).number, "");
}
