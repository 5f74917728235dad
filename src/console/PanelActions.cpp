// The panel menu's actions, sent through the call-control commands and the port manager.
#include "console/PanelActions.h"

#include "console/CallControl.h"
#include "console/ConsoleMsgs.h"
#include "console/PhonePanelList.h"
#include "console/PortManager.h"

namespace console {
namespace {
constexpr int kIdle = 1;  // the extension state of an idle panel
}  // namespace

TPanelActions::TPanelActions(TCallControl& calls, TPortManager& ports,
                             platform::INotifier& notifier)
    : calls_(calls), ports_(ports), notifier_(notifier) {}

// Returns true, after showing a warning balloon with `refusal`, for any state other than idle, and
// callers then return. An entry that has not yet received its first item still has State 0, so it
// is refused too.
bool TPanelActions::RefuseUnlessIdle(const TPhonePanelItem& item, const QString& refusal) {
    if (item.State == kIdle) return false;
    notifier_.Balloon(QStringLiteral("信息提示"), refusal, platform::BoxIcon::Warning);
    return true;
}

void TPanelActions::Call(const TPhonePanelItem& item) {
    if (RefuseUnlessIdle(item, QStringLiteral("非空闲状态呼叫失败!"))) return;
    calls_.NetPhoneDial(item.Number);
}

void TPanelActions::Transfer(const TPhonePanelItem& item) {
    if (RefuseUnlessIdle(item, QStringLiteral("非空闲状态无法转移!"))) return;
    calls_.TransferTo(item.Number);
}

// The port is stored in WakeupPort before the query is sent; SetWakeup and CancelWakeup take no
// port and act on the one stored here.
void TPanelActions::QueryWakeup(int port) {
    ports_.WakeupPort = port;
    ports_.SendRequest(PortRequest::WakeupQuery);
}

// The date parts, hour and minute are turned into the exchange's time text and stored in
// WakeupTime before the set request goes out.
void TPanelActions::SetWakeup(const QDate& date, int hour, int minute) {
    ports_.WakeupTime =
        QString::fromLatin1(WakeupTimeText(date.year(), date.month(), date.day(), hour, minute));
    ports_.SendRequest(PortRequest::WakeupSet);
}

void TPanelActions::CancelWakeup() { ports_.SendRequest(PortRequest::WakeupCancel); }

// Port and level are both stored on the port manager before the request is sent.
void TPanelActions::SetServiceLevel(int port, int level) {
    ports_.LevelPort = port;
    ports_.Level = level;
    ports_.SendRequest(PortRequest::ServiceLevel);
}

void TPanelActions::ResetTrunk(int port) {
    // Only 0..1023 passes IsPortIndex, and int16_t holds all of these, so the narrowing keeps the
    // value.
    if (TPhonePanelList::IsPortIndex(port)) calls_.SendResetTrunk(int16_t(port));
}

}  // namespace console
