// Stream reassembly: the same messages come out however the stream is cut, framing errors are
// dropped and the stream resynchronises on the next magic.
#include <gtest/gtest.h>

#include "pbx/LoginMsg.h"
#include "pbx/MsgHead.h"
#include "pbx/MsgReassembler.h"
#include "pbx/RecordControlMsg.h"

using namespace pbx;

namespace {

// Builds a 116-byte start message for channel ch, so the messages in these tests differ only by
// channel.
QByteArray StartMsg(int ch) {
    TRecordControlMsg m;
    m.SubTypeCode = static_cast<uint16_t>(RecordSubType::Start);
    m.ChannelID = static_cast<int16_t>(ch);
    m.TelNo1 = "8001";
    m.TelNo2 = "6120";
    return m.Build();
}

// A message with a len below 12 (a framing error).
QByteArray BadLen(int len) {
    // The bad value goes into the length field at byte 10 of a 12-byte heartbeat. Because it is
    // cast to 16 bits, -5 becomes 65531.
    QByteArray b = BuildHeaderOnly(MsgType::Heartbeat);
    WriteU16(b, 10, static_cast<uint16_t>(len));
    return b;
}

// Feeds the chunks in order and joins the messages from each call; framing errors are summed only
// when a counter is passed.
std::vector<QByteArray> FeedAll(TMsgReassembler& r, const std::vector<QByteArray>& chunks,
                                int* errors = nullptr) {
    std::vector<QByteArray> out;
    for (const auto& c : chunks) {
        auto res = r.Feed(c);
        out.insert(out.end(), res.messages.begin(), res.messages.end());
        if (errors) *errors += res.framingErrors;
    }
    return out;
}

// Totals 20 + 12 + 116 + 116 bytes: a login reply, a heartbeat and two start messages.
const std::vector<QByteArray> kMessages = {
    BuildLoginReply("1000"), BuildHeaderOnly(MsgType::Heartbeat), StartMsg(3), StartMsg(4)};

QByteArray Joined(const std::vector<QByteArray>& msgs) {
    QByteArray all;
    for (const auto& m : msgs) all += m;
    return all;
}

}  // namespace

TEST(MsgReassembler, SameMessagesWhereverTheStreamIsCut) {
    const QByteArray stream = Joined(kMessages);
    // One cut at every offset.
    for (int cut = 0; cut <= stream.size(); ++cut) {
        TMsgReassembler r;
        int errors = 0;
        EXPECT_EQ(FeedAll(r, {stream.left(cut), stream.mid(cut)}, &errors), kMessages)
            << "cut " << cut;
        EXPECT_EQ(errors, 0);
        // After whole messages, no byte may stay carried.
        EXPECT_EQ(r.CarryLen(), 0);
    }
    // Two cuts at every pair of offsets inside the first two messages.
    for (int a = 0; a < 40; ++a) {
        // Offsets below 40 cover the first 32 bytes and the start of the first start message. An
        // empty middle piece is included whenever b equals a.
        for (int b = a; b < 40; ++b) {
            TMsgReassembler r;
            EXPECT_EQ(FeedAll(r, {stream.left(a), stream.mid(a, b - a), stream.mid(b)}), kMessages);
        }
    }
    // Byte by byte.
    TMsgReassembler r;
    std::vector<QByteArray> chunks;
    for (char c : stream) chunks.push_back(QByteArray(1, c));
    EXPECT_EQ(FeedAll(r, chunks), kMessages);
}

TEST(MsgReassembler, FramingErrorsAreDroppedAndTheStreamResynchronises) {
    struct Case {
        const char* name;
        QByteArray garbage;
    };
    // 10241 is one byte over the 10240-byte message that the long-message test accepts.
    const Case cases[] = {
        {"len below 12", BadLen(11)},
        {"len zero", BadLen(0)},
        {"negative len", BadLen(-5)},
        {"len over the buffer", BadLen(10241)},
        {"bytes without magic", QByteArray("noise in the stream")},
        {"a partial magic in the noise", QByteArray("\x12\x19\x10xx\x12", 6)},
    };
    const QByteArray before = StartMsg(1);
    const QByteArray after = StartMsg(2);
    for (const auto& c : cases) {
        // The garbage sits between two good messages. In the partial-magic case, its last 0x12 is
        // followed by a real magic, so the reassembler must drop that byte and resync on the magic
        // after it.
        const QByteArray stream = before + c.garbage + after;
        for (int cut = 0; cut <= stream.size(); ++cut) {
            TMsgReassembler r;
            int errors = 0;
            const auto got = FeedAll(r, {stream.left(cut), stream.mid(cut)}, &errors);
            EXPECT_EQ(got, (std::vector<QByteArray>{before, after})) << c.name << " cut " << cut;
            // At least one error is expected, since one run of garbage may count as several.
            EXPECT_GE(errors, 1) << c.name;
            EXPECT_EQ(r.CarryLen(), 0) << c.name;
        }
    }
}

TEST(MsgReassembler, LongMessagesUpToTheLimitAreWholeAndTheCarryIsBounded) {
    // 10240 bytes is the largest message here, and 99 goes into the type code. The checksum byte
    // stays 0 although the sum is not zero, yet the message still comes out whole.
    QByteArray big(10240, '\0');
    WriteU16(big, 10, 10240);
    WriteU16(big, 6, 99);
    WriteU32(big, 0, kMsgMagic);  // longer than the sender's buffer, so framed by hand
    TMsgReassembler r;
    auto first = r.Feed(big.left(10000));
    EXPECT_TRUE(first.messages.empty());
    // The first 10000 bytes are held until the rest arrives.
    EXPECT_EQ(r.CarryLen(), 10000);
    auto second = r.Feed(big.mid(10000) + StartMsg(9));
    // The rest and a following message, sent in one chunk, yield both messages.
    ASSERT_EQ(second.messages.size(), 2u);
    EXPECT_EQ(second.messages[0], big);
    EXPECT_EQ(second.messages[1], StartMsg(9));
}

TEST(MsgReassembler, ResetDropsTheCarry) {
    const QByteArray msg = StartMsg(6);
    TMsgReassembler r;
    EXPECT_TRUE(r.Feed(msg.left(50)).messages.empty());
    EXPECT_EQ(r.CarryLen(), 50);
    // Reset drops the 50 carried bytes, so the login reply is read on its own and not as the tail
    // of the start message.
    r.Reset();
    EXPECT_EQ(r.CarryLen(), 0);
    const auto res = r.Feed(BuildLoginReply("1000"));
    ASSERT_EQ(res.messages.size(), 1u);
    EXPECT_EQ(ReadLoginStatus(res.messages[0]), "1000");
    EXPECT_EQ(res.framingErrors, 0);
}

TEST(MsgReassembler, SplitNoticeAndLengthErrorAreLogged) {
    TMsgReassembler r;
    auto split = r.Feed(StartMsg(1).left(20));
    ASSERT_EQ(split.logLines.size(), 1u);
    // The split notice names the length in the header, 116, and the offset where the message
    // began, 0.
    EXPECT_EQ(split.logLines[0], "发现拆包: myMsgHead.len:116 myDataHeadStart:0!");
    r.Reset();
    // Resetting first keeps the carried split from mixing with the 8-byte length error.
    auto bad = r.Feed(BadLen(8));
    ASSERT_EQ(bad.logLines.size(), 1u);
    EXPECT_EQ(bad.logLines[0], "数据包异常,忽略处理该数据 myMsgHead.len:8!");
}
