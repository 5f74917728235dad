// The fakepbx program's console side: lists, injected events and the console's traffic.
#include "fakepbx/ConsoleSide.h"

#include <QCommandLineParser>
#include <QFile>

#include "console/ConsoleLayouts.h"
#include "pbx/MsgField.h"
#include "pbx/MsgHead.h"
#include "pbx/PbxText.h"

namespace fakepbx {

namespace {

// Builds one list entry with `marker` always 1. The parser gives kind 1 to "ext" lines and kind 5
// to "trunk" lines; `flags` is 0 for kind 5 and 1 for any other kind.
console::TExtensionItem Entry(int16_t index, int16_t kind, uint8_t state, const QString& number,
                              const QString& name, int8_t level = 0) {
    console::TExtensionItem e;
    e.marker = 1;
    e.index = index;
    e.kind = kind;
    e.state = state;
    e.number = number;
    e.name = name;
    e.level = level;
    e.flags = kind == 5 ? 0 : 1;  // extensions: a phone user is logged in
    return e;
}

}  // namespace

// Four extensions, 8001..8004 at indices 0..3 with states 1, 7, 1 and 2, a trunk 6100 at index 8
// and four class names; the entries are already in index order.
ConsoleDirectory DefaultConsoleDirectory() {
    ConsoleDirectory d;
    d.extensions = {Entry(0, 1, 1, "8001", QStringLiteral("总机")),
                    Entry(1, 1, 7, "8002", QStringLiteral("张三")),
                    Entry(2, 1, 1, "8003", QStringLiteral("李四")),
                    Entry(3, 1, 2, "8004", QStringLiteral("王五")),
                    Entry(8, 5, 1, "6100", QStringLiteral("外线1"))};
    d.classes = {QStringLiteral("内部"), QStringLiteral("市话"), QStringLiteral("国内长途"),
                 QStringLiteral("国际长途")};
    return d;
}

// Each line loses everything from '#' on and is trimmed, and blank lines are skipped. The first
// word is matched case-insensitively. Example: "ext 3 8004 Wang 2 1" gives index 3, kind 1, number
// 8004, name Wang, state 2 and level 1. The first bad line ends the parse with nullopt and "line
// N: text" in `error`.
std::optional<ConsoleDirectory> ParseConsoleDirectory(const QString& text, QString* error) {
    ConsoleDirectory d;
    int lineNo = 0;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        ++lineNo;
        const QString line = raw.section(QLatin1Char('#'), 0, 0).trimmed();
        if (line.isEmpty()) continue;
        const QStringList w = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString kind = w[0].toLower();
        // Returns word `i`, or `def` when the line has fewer words; names are single words, since
        // the line is split at every space.
        auto arg = [&](int i, const QString& def = {}) { return i < w.size() ? w[i] : def; };
        bool ok = true;
        if (kind == "class" && w.size() >= 2) {
            // A class name keeps its inner spaces: every word after "class" is joined back
            // together.
            d.classes << w.mid(1).join(QLatin1Char(' '));
        } else if ((kind == "ext" || kind == "trunk") && w.size() >= 3) {
            const int index = w[1].toInt(&ok);
            // Only the index is checked, and it must lie in 0..1023. A state or level that is not
            // a number reads as 0 rather than failing, and a missing state becomes 1 and a missing
            // level 0.
            if (!ok || index < 0 || index > 1023) ok = false;
            const int state = arg(4, "1").toInt();
            if (ok)
                d.extensions.push_back(Entry(int16_t(index), kind == "ext" ? 1 : 5, uint8_t(state),
                                             w[2], arg(3), int8_t(arg(5, "0").toInt())));
        } else {
            ok = false;
        }
        if (!ok) {
            if (error) *error = QStringLiteral("line %1: %2").arg(lineNo).arg(line);
            return std::nullopt;
        }
    }
    // Sorting by index makes the list order independent of the file order; std::sort does not keep
    // the file order of entries that share an index.
    std::sort(d.extensions.begin(), d.extensions.end(),
              [](const auto& a, const auto& b) { return a.index < b.index; });
    return d;
}

