// The status panels' pop-up menu: "呼叫" (or "选线" on a trunk), "转移", "叫醒设置..." and
// "中继复位", shown by the kind of panel it opens on.
#pragma once

#include <QMenu>

class QAction;

namespace console {

// Main thread only. The page opens it and acts on its signals.
class TPanelMenu : public QMenu {
    Q_OBJECT
  public:
    explicit TPanelMenu(QWidget* parent = nullptr);

    // Shows the items of a panel of `kind`: 1 or 4 extension, 5 trunk; other kinds change nothing.
    void PrepareFor(int kind);
    // Bit 4 of the console rights bars "中继复位".
    void SetTrunkResetAllowed(bool allowed);

  signals:
    void CallChosen();
    void TransferChosen();
    void WakeupChosen();
    void ResetTrunkChosen();

  private:
    QAction* call_ = nullptr;
    QAction* transfer_ = nullptr;
    QAction* wakeup_ = nullptr;
    QAction* resetTrunk_ = nullptr;
};

}  // namespace console
