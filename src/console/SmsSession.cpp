// The console's SMS flow: budget, request, text and the exchange's status replies.
#include "console/SmsSession.h"

#include <QStringEncoder>

#include "console/ConsoleLayouts.h"
#include "console/ConsoleMsgs.h"
#include "pbx/MsgField.h"
#include "pbx/PbxText.h"

namespace console {

namespace {

// The leading space separates the reply tag from the body text.
const QString kReplyTag = QStringLiteral(" 回复:");

// A blank reply number adds nothing to the text and nothing to the budget.
QString ReplyPart(const TSmsFields& f) {
    const QString reply = f.ReplyNo.trimmed();
    return reply.isEmpty() ? QString() : kReplyTag + reply;
}

QString CompanyPart(const TSmsFields& f) {
    const QString company = f.Company.trimmed();
    return company.isEmpty() ? QString() : QStringLiteral(" [") + company + QStringLiteral("]");
}

}  // namespace

// Counts over the bytes of the exchange's encoding. For "a中", 'a' counts 2 and each of 中's two
// bytes counts 1, giving 4; halved, that is 2. Integer division drops an odd half.
int SmsWordCount(const QString& text) {
    int sum = 0;
    for (char c : pbx::EncodePbxText(text)) sum += uint8_t(c) < 0x80 ? 2 : 1;
    return sum / 2;
}

// CR LF becomes LF first, so the following CR-to-LF step cannot double it. Every LF then becomes
// CR LF. For example, "a\r\nb\rc" becomes "a\r\nb\r\nc".
QString SmsBodyText(const QString& body) {
    QString text = body.trimmed();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text;
}

QString SmsUnsendable(const QString& text) {
    QString bad;
    // Steps over whole code points, so a surrogate pair is tested as one character rather than as
    // two broken halves.
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString ch = text.mid(i, n);
        i += n;
        // A character the set can carry comes back unchanged; any other would arrive as "?".
        QStringEncoder enc("GBK");
        const QByteArray bytes = enc.encode(ch);
        const bool sendable = enc.isValid() && !enc.hasError() && pbx::DecodePbxText(bytes) == ch;
        // Each bad character is listed once, in order of first appearance.
        if (!sendable && !bad.contains(ch)) bad += ch;
    }
    return bad;
}

// The three parts are counted separately, so each drops its own odd half. A 60-count body plus "
// 回复:123" (14 bytes' weight, counting 7) leaves 70 − 60 − 7 = 3.
int SmsCharsLeft(const TSmsFields& f) {
    return kSmsBudget - SmsWordCount(ReplyPart(f)) - SmsWordCount(CompanyPart(f)) -
           SmsWordCount(SmsBodyText(f.Body));
}

QString SmsBudgetText(int left) {
    // A negative count shows the warning instead of a number.
    if (left >= 0) return QStringLiteral("尚可输入%1个字符。").arg(left);
    return QStringLiteral("警告:字符数超界!");
}

QString SmsUnsendableText(const QString& unsendable) {
    return QStringLiteral("含有无法发送的字符:%1").arg(unsendable);
}

// The parts are joined in the same order that SmsCharsLeft counts them.
QByteArray SmsMessageText(const TSmsFields& f) {
    return pbx::EncodePbxText(SmsBodyText(f.Body) + ReplyPart(f) + CompanyPart(f));
}

// The length field is the message text's byte count, padded with zeros to four digits; 25 bytes
// gives "0025". The separators are LF followed by CR, exactly as written.
QByteArray SmsPayload(const QString& dest, const QByteArray& messageText) {
    QByteArray payload = "D:" + pbx::EncodePbxText(dest) + "\n\rT:1\n\rM:";
    payload += QByteArray::number(messageText.size()).rightJustified(4, '0');
    payload += messageText;
    return payload;
}

TSmsSession::TSmsSession(IConsoleSender& sender, TNetPhoneSysParam& state,
                         platform::INotifier& notifier, platform::IPrompter& prompter,
                         int supervisionMs, QObject* parent)
    : QObject(parent), sender_(sender), state_(state), notifier_(notifier), prompter_(prompter) {
    // Single-shot, so each Request gets one supervision expiry at most.
    timer_.setSingleShot(true);
    timer_.setInterval(supervisionMs);
    connect(&timer_, &QTimer::timeout, this, &TSmsSession::OnSupervisionExpired);
}

QString TSmsSession::Title() const { return QStringLiteral("短信通->%1").arg(state_.SmsDest); }

// The stored count gates Request. Unsendable characters take precedence over the budget text in
// the status bar.
QString TSmsSession::UpdateBudget(const TSmsFields& fields) {
    charsLeft_ = SmsCharsLeft(fields);
    const QString bad = SmsUnsendable(fields.Body + fields.ReplyNo + fields.Company);
    return bad.isEmpty() ? SmsBudgetText(charsLeft_) : SmsUnsendableText(bad);
}

