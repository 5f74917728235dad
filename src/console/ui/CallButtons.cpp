// The console's call-control buttons and what each sends.
#include "console/ui/CallButtons.h"

#include <QGridLayout>
#include <QPushButton>

#include "console/CallControl.h"

namespace console {

// Lays out nine call-control buttons in a three-column grid and wires each one to a TCallControl
// command. The button lambda places buttons in creation order, the nth at row n/3 and column n%3.
// Hold, conference and cancel fill the first row; transfer and the two do-not-disturb buttons fill
// the second; off-hook, on-hook and the mode switch fill the third. Hold, conference and cancel
// send their key only while the phone state is not Idle. Transfer reads the dial box at click time
// and passes an empty string when no dialText was given. Off-hook and on-hook start disabled;
// ToggleCtrlMode flips ctrlMode_ between 0 and 1, relabels the switch, and enables both only in
// mode 1.
TCallButtons::TCallButtons(TCallControl& calls, TNetPhoneSysParam& state,
                           std::function<QString()> dialText, QWidget* parent)
    : QWidget(parent), calls_(calls), state_(state) {
    setObjectName(QStringLiteral("CallButtons"));
    auto* grid = new QGridLayout(this);
    int n = 0;
    auto button = [&](const QString& text, const char* name, auto&& onClick) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        connect(b, &QPushButton::clicked, this, onClick);
        grid->addWidget(b, n / 3, n % 3);
        ++n;
        return b;
    };
    button(QStringLiteral("保持"), "tefxButton1", [this] { KeyUnlessIdle(pbx::kKeyHold); });
    button(QStringLiteral("会议"), "tefxButton2", [this] { KeyUnlessIdle(pbx::kKeyConference); });
    button(QStringLiteral("取消"), "tefxButton3", [this] { KeyUnlessIdle(pbx::kKeyCancel); });
    button(QStringLiteral("转移"), "tefxSpeedButton2", [this, dialText = std::move(dialText)] {
        calls_.TransferTo(dialText ? dialText() : QString());
    });
    button(QStringLiteral("免打扰开"), "tefxButton5", [this] { calls_.SendNoDisturb(true); });
    button(QStringLiteral("免打扰关"), "tefxButton6", [this] { calls_.SendNoDisturb(false); });
    offHook_ = button(QStringLiteral("摘机"), "Offhook_tefxButton",
                      [this] { calls_.SendHookCommand(pbx::kCmdOffHook); });
    onHook_ = button(QStringLiteral("挂机"), "Onhook_tefxButton",
                     [this] { calls_.SendHookCommand(pbx::kCmdOnHook); });
    ctrl_ = button(QStringLiteral("话机模式"), "CtrlMode_tefxButton", [this] { ToggleCtrlMode(); });
    offHook_->setEnabled(false);
    onHook_->setEnabled(false);
}

void TCallButtons::KeyUnlessIdle(uint8_t code) {
    if (state_.PhoneState != uint8_t(pbx::PhoneState::Idle)) calls_.SendNetPhoneKey(code);
}

void TCallButtons::ToggleCtrlMode() {
    ctrlMode_ = ctrlMode_ == 0 ? 1 : 0;
    ctrl_->setText(ctrlMode_ == 1 ? QStringLiteral("电脑模式") : QStringLiteral("话机模式"));
    offHook_->setEnabled(ctrlMode_ == 1);
    onHook_->setEnabled(ctrlMode_ == 1);
}

}  // namespace console