// Turns one console message into a single log line; a message whose head cannot be read gives "? N
// bytes".
QString DescribeConsoleMessage(const QByteArray& msg) {
    using pbx::ReadField;
    const auto head = pbx::TMsgHead::Read(msg);
    if (!head) return QStringLiteral("? %1 bytes").arg(msg.size());
    switch (static_cast<pbx::MsgType>(head->TypeCode)) {
        case pbx::MsgType::DialDigits: {
            using L = console::TDialDigitsLayout;
            QString digits;
            const int count = ReadField(msg, L::Count);
            // The loop also stops at the end of the message, so a count larger than the digits
            // present reads only what is there. Codes 10, 11 and 12 print as 0, * and #; for
            // example codes 1, 10, 11 give "dial 10*".
            for (int i = 0; i < count && L::FirstCode + i < msg.size(); ++i) {
                const int c = ReadField(msg, pbx::TByteField{L::FirstCode + i});
                digits += c == 10   ? QStringLiteral("0")
                          : c == 11 ? QStringLiteral("*")
                          : c == 12 ? QStringLiteral("#")
                                    : QString::number(c);
            }
            return QStringLiteral("dial %1").arg(digits);
        }
        case pbx::MsgType::Key:
            // Two lowercase hex digits with a leading zero: code 10 prints as "key 0x0a".
            return QStringLiteral("key 0x%1")
                .arg(int(ReadField(msg, console::TKeyLayout::Code)), 2, 16, QLatin1Char('0'));
        case pbx::MsgType::Control: {
            using L = console::TControlCommandLayout;
            // The value is printed only when the message is at least the long form's size.
            return msg.size() >= L::LongSize
                       ? QStringLiteral("control %1 value %2")
                             .arg(ReadField(msg, L::Command))
                             .arg(ReadField(msg, L::Value))
                       : QStringLiteral("control %1").arg(ReadField(msg, L::Command));
        }
        case pbx::MsgType::ExtensionList:
            return QStringLiteral("extension list from %1")
                .arg(ReadField(msg, console::TPortRequestLayout::Port));
        case pbx::MsgType::ServiceClass:
            return QStringLiteral("class list from %1")
                .arg(ReadField(msg, console::TPortRequestLayout::Port));
        case pbx::MsgType::ServiceLevel:
            return QStringLiteral("service level port %1 level %2")
                .arg(ReadField(msg, console::TPortRequestLayout::Port))
                .arg(ReadField(msg, console::TPortRequestLayout::Level));
        case pbx::MsgType::WakeupCall: {
            using L = console::TPortRequestLayout;
            // The wake-up time is everything from the WakeupTime offset to the end, read as
            // Latin-1.
            return QStringLiteral("wake-up op %1 port %2 %3")
                .arg(ReadField(msg, L::Marker))
                .arg(ReadField(msg, L::Port))
                .arg(QString::fromLatin1(ReadField(msg, pbx::TTailField{L::WakeupTime.Offset})));
        }
        case pbx::MsgType::Sms: {
            using L = console::TSmsLayout;
            // Code 1 is a request. Any other code has its payload decoded, and CR and LF are shown
            // as \r and \n so the text stays on one log line.
            if (ReadField(msg, L::Code) == 1) return QStringLiteral("sms request");
            return QStringLiteral("sms text %1")
                .arg(pbx::DecodePbxText(
                         msg.mid(L::Payload, int16_t(ReadField(msg, L::PayloadLength))))
                         .replace(QLatin1Char('\n'), QStringLiteral("\\n"))
                         .replace(QLatin1Char('\r'), QStringLiteral("\\r")));
        }
        // Any other type is shown by its number and length.
        default:
            return QStringLiteral("type %1 len %2").arg(head->TypeCode).arg(msg.size());
    }
}

// Both signals of the console link go to `out_`: messages as "console: ..." lines and logins with
// the decoded user name.
FakeConsoleSide::FakeConsoleSide(std::function<void(const QString&)> out) : out_(std::move(out)) {
    QObject::connect(&pbx_, &FakeConsolePbx::MessageReceived, [this](const QByteArray& msg) {
        out_(QStringLiteral("console: ") + DescribeConsoleMessage(msg));
    });
    QObject::connect(&pbx_, &FakeConsolePbx::LoginReceived, [this](const QByteArray& user) {
        out_(QStringLiteral("console login user ") + pbx::DecodePbxText(user));
    });
}

// Start reads the "listen" value as well as these two options.
void FakeConsoleSide::AddOptions(QCommandLineParser& p) {
    p.addOption({"console-port",
                 "Also serve pbxrec's console link on this TCP port (0: a free one; set pbxrec's "
                 "[host] Port to it).",
                 "port"});
    p.addOption({"console-list",
                 "Extension and class list of the console side (lines 'ext INDEX NUMBER [NAME] "
                 "[STATE] [LEVEL]', 'trunk INDEX NUMBER [NAME] [STATE]', 'class NAME'; default: "
                 "8001-8004, a trunk and four classes).",
                 "file"});
}

QString FakeConsoleSide::Help() {
    return QStringLiteral(
        "console side (with --console-port; the console's messages are logged as 'console: ...'):\n"
        "  ring NUMBER [NAME] [PORT]\n"
        "                    an incoming call rings the operator's phone\n"
        "  phone STATE [NUMBER] [NAME] [FLAG]\n"
        "                    the operator's phone changes state: 0 out of service, 1 idle,\n"
        "                    2 ringing, 3 call-back ringing, 4 dialling, 5 calling, 6 hang up,\n"
        "                    7 connected\n"
        "  sms STATUS [ID]   SMS status: 3 ready, 4 sent, 5 failed, 6 no SMS board (an SMS "
        "request\n"
        "                    is answered 'ready' by itself)\n"
        "  console-heartbeat MS   heartbeat period of the console link (0: none)\n"
        "  console-drop      close the console link\n");
}

