// Port manager: extension and service-class walks, wake-up calls, service levels, port events.
#include "console/PortManager.h"

#include "console/ConsoleMsgs.h"
#include "console/PhoneNotices.h"

namespace console {
namespace {

// Shown in place of the number, name and company when an event arrives with a blank number.
const QString kNone = QStringLiteral("(无)");

// Ends each line with a carriage return, QChar(13), so that the three caller lines stack in the
// balloon text.
QString LineOf(const char* fmt, const QString& value) {
    return QString::fromUtf8(fmt) + value + QChar(13);
}

}  // namespace

QString CallerLines(const QString& number, const QString& name, const QString& company) {
    return LineOf("号码:", number) + LineOf("姓名:", name) + LineOf("单位:", company);
}

TPortManager::TPortManager(IConsoleSender& sender, IPortView& ports, IConsoleView& view,
                           platform::IPrompter& prompter, platform::INotifier& notifier,
                           IConRecordSink& records, const platform::IClock& clock,
                           platform::ILogSink& log)
    : sender_(sender),
      ports_(ports),
      view_(view),
      prompter_(prompter),
      notifier_(notifier),
      records_(records),
      clock_(clock),
      log_(log) {}

// Each request reads only its own public fields. ExtIndex and ClassIndex drive the walks,
// WakeupPort and WakeupTime the wake-up calls, and LevelPort and Level the service level, so
// callers set these fields before calling. Without a session the call returns silently, and a walk
// in progress simply stops.
void TPortManager::SendRequest(PortRequest kind) {
    if (!sender_.HasSession()) return;
    const int16_t id = sender_.SessionId();
    // Keeps the low 16 bits of a field. For example, 65537 is sent as 1.
    const auto low = [](int v) { return static_cast<int16_t>(v & 0xFFFF); };
    QByteArray msg;
    switch (kind) {
        case PortRequest::ExtensionItem:
            msg = BuildListRequest(pbx::MsgType::ExtensionList, id, low(ExtIndex));
            break;
        case PortRequest::ServiceClassItem:
            msg = BuildListRequest(pbx::MsgType::ServiceClass, id, low(ClassIndex));
            break;
        case PortRequest::WakeupSet:
            // Only the Set request carries the time text. Cancel and Query send an empty time.
            msg = BuildWakeupRequest(id, WakeupOp::Set, low(WakeupPort), WakeupTime.toLatin1());
            break;
        case PortRequest::WakeupCancel:
            msg = BuildWakeupRequest(id, WakeupOp::Cancel, low(WakeupPort), {});
            break;
        case PortRequest::WakeupQuery:
            msg = BuildWakeupRequest(id, WakeupOp::Query, low(WakeupPort), {});
            break;
        case PortRequest::ServiceLevel:
            msg = BuildServiceLevelRequest(id, low(LevelPort), low(Level));
            break;
        default:
            return;
    }
    sender_.SendCommand(msg);
}

// Refresh stays disabled while the walk runs. Each reply asks for the next item, and only the end
// marker (-1) or an out-of-range index turns refresh back on.
void TPortManager::StartExtensionWalk() {
    ports_.SetRefreshEnabled(false);
    ports_.ClearPortIds();
    ExtIndex = 0;
    SendRequest(PortRequest::ExtensionItem);
}

// One item per round trip. The exchange answers with the index it actually has, so gaps in the
// numbering cost no extra requests. Index -1 ends the walk, prunes panels that were not reported,
// and chains into the service-class walk from 0.
void TPortManager::OnExtensionListItem(QByteArrayView msg) {
    const TExtensionItem item = ParseExtensionItem(msg);
    // A reply not marked 1 is dropped, and no next request is sent.
    if (item.marker != 1) return;
    if (item.index == -1) {
        ports_.PrunePanels();
        ports_.SetRefreshEnabled(true);
        ClassIndex = 0;
        SendRequest(PortRequest::ServiceClassItem);
        return;
    }
    if (item.index < 0 || item.index > kMaxPortIndex) {
        // No panel can hold this port: the walk ends here and the operator may start it again.
        log_.DebugLog(QStringLiteral("分机列表端口号越界: %1").arg(item.index));
        ports_.SetRefreshEnabled(true);
        return;
    }
    // Only kinds 1, 4 and 5 get a panel: kind 5 is painted as a trunk, and 1 and 4 as extensions.
    // Other kinds are skipped, but the walk still moves on past them.
    if (item.kind == 1 || item.kind == 4 || item.kind == 5) {
        const bool trunk = item.kind == 5;
        // When no panel can be added, the error box is shown and the walk ends here, without
        // asking for the next item.
        if (!ports_.AddPanel(item.index)) {
            prompter_.Inform(
                QString(), trunk ? QStringLiteral("系统错误200!") : QStringLiteral("系统错误300!"));
            return;
        }
        if (trunk)
            ports_.PaintTrunk(item);
        else
            ports_.PaintExtension(item);
        ports_.AppendPortId(item.index);
    }
    // The next request is one past the reported index. A reply for port 7 asks for 8.
    ExtIndex = item.index + 1;
    SendRequest(PortRequest::ExtensionItem);
}

// r.value is the class index. Value 0 empties the list, so each new walk starts afresh. Lines are
// numbered from one: value 0 with text "A" shows as "1:A". The walk ends on any reply not marked 1
// or with a negative value.
void TPortManager::OnServiceClassItem(QByteArrayView msg) {
    const TMarkedReply r = ParseMarkedReply(msg);
    if (r.marker != 1 || r.value < 0) return;
    if (r.value == 0) ports_.ClearClassList();
    ClassIndex = r.value;
    ports_.AppendClassLine(QStringLiteral("%1:%2").arg(r.value + 1).arg(r.text));
    ClassIndex = r.value + 1;
    SendRequest(PortRequest::ServiceClassItem);
}

// Only Query replies are handled, and Set or Cancel replies are ignored. The reply's text replaces
// WakeupTime, so a later Set resends what the exchange reported unless the caller overwrites it.
void TPortManager::OnWakeupCallReply(QByteArrayView msg) {
    const TMarkedReply r = ParseMarkedReply(msg);
    if (r.marker != static_cast<int16_t>(WakeupOp::Query)) return;
    WakeupTime = r.text;
    // Empty text means no wake-up call is set. The dialog then proposes 7:30 tomorrow, with flag
    // 0.
    if (r.text.isEmpty()) {
        ports_.SetWakeupDialog(clock_.Now().date().addDays(1), QStringLiteral("7"),
                               QStringLiteral("30"), 0);
        return;
    }
    // The text is read as four year digits, two month digits, two day digits, then hour at 8–9 and
    // minute at 10–11. Only the date is validated; hour and minute go to the dialog as text.
    bool okY = false, okM = false, okD = false;
    const int y = r.text.mid(0, 4).toInt(&okY);
    const int m = r.text.mid(4, 2).toInt(&okM);
    const int d = r.text.mid(6, 2).toInt(&okD);
    const QDate date(y, m, d);
    if (!okY || !okM || !okD || !date.isValid()) {
        // An unreadable time leaves the dialog as it was.
        log_.DebugLog(QStringLiteral("叫醒时间无法识别: %1").arg(r.text));
        return;
    }
    ports_.SetWakeupDialog(date, r.text.mid(8, 2), r.text.mid(10, 2), 1);
}

// "000000" means success. r.value is the port, but the level painted is this object's Level field.
// Level must therefore still hold the requested level when the reply arrives.
void TPortManager::OnServiceLevelReply(QByteArrayView msg) {
    const TMarkedReply r = ParseMarkedReply(msg);
    if (r.marker != 1) return;
    if (r.text == QLatin1String("000000")) {
        prompter_.Ask(QString(), QStringLiteral("服务级别修改成功!"),
                      platform::BoxIcon::Information, platform::BoxButtons::Yes,
                      platform::BoxAnswer::Yes);
        if (r.value >= 0 && r.value <= kMaxPortIndex) ports_.SetPanelLevel(r.value, Level);
    } else {
        prompter_.Ask(QString(), QStringLiteral("服务级别修改失败! ErrorCode:") + r.text,
                      platform::BoxIcon::Error, platform::BoxButtons::Yes,
                      platform::BoxAnswer::Yes);
    }
}

// LocateMaininfo must run first: CallerName and CallerCompany read what that lookup found.
void TPortManager::AnnounceCaller(const QString& number, const QString& title) {
    QString text;
    if (!number.trimmed().isEmpty()) {
        view_.LocateMaininfo(QStringLiteral("Phone1"), number);
        text = CallerLines(number, view_.CallerName(), view_.CallerCompany());
    } else {
        text = CallerLines(kNone, kNone, kNone);
    }
    notifier_.Balloon(title, text, platform::BoxIcon::Information);
}

// A no-disturb call is recorded as missed. A new call user also updates the phone status and is
// recorded as answered. Any other event code is ignored.
void TPortManager::OnEvent(QByteArrayView msg) {
    const TControlEvent e = ParseControlEvent(msg);
    if (e.code == pbx::kEvtNoDisturbCall) {
        AnnounceCaller(e.number, QStringLiteral("免打扰来电！"));
        records_.AddConRecord(e.number, ConRecordState::Missed);
    } else if (e.code == pbx::kEvtNewCallUser) {
        AnnounceCaller(e.number, QStringLiteral("新通话用户！"));
        const TPhoneNotice notice = ConnectedNotice(e.number);
        view_.ShowPhoneStatus(notice.text, notice.flag);
        records_.AddConRecord(e.number, ConRecordState::Answered);
    }
}

}  // namespace console
