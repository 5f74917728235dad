/*
 * Checks GBK encoding and decoding of Chinese text, the question mark for characters GBK lacks,
 * and reading bytes as UTF-8 when they are valid UTF-8 and as GBK otherwise.
 */
#include <gtest/gtest.h>

#include "platform/GbkCodec.h"

using namespace platform;

TEST(GbkCodec, RoundTripsChineseTextWithKnownBytes) {
    const QString text = QString::fromUtf8("PBX录音服务端程序已经运行!");
    const QByteArray gbk = EncodeGbk(text);
    // "录" is B8 BC in code page 936.
    EXPECT_TRUE(gbk.contains("\xC2\xBC\xD2\xF4"));  // 录音
    EXPECT_EQ(DecodeGbk(gbk), text);
}

TEST(GbkCodec, UnencodableCharacterBecomesQuestionMark) {
    // The emoji has no GBK form and becomes a single question mark.
    EXPECT_EQ(EncodeGbk(QString::fromUtf8("a😀b")), QByteArray("a?b"));
}

TEST(GbkCodec, DetectsUtf8OrFallsBackToGbk) {
    const QString text = QString::fromUtf8("录音服务器");
    EXPECT_TRUE(IsUtf8("plain ascii"));
    EXPECT_TRUE(IsUtf8(text.toUtf8()));
    EXPECT_FALSE(IsUtf8(EncodeGbk(text)));
    EXPECT_EQ(DecodeUtf8OrGbk(text.toUtf8()), text);
    // A leading UTF-8 byte order mark is dropped.
    EXPECT_EQ(DecodeUtf8OrGbk("\xEF\xBB\xBF" + text.toUtf8()), text);
    // The GBK bytes of this text are not valid UTF-8, so they are decoded as GBK.
    EXPECT_EQ(DecodeUtf8OrGbk(EncodeGbk(text)), text);
}
