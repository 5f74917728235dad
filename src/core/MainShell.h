// The decisions behind the main window: its title, whether it may close, what it saves on close,
// the account button's gate and the line the exception logger writes. No widgets here.
#pragma once

#include <QString>
#include <functional>

#include "core/HostParam.h"

namespace platform {
class IClock;
class ILogSink;
class IPrompter;
}  // namespace platform

namespace core {

// Title of message boxes shown by the shell.
inline constexpr const char* kAppTitle = "录音服务器";

// "%s Ver:%s" of the product name and version from ini/OEM.ini when the product name is not empty
// (the name alone when the version is empty), otherwise the built-in title.
QString MakeMainTitle(const QString& productName, const QString& version);

// Logic of the main window's shell. Main thread only, except AppExceptionLogger.
// The settings, prompter, log sink and clock must outlive the shell.
class TMainShell {
  public:
    // `param` and `ui` are the settings as loaded; the window binds its controls to `ui`.
    // `save` writes both to ini/sys.ini (it reports its own failure).
    TMainShell(THostParam& param, TUiSettings& ui, platform::IPrompter& prompter,
               platform::ILogSink& log, const platform::IClock& clock, std::function<void()> save);
    TMainShell(const TMainShell&) = delete;
    TMainShell& operator=(const TMainShell&) = delete;

    THostParam& Param() { return param_; }
    TUiSettings& Ui() { return ui_; }

    // After the settings load: the recording link's port edit shows its layout value "5003" at
    // every start (the stored [host] Port belongs to the console link).
    void SettingsLoaded();
    // MainTitle: "%s Ver:%s" of the OEM product name and version, or the built-in title.
    QString MainTitle() const;

    // Close query: true without asking when QuitWithoutAsking is 1; otherwise asks "确定要退出吗？"
    // and answers true only on Yes.
    bool CloseQuery();
    // The window closes (its controls already stored in Ui()): the recording-link address,
    // port, user, password and time standard go into the record, then everything is saved.
    void Close();

    // 1 lets the window close without the question (console log-off and login-window exit).
    void SetQuitWithoutAsking(quint8 v) { quitWithoutAsking_ = v; }
    quint8 QuitWithoutAsking() const { return quitWithoutAsking_; }

    // Account button: true when the logged-in operator (`userId`) may manage accounts (ID 1);
    // otherwise shows the refusal and answers false.
    bool MayManageAccounts(int userId);

    // The handler of exceptions that reach the event loop: logs "<now> ExceptMsg:<message>"
    // through the log gate and shows nothing. Any thread.
    void AppExceptionLogger(const QString& message);

  private:
    THostParam& param_;
    TUiSettings& ui_;
    platform::IPrompter& prompter_;
    platform::ILogSink& log_;
    const platform::IClock& clock_;
    std::function<void()> save_;
    quint8 quitWithoutAsking_ = 0;
};

}  // namespace core