// Without --console-port nothing is set up, `on_` stays false and the result is true. Lists,
// classes, login reply, heartbeat and SMS answering are all set before Listen, so the first client
// finds them in place. Any failure sets `error` and leaves `on_` false.
bool FakeConsoleSide::Start(const QCommandLineParser& p, int heartbeatMs, QString* error) {
    if (!p.isSet("console-port")) return true;
    ConsoleDirectory dir = DefaultConsoleDirectory();
    if (p.isSet("console-list")) {
        QFile f(p.value("console-list"));
        if (!f.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1").arg(f.fileName());
            return false;
        }
        QString why;
        const auto parsed = ParseConsoleDirectory(QString::fromUtf8(f.readAll()), &why);
        if (!parsed) {
            *error = QStringLiteral("%1: %2").arg(f.fileName(), why);
            return false;
        }
        // A file that parses replaces the default list entirely; nothing is merged.
        dir = *parsed;
    }
    std::vector<QByteArray> items;
    for (const auto& e : dir.extensions)
        items.push_back(pbx::FrameMessage(console::BuildExtensionItem(sessionId_, e)));
    pbx_.SetExtensionItems(std::move(items));
    std::vector<QByteArray> classes;
    // Class i is sent with index i in file order; classes are not sorted.
    for (int i = 0; i < dir.classes.size(); ++i)
        classes.push_back(pbx::FrameMessage(
            console::BuildMarkedReply(pbx::MsgType::ServiceClass, sessionId_, 1, int16_t(i),
                                      pbx::EncodePbxText(dir.classes[i]))));
    pbx_.SetClassItems(std::move(classes));
    pbx_.SetLoginReply(pbx::kLoginAccepted, sessionId_);
    pbx_.SetHeartbeatPeriodMs(heartbeatMs);
    pbx_.SetAnswerSmsRequests(true);
    const QString address = p.value("listen");
    if (!pbx_.Listen(QHostAddress(address), quint16(p.value("console-port").toUInt()))) {
        *error = QStringLiteral("cannot listen on %1:%2").arg(address, p.value("console-port"));
        return false;
    }
    on_ = true;
    // Port() reports the port actually bound, which matters when 0 asked for a free one.
    out_(QStringLiteral("console listening on %1").arg(pbx_.Port()));
    return true;
}

// Frames one phone-state message under this side's session id and writes it straight to the link.
void FakeConsoleSide::SendPhoneState(uint8_t state, const QString& number, const QString& name,
                                     int port, uint8_t flag) {
    console::TPhoneStateMsg m;
    m.state = state;
    m.port = int16_t(port);
    m.number = number;
    m.name = name;
    m.flag = flag;
    pbx_.SendBytes(pbx::FrameMessage(console::BuildPhoneState(sessionId_, m)));
}

// Returns false only for words that are not its own, so the caller can try its other handlers; its
// own commands return true even when they only print an error. `on_` is checked before the link,
// and console-heartbeat needs no connected client.
bool FakeConsoleSide::RunCommand(const QStringList& w) {
    if (w.isEmpty()) return false;
    const QString cmd = w[0].toLower();
    auto arg = [&](int i, const QString& def = {}) { return i < w.size() ? w[i] : def; };
    const bool ours = cmd == "ring" || cmd == "phone" || cmd == "sms" ||
                      cmd == "console-heartbeat" || cmd == "console-drop";
    if (!ours) return false;
    if (!on_) {
        out_(QStringLiteral("? no console side: start with --console-port"));
        return true;
    }
    if (!pbx_.HasClient() && cmd != "console-heartbeat") {
        out_(QStringLiteral("? no console connected"));
        return true;
    }
    if (cmd == "ring") {
        // The comma expression prints the usage line and still returns true.
        if (w.size() < 2) return out_("? ring NUMBER [NAME] [PORT]"), true;
        // Ringing is phone state 2 with flag 0; the port defaults to 0.
        SendPhoneState(2, w[1], arg(2), arg(3, "0").toInt(), 0);
    } else if (cmd == "phone") {
        bool ok = false;
        const int state = arg(1).toInt(&ok);
        // The range check keeps the state within what uint8_t holds.
        if (!ok || state < 0 || state > 255)
            return out_("? phone STATE [NUMBER] [NAME] [FLAG]"), true;
        SendPhoneState(uint8_t(state), arg(2), arg(3), 0, uint8_t(arg(4, "0").toInt()));
    } else if (cmd == "sms") {
        bool ok = false;
        const int status = arg(1).toInt(&ok);
        if (!ok) return out_("? sms STATUS [ID]"), true;
        // The ID defaults to 1.
        pbx_.SendBytes(pbx::FrameMessage(
            console::BuildSmsStatus(sessionId_, {uint8_t(status), int16_t(arg(2, "1").toInt())})));
    } else if (cmd == "console-heartbeat") {
        pbx_.SetHeartbeatPeriodMs(arg(1, "0").toInt());
        // Returns before the "sent" echo, since nothing is sent on the link.
        return true;
    } else if (cmd == "console-drop") {
        pbx_.DropLink();
    }
    // Echoes the command as typed after a message went out or the link was dropped.
    out_(QStringLiteral("sent ") + w.join(QLatin1Char(' ')));
    return true;
}

}  // namespace fakepbx
