// The phone-user login window: phone number, password and exchange address; logs the console in
// and shows the progress until the exchange answers.
#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>

#include "platform/Prompter.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;

namespace core {
struct THostParam;
}  // namespace core

namespace console {

// The message for a phone number or password too long for the login message.
inline const QString kTooLongText = QStringLiteral("电话号码或密码过长(各最多20个字节)!");

// What the login runs, in this order: drop the link, connect (the window has copied its fields
// into the settings; the action saves them and connects), send the login message with the
// window's phone number and password.
struct TLoginActions {
    std::function<void()> Disconnect;
    std::function<void()> Connect;
    std::function<void(const QString& telNo, const QString& password)> SendLogin;
    // The host button of the status page shows the address of this login.
    std::function<void(const QString& host)> HostChanged;
    // The progress ran out: the call log reloads its latest rows.
    std::function<void()> ReloadCallLog;
    // Exit in mode 0: end the program without asking.
    std::function<void()> Quit;
};

// Created once, shown for each login. Main thread only.
class TLoginForm : public QWidget {
    Q_OBJECT
  public:
    // `settings` and the sinks outlive the window. `title` is the main window's title.
    TLoginForm(core::THostParam& settings, TLoginActions actions, platform::IPrompter& prompter,
               platform::INotifier& notifier, const QString& title, QWidget* parent = nullptr);

    // 0: start-up or log-off login (exit ends the program); 1: re-login (exit only closes).
    void SetLoginMode(int mode);
    int LoginMode() const { return loginMode_; }
    // Shows the window on its network page with `host` in the host field (the host button).
    void ShowNetworkPage(const QString& host);
    // Shows the window modally on its page "用户登录" in `mode` ("重登录": 1, "注 销": 0), the
    // password field emptied first (the window's showing then fills in a remembered password).
    void ShowUserPage(int mode);
    // The phone-number box and the password field, as the login message takes them.
    QString TelNo() const;
    QString Password() const;
    // "登 录"; also run by the watchdog without showing the window.
    void Login();
    // The status label, set by the login reply.
    void SetInfo(const QString& text);
    void SetProgressTickMs(int ms) { progress_.setInterval(ms); }
    // The progress tick: 10 more; at 100 the login has failed.
    void ProgressTick();

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void UpdateExitCaption();
    void Exit();
    void ResetNetwork();
    // The connect step: the fields into the settings, the password only when it is remembered.
    void ConnectStep();

    core::THostParam& settings_;
    const TLoginActions actions_;
    platform::IPrompter& prompter_;
    platform::INotifier& notifier_;
    int loginMode_ = 0;
    QTimer progress_;
    QTabWidget* pages_ = nullptr;
    QComboBox* telNo_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* password2_ = nullptr;
    QCheckBox* remember_ = nullptr;
    QLineEdit* host_ = nullptr;
    QLineEdit* port_ = nullptr;
    QLabel* info_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* exit_ = nullptr;
};

}  // namespace console
