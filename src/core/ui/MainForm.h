// The main window: menus, toolbar, pages, record grid, status bar and tray icon. Its decisions live
// in TMainShell; the controls of other subsystems are built here with their component names and
// reached through the hooks below.
#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>

#include "core/MainShell.h"

class QAction;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QVBoxLayout;
class QTableView;
class QToolBar;
class QToolButton;

namespace platform {
class ILogSink;
class INotifier;
}  // namespace platform

namespace core {

class TRadioGroup;
class TStatusLine;
class TTrayNotifier;

// The controls of the recording link, for the link to read and connect to. All owned by the window.
struct TRecordLinkControls {
    QToolButton* TeSpeedButton_StartServer = nullptr;  // "启动录音" / "停止录音"
    QLineEdit* Edit_RecordIP = nullptr;
    QLineEdit* Edit_RecordPort = nullptr;
    QLineEdit* Edit_Username = nullptr;
    QLineEdit* MaskEdit_Password = nullptr;
    TRadioGroup* RadioGroup_TimeSelect = nullptr;
    QPushButton* Button_AutoGetIP = nullptr;
    QPushButton* Button_Connect = nullptr;  // hidden
    QPushButton* Button_Login = nullptr;    // hidden
    QPushButton* Button8 = nullptr;         // hidden "Close"
    QPlainTextEdit* Memo_TCPLog = nullptr;
    QAction* N18 = nullptr;  // "测试包"
};

// The operator console's controls: the switch under "工具" and the toolbar buttons that it shows
// and hides together with the console panel. All owned by the window; the console connects them.
struct TConsoleControls {
    QAction* ConsoleSwitch = nullptr;           // "操作台", checkable
    QToolButton* Connect_ToolButton = nullptr;  // "连接"
    QToolButton* TeSpeedButton9 = nullptr;      // "重登录"
    QToolButton* Login_ToolButton = nullptr;    // "登录"
    QToolButton* TeSpeedButton11 = nullptr;     // "注 销"
    QToolButton* TeSpeedButton10 = nullptr;     // "事务助理": shows or hides the task list
};

// Main thread only. The shell and the log sink must outlive the window.
class TMain_Form : public QMainWindow {
    Q_OBJECT
  public:
    // The least height of the panel that holds the pages; a page that needs more gets more.
    static constexpr int kPanel1Height = 117;
    // Width of the link's state beside the start button (the buttons after it stay in place).
    static constexpr int kLinkStateWidth = 300;
    // Rows of the record list that stay in view, the console shown or not.
    static constexpr int kRecordRowsShown = 8;

    // Creation: takes the title from the settings (already loaded into the shell) and fills the
    // recording-link controls. `trayAvailable` says whether a system tray exists
    // (QSystemTrayIcon::isSystemTrayAvailable() in the program; tests pass false).
    TMain_Form(TMainShell& shell, platform::ILogSink& log, bool trayAvailable,
               QWidget* parent = nullptr);
    ~TMain_Form() override;

    // The title: set from the settings at creation.
    const QString& MainTitle() const { return mainTitle_; }

    // Fills the recording-link controls from the window values of the settings.
    void LoadControls(const TUiSettings& ui);
    // Stores what the recording-link controls hold into the window values.
    void StoreControls(TUiSettings& ui) const;

    // Balloons: tray where it exists, else status bar and log.
    platform::INotifier& Notifier();
    TRecordLinkControls LinkControls() const { return link_; }
    TConsoleControls ConsoleControls() const { return console_; }

    // Shows or hides the console panel with its toolbar buttons; the switch follows.
    void SetConsoleVisible(bool visible);

    // Shows the window at start-up: minimised into the tray where a tray exists, otherwise as a
    // normal window (a headless run never hides into a tray that is not there).
    void ShowAtStartup();
    // Restores the window from the tray or the task bar and brings it to the front.
    void RestoreFromTray();

    // Starts the recording service when stopped, stops it when running: the recording link
    // attaches its toggle here (start-up and the "启动录音" button call it).
    void SetRecordService(std::function<void()> toggle) {
        toggleRecordService_ = std::move(toggle);
    }
    void ToggleRecordService();

    // Folder dialog "请选择文件夹", opened in the folder set by SetFolderStart (the program
    // folder): the chosen folder with a trailing "/", empty when cancelled. Tests replace the
    // dialog with `chooser`.
    QString BrowseForFolder();
    void SetFolderStart(const QString& dir) { folderStart_ = dir; }
    // The dialog BrowseForFolder shows, not yet shown.
    std::unique_ptr<QFileDialog> MakeFolderDialog();
    void SetFolderChooser(std::function<QString()> chooser) { folderChooser_ = std::move(chooser); }

