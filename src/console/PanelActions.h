// What the status page's panel menu and its two dialogs do: call or transfer to a panel's
// extension, query, set and cancel its wake-up call, change its service level, reset a trunk.
#pragma once

#include <QDate>

#include "platform/Prompter.h"

namespace console {

class TCallControl;
class TPortManager;
struct TPhonePanelItem;

// Main thread only. The commands, port manager and notifier outlive it.
class TPanelActions {
  public:
    TPanelActions(TCallControl& calls, TPortManager& ports, platform::INotifier& notifier);

    // "呼叫" / "选线": dials the panel's number; a panel that is not idle is refused with a
    // balloon.
    void Call(const TPhonePanelItem& item);
    // "转移": transfers the own call to the panel's number; refused the same way.
    void Transfer(const TPhonePanelItem& item);
    // "叫醒设置...": asks the exchange for the wake-up call of `port` (the reply fills the dialog);
    // set and cancel then act on that port.
    void QueryWakeup(int port);
    void SetWakeup(const QDate& date, int hour, int minute);
    void CancelWakeup();
    // The status button's dialog: a new service level for `port`.
    void SetServiceLevel(int port, int level);
    // "中继复位": nothing for an index no panel can have.
    void ResetTrunk(int port);

  private:
    bool RefuseUnlessIdle(const TPhonePanelItem& item, const QString& refusal);

    TCallControl& calls_;
    TPortManager& ports_;
    platform::INotifier& notifier_;
};

}  // namespace console
