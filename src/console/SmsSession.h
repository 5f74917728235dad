// Sending a short text message through the exchange's SMS board: the 70-character budget, the
// request and text messages, and the exchange's status replies.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

#include "console/ConsoleLayouts.h"
#include "console/ConsoleSender.h"
#include "console/ConsoleState.h"
#include "platform/Prompter.h"

namespace console {

// Status codes of an SMS message (offset 12).
enum class SmsCode : uint8_t {
    Request = 1,
    Text = 2,
    Ready = 3,
    Sent = 4,
    Failed = 5,
    NoBoard = 6
};

inline constexpr int kSmsBudget = 70;
inline constexpr int kSmsPayloadMax = TSmsLayout::PayloadMax;  // payload bytes a text message holds

// The four fields of the SMS window.
struct TSmsFields {
    QString Dest;     // recipient
    QString Body;     // message text
    QString ReplyNo;  // reply number, appended to the text
    QString Company;  // company name, appended to the text
};

// Characters of `text` as the budget counts them: an ASCII character 1, a two-byte GBK
// character 1 (the GBK bytes: below 0x80 count 2, others 1, the sum halved).
int SmsWordCount(const QString& text);
// The body as it is sent: trimmed, every line break as CR LF (the exchange's line break).
QString SmsBodyText(const QString& body);
// The characters of `text` that the exchange's character set (GBK) cannot carry, each once, in
// order; empty when every character can be sent.
QString SmsUnsendable(const QString& text);
// 70 minus what the body as sent, reply part and company part count.
int SmsCharsLeft(const TSmsFields& fields);
// The status-bar text for `left` characters left.
QString SmsBudgetText(int left);
// The status-bar text for characters that cannot be sent.
QString SmsUnsendableText(const QString& unsendable);
// GBK bytes of the text sent: body, " 回复:" + reply number, " [" + company + "]".
QByteArray SmsMessageText(const TSmsFields& fields);
// GBK bytes of the payload: "D:<dest>\n\rT:1\n\rM:<length, 4 digits><text>".
QByteArray SmsPayload(const QString& dest, const QByteArray& messageText);

// The SMS flow of the console. Main thread only. The busy flag, session number and recipient
// live in the console state record, as the status handling needs them with the window closed.
class TSmsSession : public QObject {
    Q_OBJECT
  public:
    enum class RequestResult { OverBudget, Busy, BadDest, EmptyBody, Unsendable, Started };

    // All references must outlive the session. `supervisionMs` is how long the exchange has to
    // finish a send (20 s in service).
    TSmsSession(IConsoleSender& sender, TNetPhoneSysParam& state, platform::INotifier& notifier,
                platform::IPrompter& prompter, int supervisionMs = 20000,
                QObject* parent = nullptr);

    // Where the text step reads the window's current fields.
    void SetFieldsSource(std::function<TSmsFields()> source) { fieldsSource_ = std::move(source); }

    // Recomputes the budget from the fields; returns the status-bar text.
    QString UpdateBudget(const TSmsFields& fields);
    int CharsLeft() const { return charsLeft_; }

    // "发 送": checks the fields and the busy state, then sends the request and starts the
    // supervision. Text with characters that the exchange cannot carry is refused (never sent as
    // "?"). The window closes on Started.
    RequestResult Request(const TSmsFields& fields);
    // A status message of the exchange (whole message, header included).
    void OnStatus(QByteArrayView message);
    // The supervision ran out: the send failed.
    void OnSupervisionExpired();
    bool Supervising() const { return timer_.isActive(); }

  private:
    void SendText();
    void Finish(const QString& text, platform::BoxIcon icon, int16_t smsId);
    QString Title() const;

    IConsoleSender& sender_;
    TNetPhoneSysParam& state_;
    platform::INotifier& notifier_;
    platform::IPrompter& prompter_;
    std::function<TSmsFields()> fieldsSource_;
    int charsLeft_ = -1;  // -1 until first computed: "发 送" does nothing
    QTimer timer_;
};

}  // namespace console