// The budget test uses charsLeft_ from the last UpdateBudget call, not `f`. No state changes until
// every check passes.
TSmsSession::RequestResult TSmsSession::Request(const TSmsFields& f) {
    // This also covers the initial -1, and it returns without any message.
    if (charsLeft_ < 0) return RequestResult::OverBudget;
    if (state_.SmsBusy == 1) {
        prompter_.Inform(QStringLiteral("短信通"), QStringLiteral("当前发送忙，请稍候再发!"));
        return RequestResult::Busy;
    }
    const QString title = QStringLiteral("短信通->%1").arg(f.Dest);
    // The length check uses the untrimmed text, while SmsDest is stored trimmed.
    if (f.Dest.size() < 6) {
        notifier_.Balloon(title, QStringLiteral("目标号码非法！"), platform::BoxIcon::Warning);
        return RequestResult::BadDest;
    }
    if (f.Body.trimmed().isEmpty()) {
        notifier_.Balloon(title, QStringLiteral("信息不能为空"), platform::BoxIcon::Warning);
        return RequestResult::EmptyBody;
    }
    if (const QString bad = SmsUnsendable(f.Dest + f.Body + f.ReplyNo + f.Company);
        !bad.isEmpty()) {
        notifier_.Balloon(title, SmsUnsendableText(bad), platform::BoxIcon::Warning);
        return RequestResult::Unsendable;
    }
    // Busy stays set until Finish or the supervision clears it. A second Request meanwhile gets
    // Busy.
    state_.SmsBusy = 1;
    state_.SmsDest = f.Dest.trimmed();
    notifier_.Balloon(title, QStringLiteral("正在发送短信,请稍候..."),
                      platform::BoxIcon::Information);
    // The request carries only its code. The text follows once the exchange answers Ready.
    QByteArray msg = sender_.NewMessage(pbx::MsgType::Sms, TSmsLayout::RequestSize);
    pbx::WriteField(msg, TSmsLayout::Code, uint8_t(SmsCode::Request));
    sender_.SendCommand(msg);  // without a session nothing goes out; the supervision ends it
    timer_.start();
    return RequestResult::Started;
}

void TSmsSession::SendText() {
    // The window's current fields are read now, but the recipient is the one stored at Request.
    // Without a source, the body is empty.
    const TSmsFields fields = fieldsSource_ ? fieldsSource_() : TSmsFields{};
    const QByteArray payload = SmsPayload(state_.SmsDest, SmsMessageText(fields));
    // The failure keeps the current SmsID and clears busy through Finish.
    if (payload.size() > kSmsPayloadMax) {
        // Cutting it would send a text whose length field lies; refuse the send instead.
        Finish(QStringLiteral("发送失败!"), platform::BoxIcon::Warning, state_.SmsID);
        return;
    }
    QByteArray msg = sender_.NewMessage(pbx::MsgType::Sms, TSmsLayout::TextSize);
    pbx::WriteField(msg, TSmsLayout::Code, uint8_t(SmsCode::Text));
    pbx::WriteField(msg, TSmsLayout::SmsId, state_.SmsID);
    pbx::WriteField(msg, TSmsLayout::PayloadLength, uint16_t(payload.size()));
    // Overwrites payload.size() bytes at the payload offset, so the message keeps its length.
    msg.replace(TSmsLayout::Payload, payload.size(), payload);
    sender_.SendCommand(msg);
}

// The title comes from the stored recipient. Busy is cleared and the timer stopped, so a late
// expiry cannot report a second failure.
void TSmsSession::Finish(const QString& text, platform::BoxIcon icon, int16_t smsId) {
    notifier_.Balloon(Title(), text, icon);
    state_.SmsID = smsId;
    state_.SmsBusy = 0;
    timer_.stop();
}

void TSmsSession::OnStatus(QByteArrayView message) {
    // A message too short to hold the code byte is ignored. Unknown codes are ignored too.
    if (message.size() <= TSmsLayout::Code.Offset) return;
    const TSmsStatus status = ParseSmsStatus(message);
    const int16_t smsId = status.smsId;
    switch (SmsCode(status.code)) {
        case SmsCode::Ready:
            // A go-ahead for a send that already ended (failed by supervision) would send a text
            // the operator was told had failed.
            if (state_.SmsBusy != 1) return;
            state_.SmsID = smsId;
            SendText();
            break;
        case SmsCode::Sent:
            Finish(QStringLiteral("发送成功!"), platform::BoxIcon::Information, smsId);
            break;
        case SmsCode::Failed:
            Finish(QStringLiteral("发送失败!"), platform::BoxIcon::Warning, smsId);
            break;
        // The session number is set to -1 here.
        case SmsCode::NoBoard:
            Finish(QStringLiteral("对不起,您的系统没有安装短信功能板,不能发送!"),
                   platform::BoxIcon::Warning, -1);
            break;
        default:
            break;
    }
}

// Clears busy but leaves SmsID unchanged. A late Ready is then ignored, while a late Sent or
// Failed still shows its balloon.
void TSmsSession::OnSupervisionExpired() {
    notifier_.Balloon(Title(), QStringLiteral("发送失败！"), platform::BoxIcon::Warning);
    state_.SmsBusy = 0;
    timer_.stop();
}

}  // namespace console
