// The decisions behind the main window: its title, whether it may close, what it saves on close,
// the account button's gate and the line the exception logger writes. No widgets here.
#pragma once

#include <QString>
#include <atomic>
#include <functional>

class IClock;
class ILogSink;
class IPrompter;

// Title of message boxes shown by the shell.
inline constexpr const char* kAppTitle = "录音服务器";

// "%s Ver:%s" of the product name and version from ini/OEM.ini when the product name is not empty,
// otherwise the built-in title.
QString MakeMainTitle(const QString& productName, const QString& version);

// What the main window's recording-link controls hold when the window closes.
struct TMainWindowFields {
    QString RecordIP;
    QString RecordPort;
    QString UserName;
    QString Password;
    int TimeStandard = 0;
};

// Logic of the main window's shell. Main thread only, except where a member says otherwise.
// The prompter, log sink and clock must outlive the shell.
class TMainShell {
public:
    // `saveOnClose` copies the window's fields into the settings and writes ini/sys.ini; it runs
    // once, when the window really closes.
    TMainShell(IPrompter& prompter, ILogSink& log, const IClock& clock,
               std::function<void(const TMainWindowFields&)> saveOnClose);
    TMainShell(const TMainShell&) = delete;
    TMainShell& operator=(const TMainShell&) = delete;

    // Close query: true without asking when QuitWithoutAsking is 1; otherwise asks "确定要退出吗？"
    // and answers true only on Yes.
    bool CloseQuery();
    // The window closes: saves the settings with the window's fields.
    void Close(const TMainWindowFields& fields);

    // 1 lets the window close without the question (console log-off and login-window exit).
    void SetQuitWithoutAsking(quint8 v) { quitWithoutAsking_ = v; }
    quint8 QuitWithoutAsking() const { return quitWithoutAsking_; }

    // Account button: true when the logged-in operator (`userId`) may manage accounts (ID 1);
    // otherwise shows the refusal and answers false.
    bool MayManageAccounts(int userId);

    // The handler of exceptions that reach the event loop: logs "<now> ExceptMsg:<message>"
    // through the log gate and shows nothing. Any thread.
    void AppExceptionLogger(const QString& message);

    // Hex dump of voice datagrams: toggled by the hidden "debugUDP" item, read by the UDP
    // receiver thread.
    void ToggleUdpHexLog() { udpHexLog_.fetch_xor(1, std::memory_order_relaxed); }
    bool UdpHexLog() const { return udpHexLog_.load(std::memory_order_relaxed) != 0; }

private:
    IPrompter& prompter_;
    ILogSink& log_;
    const IClock& clock_;
    std::function<void(const TMainWindowFields&)> saveOnClose_;
    quint8 quitWithoutAsking_ = 0;
    std::atomic<int> udpHexLog_{0};
};
