// Dial digits, the outside-line prefix, the pending dial and the session test of every command.
#include <gtest/gtest.h>

#include "ConsoleRig.h"
#include "pbx/MsgHead.h"

using namespace console;
using namespace console::test;

namespace {

// Rebuilds the dialled digits from a sent message: the byte at offset 12 is the count, and each
// following byte indexes kChars, so a count of 3 reads bytes 13, 14 and 15.
QString SentDigits(const QByteArray& m) {
    static const char kChars[] = "?1234567890*#";
    QString out;
    for (int i = 0; i < static_cast<uint8_t>(m[12]); ++i)
        out += QChar::fromLatin1(kChars[static_cast<uint8_t>(m[13 + i])]);
    return out;
}

}  // namespace

// Within the first seven characters any non-digit is skipped; from the eighth on, the first
// non-digit ends the number. So "1234567a89" stops at the letter in position 8, while "(021) 555"
// loses its brackets and blank because they all fall in the first seven.
TEST(CallControlTest, ExtractDialDigitsSkipsSeparatorsOnlyInTheFirstSevenCharacters) {
    const struct {
        const char* text;
        const char* digits;
    } cases[] = {
        {"010-12345678", "01012345678"},  // hyphen at position 4 skipped
        {"12345678 ext 9", "12345678"},   // blank at position 9 ends
        {"1234567a89", "1234567"},        // letter at position 8 ends
        {"(021) 555", "021555"},          // separators among the first seven
        {"*#09", "*#09"},
        {"abcdefgh123", ""},  // position 8 is a letter: nothing
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtractDialDigits(QString::fromUtf8(c.text)), QString::fromUtf8(c.digits))
            << c.text;
}

// Each case gets a fresh rig so that earlier sends do not count; LogIn leaves session 9, which the
// header check at offset 8 expects.
TEST(CallControlTest, OffHookDialAppliesThePrefixRule) {
    const struct {
        const char* prefix;
        const char* number;
        const char* sent;
    } cases[] = {
        {"9", "1234567", "91234567"},    // seven digits, no leading 0: prefix
        {"9", "01234567", "01234567"},   // leading 0: no prefix
        {"9", "123456", "123456"},       // six digits: no prefix
        {"9-,", "7654321", "97654321"},  // prefix characters without a code are not sent
    };
    for (const auto& c : cases) {
        ConsoleRig rig;
        rig.LogIn();
        rig.host.OutNo = c.prefix;
        rig.state.PhoneState = static_cast<uint8_t>(pbx::PhoneState::Dialing);
        rig.calls.NetPhoneDial(c.number);
        // Exactly one message per dial: the prefix goes out inside the same digit message, not as
        // a message of its own.
        ASSERT_EQ(rig.sender.sent.size(), 1u) << c.number;
        EXPECT_EQ(rig.sender.TypeOf(0), 18);
        EXPECT_EQ(pbx::ReadI16(rig.sender.sent[0], 8), 9);  // session ID
        EXPECT_EQ(SentDigits(rig.sender.sent[0]), QString::fromUtf8(c.sent));
    }
}

TEST(CallControlTest, StatusNoticeShowsTheDigitsWithThePrefix) {
    ConsoleRig rig;
    rig.LogIn();
    rig.state.PhoneState = static_cast<uint8_t>(pbx::PhoneState::Dialing);
    rig.calls.NetPhoneDial("1234567");
    // The status text carries the digits as sent, prefix included, while a divert shows its target
    // unchanged.
    EXPECT_EQ(rig.view.statuses.back(), std::make_pair(QStringLiteral("正在拨号 91234567"), 0));
    rig.calls.NetPhoneDivert("88");
    EXPECT_EQ(rig.view.statuses.back(), std::make_pair(QStringLiteral("转移至 88"), 0));
}

// While the phone is idle, the digits are held as PendingDial and not sent until the exchange
// reports off hook.
TEST(CallControlTest, IdleDialWaitsFiveTicksForTheHandset) {
    ConsoleRig rig;
    rig.LogIn();
    rig.state.PhoneState = static_cast<uint8_t>(pbx::PhoneState::Idle);
    rig.calls.NetPhoneDial("8001");
    EXPECT_TRUE(rig.sender.sent.empty());
    EXPECT_EQ(rig.state.PendingDial, "8001");
    EXPECT_TRUE(rig.calls.PendingDialWaiting());
    // Four ticks keep the digits; the fifth drops them, so the wait is exactly five ticks.
    for (int i = 0; i < 4; ++i) rig.calls.MsgTimerTick();
    EXPECT_EQ(rig.state.PendingDial, "8001");
    rig.calls.MsgTimerTick();
    EXPECT_EQ(rig.state.PendingDial, "");
    EXPECT_FALSE(rig.calls.PendingDialWaiting());

    // Within the five ticks the exchange reports off hook: the digits go out, prefix rule applied.
    rig.calls.NetPhoneDial("7654321");
    // A tick still inside the wait, then an off-hook report: the held digits go out through the
    // same prefix rule as a direct dial.
    rig.calls.MsgTimerTick();
    rig.Feed(BuildPhoneState(9, {4, 0, "", "", 0, 0}));
    ASSERT_EQ(rig.sender.sent.size(), 1u);
    EXPECT_EQ(SentDigits(rig.sender.sent[0]), "97654321");
    EXPECT_FALSE(rig.calls.PendingDialWaiting());
    // A second off-hook report dials them again; any other state empties them.
    rig.Feed(BuildPhoneState(9, {4, 0, "", "", 0, 0}));
    EXPECT_EQ(rig.sender.sent.size(), 2u);
    rig.Feed(BuildPhoneState(9, {5, 0, "1", "", 0, 0}));
    EXPECT_EQ(rig.state.PendingDial, "");
}

