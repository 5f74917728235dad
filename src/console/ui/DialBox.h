// The console's dial box: the number entry with its list of numbers dialled before, the dial
// buttons, and the menu that chooses how an incoming call is shown.
#pragma once

#include <QWidget>
#include <functional>

class QAction;
class QComboBox;

namespace core {
struct THostParam;
}  // namespace core

namespace console {

// Main thread only. The settings outlive the box.
class TDialBox : public QWidget {
    Q_OBJECT
  public:
    // `dial` dials a number (the console's dial command picks the digits out of it).
    TDialBox(core::THostParam& settings, std::function<void(const QString&)> dial,
             QWidget* parent = nullptr);

    // The box's text: "转移" transfers to it.
    QString Text() const;
    // "拨号" / "立即呼叫" / Enter: dials the selected part of the text, else the whole text
    // (nothing when both are empty), then puts what was dialled on top of the list unless it is
    // there.
    void Dial();

    QComboBox* Box() const { return box_; }
    // "直接显示" (0) and "泡泡显示" (1): the incoming-call display style, kept in the settings.
    void SetIncomStyle(int style);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    core::THostParam& settings_;
    std::function<void(const QString&)> dial_;
    QComboBox* box_ = nullptr;
    QAction* direct_ = nullptr;   // N16
    QAction* balloon_ = nullptr;  // N17
};

}  // namespace console
