// Byte-exact tests of the header, checksum, login, login reply, keep-alive and recording-control
// layouts of the exchange's links.
#include <gtest/gtest.h>

#include "pbx/LoginMsg.h"
#include "pbx/MsgHead.h"
#include "pbx/PbxText.h"
#include "pbx/RecordControlMsg.h"

using namespace pbx;

namespace {
// Turns spaced hex text into bytes, so expected messages can be written as in a dump.
QByteArray Hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }
}  // namespace

TEST(Framing, KnownMessagesAreByteExact) {
    struct Case {
        const char* name;
        QByteArray actual;
        const char* expected;
    };
    // These bytes show the header: magic 12 19 10 39 at 0..3, the checksum at byte 4, the type
    // code at 6, the ID at 8 and the length at 10, all little-endian. For the keep-alive, bytes 6
    // onward sum to 0x25 + 0x14 + 0x10 = 0x49, so the checksum is 0x100 - 0x49 = 0xB7. The
    // heartbeat gives 0x01 + 0x0C = 0x0D and so 0xF3.
    const Case cases[] = {
        {"keep-alive", BuildKeepAlive(),
         "12 19 10 39 B7 00 25 00 00 00 14 00 10 00 00 00 00 00 00 00"},
        {"heartbeat", BuildHeaderOnly(MsgType::Heartbeat), "12 19 10 39 F3 00 01 00 00 00 0C 00"},
        {"reply 1000", BuildLoginReply("1000"),
         "12 19 10 39 1B 00 10 00 00 00 14 00 31 30 30 30 00 00 00 00"},
        {"reply 1002", BuildLoginReply("1002"),
         "12 19 10 39 19 00 10 00 00 00 14 00 31 30 30 32 00 00 00 00"},
        {"login 8001/1234", *TLoginMsg{"8001", "1234", kClientKindRecording}.Build(),
         "12 19 10 39 B5 00 10 00 00 00 40 00 38 30 30 31 00 00 00 00 00 00 00 00 00 00 00 00 00 "
         "00 00 00 00 31 32 33 34 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 30 38 00 00 "
         "00 00 00 00 00 00"},
    };
    // The login case is a 64-byte message. The user name starts at byte 12 and the password at
    // byte 33, each in a 21-byte field, and the client kind text 08 starts at byte 54.
    for (const auto& c : cases)
        EXPECT_EQ(c.actual.toHex(' '), Hex(c.expected).toHex(' ')) << c.name;
}

TEST(Framing, ChecksumMakesBytesFromFourSumToZeroAndCoversTheHeader) {
    // Bytes 6.. of this message sum to 256: the checksum byte is 0.
    QByteArray msg(14, '\0');
    TMsgHead h;
    // The type code goes to byte 6 and the length to byte 10.
    h.TypeCode = 0x20;
    h.len = 14;
    h.Write(msg);
    msg[12] = char(0xD2);  // 0x20 + 0x0E + 0xD2 = 0x100
    EXPECT_EQ(MsgCheckSum(msg, 14), 0);
    // FrameMessage writes the checksum into byte 4 of its copy.
    EXPECT_EQ(FrameMessage(msg)[4], 0);

    // Changing only the ID changes the checksum: the header fields are covered.
    QByteArray other = msg;
    WriteU16(other, 8, 5);
    const QByteArray framed = FrameMessage(other);
    // With ID 5, bytes 6 onward sum to 0x105, so the checksum must be 256 - 5 = 251 to bring the
    // total back to 0 mod 256.
    EXPECT_EQ(static_cast<uint8_t>(framed[4]), 256 - 5);
    unsigned sum = 0;
    for (int i = 4; i < framed.size(); ++i) sum += static_cast<uint8_t>(framed[i]);
    EXPECT_EQ(sum % 256, 0u);
    EXPECT_TRUE(ChecksumHolds(framed));
    QByteArray corrupted = framed;
    // Byte 13 lies past the header, and changing it breaks the sum.
    corrupted[13] = char(corrupted[13] + 1);
    EXPECT_FALSE(ChecksumHolds(corrupted));
    // Eleven bytes are shorter than a 12-byte header, and such a message never holds.
    EXPECT_FALSE(ChecksumHolds(framed.left(11)));
}

