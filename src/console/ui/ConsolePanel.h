// The operator console as one piece of the main window: the console logic with the status page,
// the call-control buttons, the login, user-information and SMS windows, wired to each other.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "console/Console.h"
#include "console/SmsSession.h"
#include "core/LineStates.h"

class QTabWidget;

namespace console {

class TContactBookPages;

class TCallButtons;
class TDialBox;
class TGsmForm;
class TLoginForm;
class TStatusPage;
class TUserInfoForm;

// Where the console's files and outside actions are.
struct TConsolePanelOptions {
    QString LayoutFile;                  // the status page's layout file (ini/PhonePanels.xml)
    QString ErrorGlyphFile;              // picture of a faulty trunk (image/lstrunk_error.bmp)
    QString Title;                       // the main window's title, the login window's caption
    std::function<void()> SaveSettings;  // the connect step saves the settings
    std::function<void()> Quit;          // exit of the start-up login: end without asking
    std::function<void(int)> SetQuitWithoutAsking;  // 1: the main window closes unasked
    // The main window's side: the status notice (text, flag 0 normal, 1 attention), the caption
    // (the title with the login's suffix) and bringing the window up.
    std::function<void(const QString&, int)> ShowStatus;
    std::function<void(const QString&)> SetMainCaption;
    std::function<void()> ShowMainWindow;
};

// Main thread only. The settings, colours, call log and sinks outlive the panel. The panel is the
// console's page control with the status page; the contact book's pages join it through
// AttachContactBook. The hooks of the main window go to the options' functions; a hook whose
// window is missing does nothing.
class TConsolePanel : public QWidget, public IConsoleView {
    Q_OBJECT
  public:
    TConsolePanel(core::THostParam& host, core::TStateColors& colors, IConRecordSink& records,
                  platform::IPrompter& prompter, platform::INotifier& notifier,
                  const platform::IClock& clock, platform::ILogSink& log,
                  TConsolePanelOptions options, QWidget* parent = nullptr);
    ~TConsolePanel() override;

    TConsole& Console() { return *console_; }
    TStatusPage& StatusPage() { return *page_; }
    TLoginForm& LoginForm() { return *login_; }
    TGsmForm& GsmForm() { return *gsm_; }
    TUserInfoForm& UserInfoForm() { return *userInfo_; }
    QTabWidget* PageControl() const { return pages_; }
    TDialBox& DialBox() { return *dial_; }

    // Puts the contact book's pages into the console (quick search on the left; contact page,
    // call log, and the caller-information and result pages that come up on demand) and joins
    // its dial and SMS requests to the console. `book` must outlive the panel.
    void AttachContactBook(TContactBookPages& book);
    // Brings a page of the page control to the front, showing its tab.
    void ShowPage(QWidget* page);

    // The main window's console buttons.
    // "连接": connects the link to the exchange of the settings.
    void ConnectLink();
    // "重登录": the login window, modal, in mode 1 (its exit only closes it).
    void ReLogin();
    // "登录": the login message with the login window's number and password while the link is
    // connected; otherwise the login window, to log in from it.
    void LoginButton();
    // "注 销": logged off (the connection and session stay, the watchdog stops) and the login
    // window, modal, in mode 0 (its exit ends the program).
    void LogOff();

    // IConsoleView: the hooks served by the console's own windows.
    void LoadPanelsAndRefresh() override;
    void ApplyConsoleRights(uint16_t rights) override;
    std::optional<QString> TrunkPanelName(int port) const override;
    void OnUserInfo(const QByteArray& msg) override;
    void OnSmsStatus(const QByteArray& msg) override;
    void SetLoginCaption(const QString& text) override;
    void SetLoginInfo(const QString& text) override;
    void CloseLoginWindow() override;
    void RunLogin() override;
    // IConsoleView: the main window, the contact book and the call log.
    void ShowPhoneStatus(const QString& text, int flag) override;
    void SetMainCaptionSuffix(const QString& suffix) override;
    void ReloadCallLog() override;
    void LocateMaininfo(const QString& field, const QString& value) override;
    QString CallerName() const override;
    QString CallerCompany() const override;
    void ShowMainWindow() override;
    void ShowCallerPage() override;

  private:
    core::THostParam& host_;
    platform::IPrompter& prompter_;
    TConsolePanelOptions options_;
    TContactBookPages* book_ = nullptr;
    QTabWidget* pages_ = nullptr;  // UserMain_TePageControl
    QString consoleHostIP_;        // the address typed at the latest login
    TStatusPage* page_ = nullptr;
    std::unique_ptr<TConsole> console_;
    std::unique_ptr<TSmsSession> sms_;
    TCallButtons* buttons_ = nullptr;
    TDialBox* dial_ = nullptr;
    QWidget* left_ = nullptr;  // TePanel5: dial box and quick search
    TLoginForm* login_ = nullptr;
    TGsmForm* gsm_ = nullptr;
    TUserInfoForm* userInfo_ = nullptr;
};

}  // namespace console