// Before LogIn there is no session, so every sender here returns without sending, whatever the
// phone state.
TEST(CallControlTest, NoSessionSendsNothingAndNeitherDoesABusyPhone) {
    ConsoleRig rig;
    rig.state.PhoneState = static_cast<uint8_t>(pbx::PhoneState::Dialing);
    rig.calls.NetPhoneDial("123");
    rig.calls.NetPhoneDivert("123");
    rig.calls.SendNetPhoneKey(pbx::kKeyHold);
    rig.calls.SendHookCommand(pbx::kCmdOffHook);
    rig.calls.SendNoDisturb(true);
    rig.calls.SendResetTrunk(3);
    rig.calls.SendSmsRequestPacket(QByteArray(16, '\0'));
    EXPECT_TRUE(rig.sender.sent.empty());

    rig.LogIn();
    rig.state.PhoneState = static_cast<uint8_t>(pbx::PhoneState::Connected);
    // Dialling is allowed only while idle or dialling; a divert ignores the phone state.
    rig.calls.NetPhoneDial("123");  // neither idle nor dialling: nothing
    EXPECT_TRUE(rig.sender.sent.empty());
    rig.calls.NetPhoneDivert("123");  // a divert goes all the same
    EXPECT_EQ(rig.sender.sent.size(), 1u);
    rig.calls.NetPhoneDial("abc");  // nothing dialable
    EXPECT_EQ(rig.sender.sent.size(), 1u);
}

// The limit is 23 digits: "0" plus 23 ones is 24 digits and is refused whole, while "0" plus 22
// ones goes out.
TEST(CallControlTest, TooManyDigitsAreRefusedNotCut) {
    ConsoleRig rig;
    rig.LogIn();
    rig.state.PhoneState = static_cast<uint8_t>(pbx::PhoneState::Dialing);
    rig.calls.NetPhoneDial("0" + QString(23, '1'));
    EXPECT_TRUE(rig.sender.sent.empty());
    rig.calls.NetPhoneDial("0" + QString(22, '1'));
    EXPECT_EQ(rig.sender.sent.size(), 1u);
}

// The sender works on its own copy: the caller's buffer stays byte for byte as it was, and the
// copy's length field at offset 10 becomes the full 220 bytes.
TEST(CallControlTest, SizedSendersSetLenAndLeaveTheCallersMessage) {
    ConsoleRig rig;
    rig.LogIn(4);
    QByteArray sms(220, '\0');
    sms[6] = 32;
    sms[12] = 2;
    const QByteArray before = sms;
    rig.calls.SendSmsTextPacket(sms);
    EXPECT_EQ(sms, before);
    ASSERT_EQ(rig.sender.sent.size(), 1u);
    EXPECT_EQ(pbx::ReadI16(rig.sender.sent[0], 10), 220);
    EXPECT_EQ(pbx::ReadI16(rig.sender.sent[0], 8), 4);
    rig.calls.SendNetPhoneKey(pbx::kKeyCancel);
    EXPECT_EQ(static_cast<uint8_t>(rig.sender.sent[1][12]), 0x84);
    rig.calls.SendResetTrunk(12);
    EXPECT_EQ(pbx::ReadI16(rig.sender.sent[2], 12), 150);
    EXPECT_EQ(pbx::ReadI16(rig.sender.sent[2], 16), 12);
}

// Pushing a number already in the list leaves it once, on top; DialBoxTarget takes its second
// argument when that is not empty and otherwise the box text as typed.
TEST(CallControlTest, DialBoxHistoryKeepsTheSameNumberOnceOnTop) {
    QStringList history;
    PushDialHistory(history, "8001");
    PushDialHistory(history, "8001");
    EXPECT_EQ(history, QStringList{"8001"});
    PushDialHistory(history, "8002");
    EXPECT_EQ(history, (QStringList{"8002", "8001"}));
    EXPECT_EQ(DialBoxTarget("8001 x", "8001"), "8001");
    EXPECT_EQ(DialBoxTarget("8001 x", ""), "8001 x");
}
