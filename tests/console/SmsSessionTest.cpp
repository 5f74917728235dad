// Tests of the SMS flow: budget counting, the exact messages, the busy state and the replies.
#include <gtest/gtest.h>

#include "console/ConsoleFakes.h"
#include "console/SmsSession.h"
#include "pbx/MsgHead.h"
#include "pbx/PbxText.h"
#include "platform/ScriptedPrompter.h"

using namespace platform;

namespace {

using namespace console;

const QString kTwoChars = QStringLiteral("你好");

// A 16-byte status reply with the code at byte 12 and the message id as an unsigned 16-bit value
// at byte 14.
QByteArray Status(uint8_t code, int16_t smsId) {
    QByteArray msg(16, '\0');
    msg[12] = char(code);
    pbx::WriteU16(msg, 14, uint16_t(smsId));
    return msg;
}

struct Fixture {
    test::RecordingSender sender;
    TNetPhoneSysParam state;
    RecordingNotifier notifier;
    ScriptedPrompter prompter;
    TSmsSession sms{sender, state, notifier, prompter};
    TSmsFields fields{"13800001111", "hello", "", ""};

    Fixture() {
        // Session 7 is the one every built message must carry in its header.
        sender.id = 7;
        // The go-ahead reads the fields through this source, so a later change to `fields` is what
        // gets sent.
        sms.SetFieldsSource([this] { return fields; });
    }
    // Request refuses until a budget has been computed, so UpdateBudget must come first.
    TSmsSession::RequestResult Send() {
        sms.UpdateBudget(fields);
        return sms.Request(fields);
    }
    QString LastBalloon() const {
        return notifier.Balloons().empty() ? QString() : notifier.Balloons().back().text;
    }
};

// The limit is 70 characters. Body 你好 (2) + " 回复:" (4) + "800" (3) + " [ABC]" (6) uses 15, leaving
// 55. Blanks are trimmed, so the last case counts only "x" and leaves 69.
TEST(SmsSessionTest, BudgetCountsCharactersAsTheBoardDoes) {
    struct Case {
        TSmsFields fields;
        int left;
        QString text;
    };
    const Case cases[] = {
        {{"", kTwoChars, "800", "ABC"}, 55, QStringLiteral("尚可输入55个字符。")},
        {{"", QString(70, 'a'), "", ""}, 0, QStringLiteral("尚可输入0个字符。")},
        {{"", QString(71, 'a'), "", ""}, -1, QStringLiteral("警告:字符数超界!")},
        {{"", "  x  ", "  ", " "}, 69, QStringLiteral("尚可输入69个字符。")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SmsCharsLeft(c.fields), c.left);
        EXPECT_EQ(SmsBudgetText(c.left), c.text);
    }
    EXPECT_EQ(SmsWordCount(QStringLiteral(" 回复:")), 4);
    // Each character counts as one, whether Latin or Chinese.
    EXPECT_EQ(SmsWordCount(QStringLiteral("a你")), 2);
}

// The padded recipient is trimmed before it is stored. The request is a bare 16-byte header of
// type 32 with 1 at byte 12.
TEST(SmsSessionTest, TextMessageCarriesThePayloadExactly) {
    Fixture f;
    f.fields = {" 13800001111 ", kTwoChars, "800", "ABC"};
    ASSERT_EQ(f.Send(), TSmsSession::RequestResult::Started);
    ASSERT_EQ(f.sender.sent.size(), 1u);
    QByteArray request(16, '\0');
    pbx::TMsgHead{pbx::kMsgMagic, 0, 32, 7, 16}.Write(request);
    request[12] = 1;
    EXPECT_EQ(f.sender.sent[0], request);
    EXPECT_EQ(f.state.SmsDest, "13800001111");

    // Go-ahead 3 sends a 220-byte text message with 2 at byte 12 that echoes the id at byte 14.
    // The payload length is at 16, and the payload at 18 is zero-padded to the end.
    f.sms.OnStatus(Status(3, 0x1234));
    ASSERT_EQ(f.sender.sent.size(), 2u);
    const QByteArray text = f.sender.sent[1];
    ASSERT_EQ(text.size(), 220);
    EXPECT_EQ(pbx::TMsgHead::Read(text)->TypeCode, 32);
    EXPECT_EQ(pbx::TMsgHead::Read(text)->len, 220);
    EXPECT_EQ(text[12], 2);
    EXPECT_EQ(text[13], 0);
    EXPECT_EQ(pbx::ReadI16(text, 14), 0x1234);
    // 你好 encodes to 4 bytes, " 回复:" to 6 and "800 [ABC]" to 9: 19, the figure after "M:".
    const QByteArray body = pbx::EncodePbxText(kTwoChars + QStringLiteral(" 回复:800 [ABC]"));
    ASSERT_EQ(body.size(), 19);
    const QByteArray payload = "D:13800001111\n\rT:1\n\rM:0019" + body;
    EXPECT_EQ(pbx::ReadI16(text, 16), payload.size());
    EXPECT_EQ(text.mid(18, payload.size()), payload);
    EXPECT_EQ(text.mid(18 + payload.size()), QByteArray(202 - payload.size(), '\0'));
    EXPECT_EQ(f.state.SmsBusy, 1);
}

TEST(SmsSessionTest, RefusedRequestsSendNothingAndKeepTheState) {
    struct Case {
        const char* what;
        TSmsFields fields;
        bool computeBudget;
        TSmsSession::RequestResult result;
        QString balloon;
    };
    // Every refusal sends nothing, leaves the busy flag at 0 and starts no supervision. A
    // five-digit recipient fails while six digits pass.
    const Case cases[] = {
        {"budget never computed",
         {"13800001111", "hi", "", ""},
         false,
         TSmsSession::RequestResult::OverBudget,
         ""},
        {"over budget",
         {"13800001111", QString(71, 'a'), "", ""},
         true,
         TSmsSession::RequestResult::OverBudget,
         ""},
        {"recipient of 5",
         {"12345", "hi", "", ""},
         true,
         TSmsSession::RequestResult::BadDest,
         QStringLiteral("目标号码非法！")},
        {"blank body",
         {"123456", "   ", "", ""},
         true,
         TSmsSession::RequestResult::EmptyBody,
         QStringLiteral("信息不能为空")},
        {"emoji",
         {"123456", QStringLiteral("好\U0001F600"), "", ""},
         true,
         TSmsSession::RequestResult::Unsendable,
         QStringLiteral("含有无法发送的字符:\U0001F600")},
        {"character outside the set",
         {"123456", QStringLiteral("ok"), "", QStringLiteral("\u20AC\u0E01")},
         true,
         TSmsSession::RequestResult::Unsendable,
         QStringLiteral("含有无法发送的字符:\u0E01")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        if (c.computeBudget) f.sms.UpdateBudget(c.fields);
        EXPECT_EQ(f.sms.Request(c.fields), c.result);
        EXPECT_TRUE(f.sender.sent.empty());
        EXPECT_EQ(f.state.SmsBusy, 0);
        EXPECT_FALSE(f.sms.Supervising());
        EXPECT_EQ(f.LastBalloon(), c.balloon);
        if (!c.balloon.isEmpty()) {
            EXPECT_EQ(f.notifier.Balloons().back().title,
                      QStringLiteral("短信通->") + c.fields.Dest);
        }
    }
    // A second request while the first waits for its reply is refused as busy with a prompt, and
    // nothing more is sent.
    Fixture f;
    f.fields.Dest = "123456";
    EXPECT_EQ(f.Send(), TSmsSession::RequestResult::Started);
    EXPECT_EQ(f.Send(), TSmsSession::RequestResult::Busy);
    EXPECT_EQ(f.prompter.Texts(), std::vector<QString>{QStringLiteral("当前发送忙，请稍候再发!")});
    EXPECT_EQ(f.sender.sent.size(), 1u);
}

TEST(SmsSessionTest, UnsendableCharactersAreMarkedAndLineBreaksGoOutAsCrLf) {
    EXPECT_EQ(SmsUnsendable(QStringLiteral("你好 abc")), QString());
    // Each unsendable character is named once, however often it appears.
    EXPECT_EQ(SmsUnsendable(QStringLiteral("a\U0001F600b\U0001F600")),
              QStringLiteral("\U0001F600"));
    Fixture f;
    EXPECT_EQ(f.sms.UpdateBudget({"123456", QStringLiteral("x\U0001F600"), "", ""}),
              QStringLiteral("含有无法发送的字符:\U0001F600"));
    // Two lines as the window gives them: the line break counts and goes out as CR LF.
    f.fields = {"13800001111", "ab\ncd\r\nef", "", ""};
    EXPECT_EQ(SmsCharsLeft(f.fields), 70 - 10);
    ASSERT_EQ(f.Send(), TSmsSession::RequestResult::Started);
    f.sms.OnStatus(Status(3, 1));
    ASSERT_EQ(f.sender.sent.size(), 2u);
    const QByteArray payload = "D:13800001111\n\rT:1\n\rM:0010ab\r\ncd\r\nef";
    EXPECT_EQ(f.sender.sent[1].mid(18, payload.size()), payload);
}

TEST(SmsSessionTest, RepliesEndTheSend) {
    struct Case {
        uint8_t status;
        QString balloon;
        int16_t smsId;
    };
    // Replies 4, 5 and 6 end the send with their balloon. Reply 6 stores -1 as SmsID and the
    // others store the reply's id 9.
    const Case cases[] = {
        {4, QStringLiteral("发送成功!"), 9},
        {5, QStringLiteral("发送失败!"), 9},
        {6, QStringLiteral("对不起,您的系统没有安装短信功能板,不能发送!"), -1},
    };
    for (const Case& c : cases) {
        Fixture f;
        ASSERT_EQ(f.Send(), TSmsSession::RequestResult::Started);
        // An unknown status code leaves the send busy.
        f.sms.OnStatus(Status(99, 3));  // unknown: nothing
        EXPECT_EQ(f.state.SmsBusy, 1);
        f.sms.OnStatus(Status(c.status, 9));
        EXPECT_EQ(f.LastBalloon(), c.balloon);
        EXPECT_EQ(f.notifier.Balloons().back().title, QStringLiteral("短信通->13800001111"));
        EXPECT_EQ(f.state.SmsID, c.smsId);
        EXPECT_EQ(f.state.SmsBusy, 0);
        EXPECT_FALSE(f.sms.Supervising());
    }
}

// Without a session the request still reports Started and shows the sending balloon, but only the
// supervision expiry ends it.
TEST(SmsSessionTest, WithoutSessionTheSupervisionEndsTheSend) {
    Fixture f;
    f.sender.id = kNoSession;
    ASSERT_EQ(f.Send(), TSmsSession::RequestResult::Started);
    EXPECT_TRUE(f.sender.sent.empty());
    EXPECT_EQ(f.LastBalloon(), QStringLiteral("正在发送短信,请稍候..."));
    EXPECT_TRUE(f.sms.Supervising());
    f.sms.OnSupervisionExpired();
    EXPECT_EQ(f.LastBalloon(), QStringLiteral("发送失败！"));
    EXPECT_EQ(f.state.SmsBusy, 0);
    EXPECT_FALSE(f.sms.Supervising());
    // A late go-ahead after the operator was told the send failed sends nothing.
    f.sender.id = 7;
    f.sms.OnStatus(Status(3, 1));
    EXPECT_TRUE(f.sender.sent.empty());
}

// "D:" + 120 digits + "\n\r" + "T:1" + "\n\r" + "M:0070" + 70 characters make 205 bytes, over the
// 202 after byte 18. The go-ahead therefore fails and clears the busy flag.
TEST(SmsSessionTest, PayloadTooLongForTheMessageIsRefused) {
    Fixture f;
    f.fields.Dest = QString(120, '1');
    f.fields.Body = QString(70, 'x');
    ASSERT_EQ(f.Send(), TSmsSession::RequestResult::Started);
    f.sms.OnStatus(Status(3, 2));
    EXPECT_EQ(f.sender.sent.size(), 1u);  // the request only
    EXPECT_EQ(f.LastBalloon(), QStringLiteral("发送失败!"));
    EXPECT_EQ(f.state.SmsBusy, 0);
}

}  // namespace