TEST(Framing, FrameMessageRefusesBadLengths) {
    QByteArray shortMsg(11, '\0');
    // FrameMessage returns an empty array for fewer than 12 bytes, for a length field that
    // disagrees with the size (21 against 20), and for more than 1024 bytes. Exactly 1024 bytes is
    // framed.
    EXPECT_TRUE(FrameMessage(shortMsg).isEmpty());
    QByteArray mismatch(20, '\0');
    WriteU16(mismatch, 10, 21);
    EXPECT_TRUE(FrameMessage(mismatch).isEmpty());
    QByteArray tooLong(1025, '\0');
    WriteU16(tooLong, 10, 1025);
    EXPECT_TRUE(FrameMessage(tooLong).isEmpty());
    QByteArray max(1024, '\0');
    WriteU16(max, 10, 1024);
    EXPECT_EQ(FrameMessage(max).size(), 1024);
}

TEST(Framing, LoginFieldsAreBoundedAndRefusedWhenTooLong) {
    const auto emptyPw = TLoginMsg{"user", "", kClientKindRecording}.Build();
    ASSERT_TRUE(emptyPw);
    // An empty password leaves its whole 21-byte field zero.
    EXPECT_EQ(emptyPw->mid(33, 21), QByteArray(21, '\0'));
    EXPECT_EQ(emptyPw->mid(12, 5), QByteArray("user\0", 5));

    const QByteArray twenty(20, 'x');
    const auto full = TLoginMsg{twenty, twenty, kClientKindConsole}.Build();
    ASSERT_TRUE(full);
    const auto back = TLoginMsg::Parse(*full);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->UserName, twenty);
    EXPECT_EQ(back->Password, twenty);
    // kClientKindConsole writes "02".
    EXPECT_EQ(back->ClientKind, "02");

    // A 21-byte name or password leaves no room for its NUL, so the login is refused.
    EXPECT_FALSE((TLoginMsg{QByteArray(21, 'x'), "", "08"}.Build()));
    EXPECT_FALSE((TLoginMsg{"", QByteArray(21, 'x'), "08"}.Build()));
    // Measured in bytes: ten two-byte characters fit, eleven do not.
    EXPECT_TRUE((TLoginMsg{QByteArray(20, char(0xB0)), "", "08"}.Build()));
    EXPECT_FALSE((TLoginMsg{QByteArray(22, char(0xB0)), "", "08"}.Build()));
}

