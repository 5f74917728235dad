// The console's call-control buttons beside the status page: hold, conference, cancel, transfer,
// do-not-disturb on and off, off-hook and on-hook, and the control-mode switch.
#pragma once

#include <QWidget>
#include <functional>

class QPushButton;

namespace console {

class TCallControl;
struct TNetPhoneSysParam;

// Main thread only. The commands and state outlive the buttons.
class TCallButtons : public QWidget {
    Q_OBJECT
  public:
    // `dialText` gives the text of the dial box for "转移" (TCallControl::TransferTo).
    TCallButtons(TCallControl& calls, TNetPhoneSysParam& state, std::function<QString()> dialText,
                 QWidget* parent = nullptr);

    // 1: computer mode ("电脑模式", off-hook and on-hook allowed); 0: phone mode.
    int CtrlMode() const { return ctrlMode_; }

  private:
    void KeyUnlessIdle(uint8_t code);
    void ToggleCtrlMode();

    TCallControl& calls_;
    TNetPhoneSysParam& state_;
    int ctrlMode_ = 0;
    QPushButton* ctrl_ = nullptr;
    QPushButton* offHook_ = nullptr;
    QPushButton* onHook_ = nullptr;
};

}  // namespace console
