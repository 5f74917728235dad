// The operator console as one piece of the main window: the console logic with the status page,
// the call-control buttons, the login, user-information and SMS windows, wired to each other.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "console/Console.h"
#include "console/SmsSession.h"
#include "core/LineStates.h"

namespace console {

class TCallButtons;
class TGsmForm;
class TLoginForm;
class TStatusPage;
class TUserInfoForm;

// Where the console's files and outside actions are.
struct TConsolePanelOptions {
    QString LayoutFile;       // the status page's layout file (ini/PhonePanels.xml)
    QString ErrorGlyphFile;   // picture of a faulty trunk (image/lstrunk_error.bmp)
    QString Title;            // the main window's title, the login window's caption
    std::function<void()> SaveSettings;  // the connect step saves the settings
    std::function<void()> Quit;          // exit of the start-up login: end without asking
    std::function<QString()> DialText;   // the dial box's text, for "转移"
};

// Main thread only. The settings, colours, call log and sinks outlive the panel. The hooks of
// IConsoleView that belong to other windows (caller page, call log, main caption, status notice)
// do nothing here; a main window that shows those overrides them.
class TConsolePanel : public QWidget, public IConsoleView {
    Q_OBJECT
public:
    TConsolePanel(THostParam& host, TStateColors& colors, IConRecordSink& records,
                  IPrompter& prompter, INotifier& notifier, const IClock& clock, ILogSink& log,
                  TConsolePanelOptions options, QWidget* parent = nullptr);
    ~TConsolePanel() override;

    TConsole& Console() { return *console_; }
    TStatusPage& StatusPage() { return *page_; }
    TLoginForm& LoginForm() { return *login_; }
    TGsmForm& GsmForm() { return *gsm_; }
    TUserInfoForm& UserInfoForm() { return *userInfo_; }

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

private:
    THostParam& host_;
    QString consoleHostIP_;  // the address typed at the latest login
    TStatusPage* page_ = nullptr;
    std::unique_ptr<TConsole> console_;
    std::unique_ptr<TSmsSession> sms_;
    TCallButtons* buttons_ = nullptr;
    TLoginForm* login_ = nullptr;
    TGsmForm* gsm_ = nullptr;
    TUserInfoForm* userInfo_ = nullptr;
};

}  // namespace console