TEST(Framing, LoginStatusIsBoundedAndZeroPadded) {
    struct Case {
        QByteArray reply;
        QByteArray status;
    };
    // The 8-byte status field from byte 12 is filled with digits, to check that the read stops at
    // the field's end.
    QByteArray noNul = BuildLoginReply("1000");
    noNul.replace(12, 8, "12345678");
    QByteArray longer = BuildLoginReply("1002");
    // Bytes past the 20-byte reply are ignored.
    longer.append("garbage-after-twenty");
    const Case cases[] = {
        {BuildLoginReply("1000"), "1000"},
        {BuildLoginReply("1001"), "1001"},
        {noNul, "12345678"},     // no NUL inside the 8 bytes: read up to the field's end
        {noNul.left(14), "12"},  // short reply: the missing bytes read as zero
        {noNul.left(12), ""},
        {longer, "1002"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadLoginStatus(c.reply), c.status) << c.reply.toHex(' ').data();
}

TEST(Framing, RecordControlLayout) {
    TRecordControlMsg m;
    m.SubTypeCode = static_cast<uint16_t>(RecordSubType::Start);
    m.ChannelID = 5;
    m.FilePrefixNo = 3;
    m.IOFlag = 0;
    m.TelNo1 = "8001";
    m.TelNo2 = "6120";
    m.SetPbxDateTime(QDateTime(QDate(2024, 1, 5), QTime(9, 30, 15)));
    const QByteArray wire = m.Build();
    // 116 is 0x74, the value that appears in the length bytes.
    ASSERT_EQ(wire.size(), 116);
    EXPECT_EQ(wire.left(16).toHex(' '),
              Hex("12 19 10 39 9B 00 25 00 00 00 74 00 07 00 00 00").toHex(' '));
    // Channel ID 5 sits at byte 16 and file prefix number 3 at byte 18.
    EXPECT_EQ(wire.mid(16, 4).toHex(' '), Hex("05 00 03 00").toHex(' '));
    EXPECT_EQ(wire.mid(32, 5), QByteArray("8001\0", 5));
    // TelNo1 starts at byte 32 and TelNo2 at byte 56.
    EXPECT_EQ(wire.mid(56, 5), QByteArray("6120\0", 5));
    // The date-time is six little-endian 16-bit numbers from byte 102: E8 07 is 2024, then 1, 5,
    // 9, 0x1E = 30 and 0x0F = 15, ending at byte 114.
    EXPECT_EQ(wire.mid(102, 12).toHex(' '), Hex("E8 07 01 00 05 00 09 00 1E 00 0F 00").toHex(' '));

    const auto back = TRecordControlMsg::Parse(wire);
    EXPECT_EQ(back.ChannelID, 5);
    EXPECT_EQ(back.FilePrefixNo, 3);
    EXPECT_EQ(back.TelNo1, "8001");
    EXPECT_EQ(back.PbxDateTime(), QDateTime(QDate(2024, 1, 5), QTime(9, 30, 15)));
}

TEST(Framing, RecordControlShortOrUnterminatedIsReadBounded) {
    TRecordControlMsg m;
    m.ChannelID = 7;
    m.TelNo1 = "8001";
    m.TelNo2 = "6120";
    m.DivertTelNo = "777";
    QByteArray wire = m.Build();
    // Numbers without NUL fill their whole field and stop there.
    wire.replace(32, 24, QByteArray(24, '1'));
    wire.replace(80, 22, QByteArray(22, '9'));
    auto full = TRecordControlMsg::Parse(wire);
    EXPECT_EQ(full.TelNo1, QByteArray(24, '1'));
    // TelNo2 is untouched, which shows the 24 ones stop at the end of their field.
    EXPECT_EQ(full.TelNo2, "6120");
    EXPECT_EQ(full.DivertTelNo, QByteArray(22, '9'));

    // A message cut after TelNo2's first bytes reads the rest as zero.
    auto cut = TRecordControlMsg::Parse(wire.left(58));
    EXPECT_EQ(cut.ChannelID, 7);
    // 58 bytes end two bytes into TelNo2, which starts at 56, leaving "61".
    EXPECT_EQ(cut.TelNo2, "61");
    EXPECT_EQ(cut.DivertTelNo, "");
    // The date-time bytes are missing and read as zero, and year 0 is no valid date.
    EXPECT_FALSE(cut.PbxDateTime());
    auto headerOnly = TRecordControlMsg::Parse(wire.left(12));
    // A bare header has no subtype bytes, so the subtype reads 0.
    EXPECT_EQ(headerOnly.SubTypeCode, 0);
    EXPECT_EQ(headerOnly.TelNo1, "");
}

TEST(Framing, PbxDateTimeValidity) {
    struct Case {
        std::array<uint16_t, 6> t;
        bool valid;
    };
    // Each case sets PbxTime directly. 2024 is a leap year and 2023 is not, and month, hour,
    // minute and second are each checked against their range.
    const Case cases[] = {
        {{2024, 2, 29, 23, 59, 59}, true},
        {{2023, 2, 29, 0, 0, 0}, false},
        {{2024, 13, 1, 0, 0, 0}, false},
        {{2024, 0, 1, 0, 0, 0}, false},
        {{0, 1, 1, 0, 0, 0}, false},
        {{2024, 1, 1, 24, 0, 0}, false},
        {{2024, 1, 1, 0, 60, 0}, false},
        {{2024, 1, 1, 0, 0, 60}, false},
        // Only four-digit years: a stored date-time holds no other.
        {{1, 1, 1, 0, 0, 0}, true},
        {{9999, 12, 31, 23, 59, 59}, true},
        {{10000, 1, 1, 0, 0, 0}, false},
        {{65535, 1, 1, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        TRecordControlMsg m;
        m.PbxTime = c.t;
        EXPECT_EQ(m.PbxDateTime().has_value(), c.valid) << c.t[0] << "-" << c.t[1] << "-" << c.t[2];
    }
}

TEST(Framing, TextsTravelAsGbk) {
    const QString name = QString::fromUtf8("录音");
    const QByteArray gbk = EncodePbxText(name);
    // These are the expected GBK bytes for the two characters, two bytes each.
    EXPECT_EQ(gbk.toHex(' '), QByteArray("c2 bc d2 f4"));
    EXPECT_EQ(DecodePbxText(gbk), name);
    // ASCII text passes through unchanged.
    EXPECT_EQ(EncodePbxText("8001"), "8001");
}
