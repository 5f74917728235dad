// The field helpers that every message layout reads and writes through: bounds at the message's
// end, texts cut to leave their NUL, tail texts, and the header of a new message.
#include <gtest/gtest.h>

#include "pbx/MsgField.h"
#include "pbx/MsgHead.h"

using namespace pbx;

TEST(MsgField, WritesLittleEndianAndReadsBackWithinTheMessage) {
    QByteArray msg(8, '\0');
    WriteField(msg, TByteField{0}, uint8_t(0xAB));
    WriteField(msg, TI16Field{1}, int16_t(-2));
    WriteField(msg, TU16Field{3}, uint16_t(0x1234));
    EXPECT_EQ(msg.toHex(' '), QByteArray("ab fe ff 34 12 00 00 00"));
    EXPECT_EQ(ReadField(msg, TByteField{0}), 0xAB);
    EXPECT_EQ(ReadField(msg, TI16Field{1}), -2);
    EXPECT_EQ(ReadField(msg, TU16Field{3}), 0x1234);
}

TEST(MsgField, AShortMessageReadsZeroPaddedAndWritesStayInside) {
    QByteArray msg("\x01\x02\x03", 3);
    EXPECT_EQ(ReadField(msg, TByteField{3}), 0);
    EXPECT_EQ(ReadField(msg, TU16Field{2}), 0x0003);  // high byte past the end
    EXPECT_EQ(ReadField(msg, TTextField{1, 10}), QByteArray("\x02\x03"));
    EXPECT_EQ(ReadField(msg, TTailField{3}), QByteArray());
    WriteField(msg, TU16Field{2}, uint16_t(0xFFFF));
    WriteField(msg, TByteField{5}, uint8_t(7));
    WriteField(msg, TTextField{2, 8}, "abcdef");
    EXPECT_EQ(msg.size(), 3);
    EXPECT_EQ(msg, QByteArray("\x01\x02"
                              "a",
                              3));
}

TEST(MsgField, TextsKeepRoomForTheirNulAndStopAtIt) {
    QByteArray msg(10, 'x');
    WriteField(msg, TTextField{2, 4}, "abcdef");  // cut to 3 bytes and a NUL
    EXPECT_EQ(msg, QByteArray("xxabc\0xxxx", 10));
    EXPECT_EQ(ReadField(msg, TTextField{2, 4}), "abc");
    EXPECT_EQ(ReadField(msg, TTextField{2, 2}), "ab");  // no NUL within the field: the field's end

    const TTailField tail{4};
    QByteArray withTail(TailSize(tail, "hello"), 'y');
    EXPECT_EQ(withTail.size(), 10);
    WriteField(withTail, tail, "hello");
    EXPECT_EQ(withTail, QByteArray("yyyyhello\0", 10));
    EXPECT_EQ(ReadField(withTail, tail), "hello");
}

TEST(MsgField, NewMessageCarriesTypeIdAndLengthAndFramesAsIs) {
    const QByteArray msg = NewMsg(MsgType::Key, 5, 16);
    ASSERT_EQ(msg.size(), 16);
    const auto head = TMsgHead::Read(msg);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->TypeCode, int16_t(MsgType::Key));
    EXPECT_EQ(head->ID, 5);
    EXPECT_EQ(head->len, 16);
    EXPECT_EQ(msg.mid(12), QByteArray(4, '\0'));
    EXPECT_TRUE(ChecksumHolds(FrameMessage(msg)));
}
