// The status panels' pop-up menu.
#include "console/ui/PanelMenu.h"

namespace console {

namespace {
constexpr int kTrunkKind = 5;
}  // namespace

// Each item's triggered signal is relayed to a menu signal that carries no arguments, so the page
// must already know which panel the menu was opened on.
TPanelMenu::TPanelMenu(QWidget* parent) : QMenu(parent) {
    setObjectName(QStringLiteral("PhonePanel_PopupMenu"));
    auto action = [this](const QString& text, const char* name, void (TPanelMenu::*chosen)()) {
        QAction* a = addAction(text);
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, chosen);
        return a;
    };
    call_ = action(QStringLiteral("呼叫"), "test1", &TPanelMenu::CallChosen);
    transfer_ = action(QStringLiteral("转移"), "N15", &TPanelMenu::TransferChosen);
    wakeup_ = action(QStringLiteral("叫醒设置..."), "N2", &TPanelMenu::WakeupChosen);
    resetTrunk_ =
        action(QStringLiteral("中继复位"), "PopMenu_ResetTrunk", &TPanelMenu::ResetTrunkChosen);
}

// Kinds 1 and 4 count as extensions and 5 as a trunk; any other kind returns early and leaves the
// items as the last call set them. For example, kind 5 turns "呼叫" into "选线" and shows only that
// item and "中继复位".
void TPanelMenu::PrepareFor(int kind) {
    const bool extension = kind == 1 || kind == 4;
    if (!extension && kind != kTrunkKind) return;
    call_->setText(extension ? QStringLiteral("呼叫") : QStringLiteral("选线"));
    call_->setEnabled(true);
    transfer_->setVisible(extension);
    wakeup_->setVisible(extension);
    resetTrunk_->setVisible(!extension);
}

// This sets only whether the item is enabled, while PrepareFor sets whether it is visible, so the
// two settings do not interfere.
void TPanelMenu::SetTrunkResetAllowed(bool allowed) { resetTrunk_->setEnabled(allowed); }

}  // namespace console