    // Windows and hooks of other subsystems, set by the start-up as they are created.
    void SetSettingsWindow(QWidget* w) { settingsWindow_ = w; }
    void SetUdpWindow(QWidget* w) { udpWindow_ = w; }
    // Operator login for the account button: `userId` answers the logged-in operator's ID (it may
    // ask for a login first; -1 when that was cancelled), `showAccounts` opens the account window.
    void SetAccountHooks(std::function<int()> userId, std::function<void()> showAccounts);
    // Runs whenever the window is minimised (the operator login is dropped).
    void SetOnMinimised(std::function<void()> f) { onMinimised_ = std::move(f); }
    // Runs at the first showing of the window (the record list's first search).
    void SetOnFirstShow(std::function<void()> f) { onFirstShow_ = std::move(f); }
    // The hidden "debugUDP" item: switches the voice datagrams' hex dump on and off.
    void SetDebugUdpToggle(std::function<void()> f) { debugUdpToggle_ = std::move(f); }
    // Lines of the hidden "showBusy" button (the client slot pool's links).
    void SetSlotPoolDump(std::function<QStringList()> f) { slotPoolDump_ = std::move(f); }

    // Pages and areas that other subsystems fill.
    QWidget* SearchPage() const { return searchPage_; }    // "录音查询"
    QWidget* BackupPage() const { return backupPage_; }    // "备份管理"
    QWidget* ServicePage() const { return servicePage_; }  // "服务管理" (tab hidden)
    QTableView* RecordGrid() const { return recordGrid_; }
    QToolButton* DeleteRecordButton() const { return deleteRecordButton_; }  // "删除记录"
    // "执行备份" under "工具" (hidden): a backup pass now.
    QAction* ExecuteBackupAction() const { return MenuItem_ExcuteBackup_; }
    QWidget* ConsolePanel() const { return consolePanel_; }

    // The recording link's state, shown at all times beside the start button and in the status
    // bar; `down` shows it as an alarm (the link is down: audio is at risk).
    void SetLinkStatus(const QString& text, bool down);
    QString LinkStatusShown() const;
    // The console's state (its link, the next try), in a status-bar place of its own that is
    // shown with the console.
    void SetConsoleStatus(const QString& text);
    QString ConsoleStatusShown() const;
    // A line of its own in the status area for another part's state (storage, backup), below
    // the link's state, hidden while its text is empty; owned by the window.
    TStatusLine* AddStatusLine(const char* objectName);
    // A balloon where no tray shows it: on the status area's last line for 10 seconds.
    void ShowNotice(const QString& text);
    QString NoticeShown() const;  // empty once gone
    static constexpr int kNoticeMs = 10000;
    // A notice of lost audio, shown in the status bar until the operator clicks it ("seen").
    void ShowVoiceLoss(const QString& text);
    QString VoiceLossShown() const;  // empty once seen
    void AcknowledgeVoiceLoss();

  signals:
    // The window has closed for good (after its question and the save): the program ends.
    void Closed();
    // The operator turned the console on or off with the switch (it is already shown or hidden).
    void ConsoleSwitched(bool visible);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Panel1 as high as the page control needs for its pages, at least kPanel1Height.
    void FitPanel1();
    // The record list at least kRecordRowsShown rows high.
    void FitRecordGrid();

  private:
    void BuildMenus();
    void BuildToolBar();
    void BuildPages();
    QWidget* BuildMainPage();
    QWidget* BuildLogPage();
    void BuildCentre();
    void BuildTray();
    void BuildStatusArea();
    TStatusLine* NewStatusLine(const char* objectName);
    void OnAccountButton();
    void OnShowBusy();
    void ShowSettings();

    TMainShell& shell_;
    platform::ILogSink& log_;
    const bool trayAvailable_;
    QString mainTitle_;

    TRecordLinkControls link_;
    TConsoleControls console_;
    QList<QAction*> consoleActions_;          // the toolbar actions of the console buttons
    TStatusLine* linkStateBeside_ = nullptr;  // "Label_LinkState", after the start button
    QWidget* statusArea_ = nullptr;           // "StatusArea": the status bar's lines
    QVBoxLayout* statusLines_ = nullptr;
    TStatusLine* linkStateBar_ = nullptr;  // "StatusBar_LinkState"
    TStatusLine* voiceLoss_ = nullptr;     // "StatusBar_VoiceLoss"
    TStatusLine* consoleState_ = nullptr;  // "StatusBar_ConsoleState"
    TStatusLine* notice_ = nullptr;        // "StatusBar_Notice"
    QTimer* noticeTimer_ = nullptr;
    QTabWidget* PageControl1_ = nullptr;
    QWidget* panel1_ = nullptr;
    QWidget* searchPage_ = nullptr;
    QWidget* backupPage_ = nullptr;
    QWidget* servicePage_ = nullptr;
    QPlainTextEdit* Memo_Log_ = nullptr;
    QTableView* recordGrid_ = nullptr;
    QToolButton* deleteRecordButton_ = nullptr;  // "ToolButton1" on the grid's toolbar
    QAction* MenuItem_ExcuteBackup_ = nullptr;
    QWidget* consolePanel_ = nullptr;
    QSystemTrayIcon* CoolTrayIcon1_ = nullptr;
    std::unique_ptr<TTrayNotifier> notifier_;

    std::function<void()> toggleRecordService_;
    std::function<QString()> folderChooser_;
    QString folderStart_;
    std::function<int()> userId_;
    std::function<void()> showAccounts_;
    std::function<void()> onMinimised_;
    std::function<void()> onFirstShow_;
    std::function<QStringList()> slotPoolDump_;
    std::function<void()> debugUdpToggle_;
    QWidget* settingsWindow_ = nullptr;
    QWidget* udpWindow_ = nullptr;
    bool shownOnce_ = false;
};

}  // namespace core
