// The main window: builds its controls with their component names and routes its events to the
// shell logic and to the hooks of the other subsystems.
#include "core/ui/MainForm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/ui/RadioGroup.h"
#include "core/ui/StatusLine.h"
#include "core/ui/TrayNotifier.h"
#include "platform/LogSink.h"

namespace core {

namespace {
// Names the widget and hands back the same pointer with its own type, so a control can be created,
// named and stored in one expression; BuildToolBar later finds the console actions again by these
// names.
template <class W>
W* Named(W* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// The bar wraps the button in a QAction named "<name>_Action", and visibility is set on that
// action rather than on the button, because a widget inside a QToolBar is shown and hidden through
// its action. For example "Connect_ToolButton" gets the action "Connect_ToolButton_Action", which
// BuildToolBar finds again to show the console buttons together.
QToolButton* ToolButton(QToolBar* bar, const char* name, const QString& caption, bool visible) {
    auto* b = Named(new QToolButton(bar), name);
    b->setText(caption);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    QAction* a = bar->addWidget(b);
    a->setObjectName(QString::fromLatin1(name) + QStringLiteral("_Action"));
    a->setVisible(visible);
    return b;
}

// The button stays in the widget tree with its component name but is never shown; callers may
// still connect to its clicked signal.
QPushButton* HiddenButton(QWidget* parent, const char* name, const QString& caption) {
    auto* b = Named(new QPushButton(caption, parent), name);
    b->setVisible(false);
    return b;
}
}  // namespace

// Order matters here: BuildTray must run before the notifier is made, since the notifier
// dereferences CoolTrayIcon1_, and BuildCentre must run before LoadControls, which writes into the
// recording-link edits that BuildMainPage creates.
TMain_Form::TMain_Form(TMainShell& shell, platform::ILogSink& log, bool trayAvailable,
                       QWidget* parent)
    : QMainWindow(parent), shell_(shell), log_(log), trayAvailable_(trayAvailable) {
    setObjectName(QStringLiteral("Main_Form"));
    QFont f;
    f.setFamilies(
        {QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("WenQuanYi Micro Hei")});
    f.setPointSize(9);
    setFont(f);
    resize(877, 651);
    // Centres the window on the available area. Example: an available area at (0,0) of 1920x1040
    // has its centre at (959,519), and the 877x651 rect's centre is (438,325), so the window moves
    // to (521,194). Without a primary screen the window keeps its position.
    if (const QScreen* screen = QApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    BuildMenus();
    BuildToolBar();
    BuildCentre();
    BuildStatusArea();
    BuildTray();
    // The notifier gets the tray icon, whether a tray exists, and ShowNotice as the place to show
    // a balloon on the status area instead.
    notifier_ = std::make_unique<TTrayNotifier>(
        *CoolTrayIcon1_, trayAvailable_, [this](const QString& text) { ShowNotice(text); }, log_);
    // Cached so that MainTitle can hand out a reference.
    mainTitle_ = shell_.MainTitle();
    setWindowTitle(mainTitle_);
    LoadControls(shell_.Ui());
}

TMain_Form::~TMain_Form() = default;

void TMain_Form::BuildStatusArea() {
    // One line per state, each the window's full width: a long fault in one never squeezes or
    // hides another, and each line keeps its head (cause and place) in view.
    Named(statusBar(), "StatusBar1");
    statusBar()->setSizeGripEnabled(false);
    // One permanent widget with stretch 1 takes the status bar's full width; its vertical layout
    // stacks the lines one per row.
    statusArea_ = Named(new QWidget(statusBar()), "StatusArea");
    statusLines_ = new QVBoxLayout(statusArea_);
    statusLines_->setContentsMargins(0, 0, 0, 0);
    statusLines_->setSpacing(0);
    statusBar()->addPermanentWidget(statusArea_, 1);

    // Lines made in BuildStatusArea are appended in creation order (notice_ is still null until
    // the notice line itself is assigned), so the order is link state, console state, voice loss,
    // notice.
    linkStateBar_ = NewStatusLine("StatusBar_LinkState");
    linkStateBar_->SetFullText(QStringLiteral("录音链路:未启动"));
    // The console's state has a line of its own, shown with the console: its notices ("next try
    // at ...") and the recording link's state never overwrite each other.
    consoleState_ = NewStatusLine("StatusBar_ConsoleState");
    consoleState_->setVisible(false);
    voiceLoss_ = NewStatusLine("StatusBar_VoiceLoss");
    voiceLoss_->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold;"));
    voiceLoss_->SetLink(QStringLiteral("seen"), QStringLiteral("#b00000"));
    voiceLoss_->hide();
    // The line's link is the only way to clear the notice: clicking it hides the line and empties
    // its text.
    connect(voiceLoss_, &QLabel::linkActivated, this, [this] { AcknowledgeVoiceLoss(); });
    // Balloons where no tray shows them: for ten seconds, on a line of their own.
    notice_ = NewStatusLine("StatusBar_Notice");
    notice_->hide();
    // Single-shot, and ShowNotice restarts it, so a second notice within the ten seconds stays up
    // a full ten seconds from when it was shown.
    noticeTimer_ = new QTimer(this);
    noticeTimer_->setSingleShot(true);
    noticeTimer_->setInterval(kNoticeMs);
    connect(noticeTimer_, &QTimer::timeout, notice_, &QWidget::hide);
}

TStatusLine* TMain_Form::AddStatusLine(const char* name) {
    TStatusLine* line = NewStatusLine(name);
    // Unlike the built-in lines, a line added by another part hides itself while its text is
    // empty.
    line->SetHideWhenEmpty(true);
    return line;
}

TStatusLine* TMain_Form::NewStatusLine(const char* name) {
    // Example of the insertion index: with link, console, voice-loss and notice lines present,
    // indexOf(notice_) is 3, so the new line lands at 3 and the notice moves to 4, staying last.
    auto* line = Named(new TStatusLine(statusArea_), name);
    // New lines go before the notices, which stay last.
    statusLines_->insertWidget(notice_ ? statusLines_->indexOf(notice_) : statusLines_->count(),
                               line);
    return line;
}

void TMain_Form::ShowNotice(const QString& text) {
    notice_->SetFullText(text);
    notice_->show();
    noticeTimer_->start();
}

QString TMain_Form::NoticeShown() const {
    // The timer only hides the notice and leaves its text, so a hidden notice must read as empty
    // here.
    return notice_->isHidden() ? QString() : notice_->FullText();
}

void TMain_Form::SetLinkStatus(const QString& text, bool down) {
    // One style for both places keeps them alike; an empty style sheet gives back the default
    // look.
    const QString style = down ? QStringLiteral("color: #b00000; font-weight: bold;") : QString();
    linkStateBar_->setStyleSheet(style);
    linkStateBar_->SetFullText(text);
    // Beside the start button the text has a place of fixed width, so the buttons after it never
    // move: a longer text is cut short there and given whole in its tooltip and the status bar.
    linkStateBeside_->setStyleSheet(style);
    linkStateBeside_->SetFullText(text);
}

void TMain_Form::SetConsoleStatus(const QString& text) { consoleState_->SetFullText(text); }

QString TMain_Form::ConsoleStatusShown() const { return consoleState_->FullText(); }

QString TMain_Form::LinkStatusShown() const { return linkStateBar_->FullText(); }

void TMain_Form::ShowVoiceLoss(const QString& text) {
    voiceLoss_->SetFullText(text);
    // The tooltip carries the whole text plus the hint that a click acknowledges it.
    voiceLoss_->setToolTip(text + QStringLiteral("\n(单击表示已看到)"));
    voiceLoss_->show();
}

QString TMain_Form::VoiceLossShown() const {
    return voiceLoss_->isHidden() ? QString() : voiceLoss_->FullText();
}

void TMain_Form::AcknowledgeVoiceLoss() {
    voiceLoss_->hide();
    // Clears the text as well, so no old loss text lingers on the hidden line.
    voiceLoss_->SetFullText(QString());
}

void TMain_Form::BuildMenus() {
    QMenu* tools = Named(menuBar()->addMenu(QStringLiteral("工具")), "N1");
    QAction* n6 = Named(tools->addAction(QStringLiteral("设置")), "N6");
    connect(n6, &QAction::triggered, this, &TMain_Form::ShowSettings);
    // A hidden item; it does nothing until SetDebugUdpToggle supplies the hook.
    QAction* debugUdp = Named(tools->addAction(QStringLiteral("debugUDP")), "debugUDP1");
    debugUdp->setVisible(false);
    connect(debugUdp, &QAction::triggered, this, [this] {
        if (debugUdpToggle_) debugUdpToggle_();
    });
    MenuItem_ExcuteBackup_ =
        Named(tools->addAction(QStringLiteral("执行备份")), "MenuItem_ExcuteBackup");
    MenuItem_ExcuteBackup_->setVisible(false);
    link_.N18 = Named(tools->addAction(QStringLiteral("测试包")), "N18");
    console_.ConsoleSwitch = Named(tools->addAction(QStringLiteral("操作台")), "N_ConsoleSwitch");
    console_.ConsoleSwitch->setCheckable(true);
    // triggered passes the switch's new checked state; the panel is already shown or hidden when
    // ConsoleSwitched is emitted.
    connect(console_.ConsoleSwitch, &QAction::triggered, this, [this](bool on) {
        SetConsoleVisible(on);
        emit ConsoleSwitched(on);
    });
    QAction* n5 = Named(menuBar()->addAction(QStringLiteral("退出")), "N5");
    // close() goes through closeEvent, which may still refuse.
    connect(n5, &QAction::triggered, this, &QWidget::close);
}

void TMain_Form::BuildToolBar() {
    QToolBar* bar = Named(addToolBar(QStringLiteral("TeToolBar1")), "TeToolBar1");
    bar->setMovable(false);
    link_.TeSpeedButton_StartServer =
        ToolButton(bar, "TeSpeedButton_StartServer", QStringLiteral("启动录音"), true);
    connect(link_.TeSpeedButton_StartServer, &QToolButton::clicked, this,
            &TMain_Form::ToggleRecordService);
    linkStateBeside_ = Named(new TStatusLine(bar), "Label_LinkState");
    linkStateBeside_->SetMaxLines(1);
    // A toolbar lays out by size hints: the place keeps its fixed width there.
    linkStateBeside_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    linkStateBeside_->SetFullText(QStringLiteral("录音链路:未启动"));
    linkStateBeside_->setContentsMargins(6, 0, 10, 0);
    // A fixed width keeps the buttons after it in place whatever the text's length.
    linkStateBeside_->setFixedWidth(kLinkStateWidth);
    bar->addWidget(linkStateBeside_);
    QToolButton* accounts = ToolButton(bar, "TeSpeedButton8", QStringLiteral("帐户管理"), true);
    connect(accounts, &QToolButton::clicked, this, &TMain_Form::OnAccountButton);
    console_.Connect_ToolButton =
        ToolButton(bar, "Connect_ToolButton", QStringLiteral("连接"), false);
    console_.TeSpeedButton9 = ToolButton(bar, "TeSpeedButton9", QStringLiteral("重登录"), false);
    console_.Login_ToolButton = ToolButton(bar, "Login_ToolButton", QStringLiteral("登录"), false);
    console_.TeSpeedButton11 = ToolButton(bar, "TeSpeedButton11", QStringLiteral("注 销"), false);
    console_.TeSpeedButton10 =
        ToolButton(bar, "TeSpeedButton10", QStringLiteral("事务助理"), false);
    // Collects the five actions that wrap the console buttons, found by the "_Action" names
    // ToolButton gave them; SetConsoleVisible switches these actions, since a toolbar widget is
    // hidden through its action.
    for (QToolButton* b :
         {console_.Connect_ToolButton, console_.TeSpeedButton9, console_.Login_ToolButton,
          console_.TeSpeedButton11, console_.TeSpeedButton10})
        consoleActions_ << bar->findChild<QAction*>(b->objectName() + QStringLiteral("_Action"));
}

void TMain_Form::SetConsoleVisible(bool visible) {
    // All four follow one flag; setChecked keeps the menu switch in step when code, not the
    // operator, changes the console.
    consolePanel_->setVisible(visible);
    consoleState_->setVisible(visible);
    for (QAction* a : consoleActions_) a->setVisible(visible);
    console_.ConsoleSwitch->setChecked(visible);
}

QWidget* TMain_Form::BuildMainPage() {
    // Made without a parent: addTab in BuildPages takes it into the tab widget.
    auto* page = Named(new QWidget, "TabSheet_Main");
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(4, 2, 4, 2);

    auto* login = Named(new QGroupBox(QStringLiteral("PBX登录参数"), page), "GroupBox_Login");
    auto* grid = new QGridLayout(login);
    grid->setContentsMargins(6, 2, 6, 2);
    link_.Edit_RecordIP = Named(new QLineEdit(login), "Edit_RecordIP");
    // The default port is only a starting text: LoadControls in the constructor overwrites every
    // edit from the settings.
    link_.Edit_RecordPort = Named(new QLineEdit(QStringLiteral("5003"), login), "Edit_RecordPort");
    link_.Edit_Username = Named(new QLineEdit(login), "Edit_Username");
    link_.MaskEdit_Password = Named(new QLineEdit(login), "MaskEdit_Password");
    link_.MaskEdit_Password->setEchoMode(QLineEdit::Password);
    grid->addWidget(new QLabel(QStringLiteral("IP:"), login), 0, 0);
    grid->addWidget(link_.Edit_RecordIP, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("端口:"), login), 0, 2);
    grid->addWidget(link_.Edit_RecordPort, 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("用户名:"), login), 1, 0);
    grid->addWidget(link_.Edit_Username, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("密码:"), login), 1, 2);
    grid->addWidget(link_.MaskEdit_Password, 1, 3);
    row->addWidget(login);

    link_.Button_AutoGetIP =
        Named(new QPushButton(QStringLiteral("开启自动获取PBX IP地址"), page), "Button_AutoGetIP");
    row->addWidget(link_.Button_AutoGetIP);

    link_.RadioGroup_TimeSelect =
        Named(new TRadioGroup(
                  QStringLiteral("录音记录时间标准"),
                  {QStringLiteral("以交换机时钟为准"), QStringLiteral("以计算机时钟为准")}, page),
              "RadioGroup_TimeSelect");
    // Starts on the first choice; LoadControls replaces it with the stored index.
    link_.RadioGroup_TimeSelect->SetItemIndex(0);
    row->addWidget(link_.RadioGroup_TimeSelect);

    link_.Memo_TCPLog = Named(new QPlainTextEdit(page), "Memo_TCPLog");
    link_.Memo_TCPLog->setReadOnly(true);
    // Stretch 1: the memo takes the width left after the group box, button and radio group.
    row->addWidget(link_.Memo_TCPLog, 1);
    auto* udpLog = Named(new QPlainTextEdit(page), "Memo_UDPLog");
    udpLog->setVisible(false);

    QPushButton* startUdp = HiddenButton(page, "Button5", QStringLiteral("StartUDP"));
    // Shows and raises the UDP window only once SetUdpWindow has supplied one.
    connect(startUdp, &QPushButton::clicked, this, [this] {
        if (udpWindow_) {
            udpWindow_->show();
            udpWindow_->raise();
        }
    });
    link_.Button_Connect = HiddenButton(page, "Button_Connect", QStringLiteral("Connect"));
    link_.Button8 = HiddenButton(page, "Button8", QStringLiteral("Close"));
    link_.Button_Login = HiddenButton(page, "Button_Login", QStringLiteral("Login"));
    return page;
}

QWidget* TMain_Form::BuildLogPage() {
    auto* page = Named(new QWidget, "TabSheet_Log");
    auto* box = new QHBoxLayout(page);
    Memo_Log_ = Named(new QPlainTextEdit(page), "Memo_Log");
    box->addWidget(Memo_Log_, 1);
    // Only "showBusy" is connected: it appends the slot pool dump to Memo_Log_.
    auto* busy = Named(new QPushButton(QStringLiteral("showBusy"), page), "Button3");
    connect(busy, &QPushButton::clicked, this, &TMain_Form::OnShowBusy);
    box->addWidget(busy);
    box->addWidget(Named(new QPushButton(QStringLiteral("showFree"), page), "Button4"));
    return page;
}

void TMain_Form::BuildPages() {
    // Made without a parent; BuildCentre adds it to panel1_'s layout.
    PageControl1_ = Named(new QTabWidget, "PageControl1");
    PageControl1_->addTab(BuildMainPage(), QStringLiteral("主控面板"));
    searchPage_ = Named(new QWidget, "TabSheet_Search");
    PageControl1_->addTab(searchPage_, QStringLiteral("录音查询"));
    backupPage_ = Named(new QWidget, "TabSheet_Backup");
    PageControl1_->addTab(backupPage_, QStringLiteral("备份管理"));
    servicePage_ = Named(new QWidget, "TabSheet_Service");
    HiddenButton(servicePage_, "Button2", QStringLiteral("StartServer"));
    // addTab returns the tab's index, which setTabVisible needs; the page still exists and
    // ServicePage can fill it.
    const int service = PageControl1_->addTab(servicePage_, QStringLiteral("服务管理"));
    PageControl1_->setTabVisible(service, false);
    const int log = PageControl1_->addTab(BuildLogPage(), QStringLiteral("TabSheet_Log"));
    PageControl1_->setTabVisible(log, false);
    PageControl1_->setCurrentIndex(0);
}

void TMain_Form::BuildCentre() {
    auto* centre = Named(new QWidget(this), "CentralWidget");
    auto* column = new QVBoxLayout(centre);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The panel is 117 pixels high, or as high as its pages need: every control of every page
    // gets its natural size (the pages are filled later in the start-up; see FitPanel1).
    panel1_ = Named(new QWidget(centre), "Panel1");
    // Only a start: FitPanel1 raises the height when the pages' controls need more.
    panel1_->setFixedHeight(kPanel1Height);
    auto* panelBox = new QVBoxLayout(panel1_);
    panelBox->setContentsMargins(0, 0, 0, 0);
    BuildPages();
    panelBox->addWidget(PageControl1_);
    column->addWidget(panel1_);
    // Each page switch refits the panel to the page control's minimum size hint.
    connect(PageControl1_, &QTabWidget::currentChanged, this, &TMain_Form::FitPanel1);

    auto* recordToolBar = Named(new QToolBar(centre), "ToolBar1");
    deleteRecordButton_ = Named(new QToolButton(recordToolBar), "ToolButton1");
    deleteRecordButton_->setText(QStringLiteral("删除记录"));
    deleteRecordButton_->setToolTip(QStringLiteral("删除记录"));
    recordToolBar->addWidget(deleteRecordButton_);
    column->addWidget(recordToolBar);

    recordGrid_ = Named(new QTableView(centre), "DBGridEh_Record");
    recordGrid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    column->addWidget(recordGrid_, 1);
    // Run again in showEvent, so the minimum height follows the header and scroll bar sizes at
    // showing.
    FitRecordGrid();
    auto* hiddenGrid = Named(new QTableView(centre), "DBGrid_Record");
    hiddenGrid->setVisible(false);
    column->addWidget(hiddenGrid);
    consolePanel_ = Named(new QWidget(centre), "MOSTRAL_TePanel");
    consolePanel_->setVisible(false);
    // Stretch 2 against the grid's 1: of spare height beyond both minimums the console gets about
    // two thirds, e.g. about 200 of 300 spare pixels.
    column->addWidget(consolePanel_, 2);
    setCentralWidget(centre);
}

void TMain_Form::BuildTray() {
    CoolTrayIcon1_ = Named(new QSystemTrayIcon(this), "CoolTrayIcon1");
    CoolTrayIcon1_->setIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
    CoolTrayIcon1_->setToolTip(QStringLiteral("录音系统服务端"));
    auto* menu = Named(new QMenu(this), "sys_PopupMenu");
    QAction* n7 = Named(menu->addAction(QStringLiteral("显示主界面")), "N7");
    connect(n7, &QAction::triggered, this, &TMain_Form::RestoreFromTray);
    QAction* n9 = Named(menu->addAction(QStringLiteral("退出")), "N9");
    connect(n9, &QAction::triggered, this, &QWidget::close);
    CoolTrayIcon1_->setContextMenu(menu);
    connect(CoolTrayIcon1_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason r) {
                // Only a double click restores; other activations are left to the context menu.
                if (r == QSystemTrayIcon::DoubleClick) RestoreFromTray();
            });
    // The icon always exists, because the notifier and closeEvent use it, but it is shown only
    // where a tray exists.
    if (trayAvailable_) CoolTrayIcon1_->show();
}

void TMain_Form::LoadControls(const TUiSettings& ui) {
    link_.Edit_RecordIP->setText(ui.Edit_RecordIP);
    link_.Edit_RecordPort->setText(ui.Edit_RecordPort);
    link_.Edit_Username->setText(ui.Edit_Username);
    link_.MaskEdit_Password->setText(ui.MaskEdit_Password);
    link_.RadioGroup_TimeSelect->SetItemIndex(ui.RadioGroup_TimeSelect);
}

void TMain_Form::StoreControls(TUiSettings& ui) const {
    ui.Edit_RecordIP = link_.Edit_RecordIP->text();
    ui.Edit_RecordPort = link_.Edit_RecordPort->text();
    ui.Edit_Username = link_.Edit_Username->text();
    ui.MaskEdit_Password = link_.MaskEdit_Password->text();
    ui.RadioGroup_TimeSelect = link_.RadioGroup_TimeSelect->ItemIndex();
}

platform::INotifier& TMain_Form::Notifier() { return *notifier_; }

void TMain_Form::ShowAtStartup() {
    if (trayAvailable_) {
        // Minimising triggers changeEvent, which hides the window into the tray.
        showMinimized();
    } else {
        showNormal();
    }
}

void TMain_Form::RestoreFromTray() {
    // The minimised flag is cleared first so that showNormal really restores the window instead of
    // keeping it minimised.
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    showNormal();
    raise();
    activateWindow();
}

void TMain_Form::ToggleRecordService() {
    if (toggleRecordService_) {
        toggleRecordService_();
    } else {
        // Without an attached link the button only logs.
        log_.DebugLog(QStringLiteral("ToggleRecordService: no recording link attached"));
    }
}

std::unique_ptr<QFileDialog> TMain_Form::MakeFolderDialog() {
    // folderStart_ may still be empty when SetFolderStart was never called.
    auto dialog = std::make_unique<QFileDialog>(this, QStringLiteral("请选择文件夹"), folderStart_);
    // Qt's own dialog (translated with Qt's texts), folders only, as a list: the detail view's
    // dates and file types would follow the system's locale, not the program's language.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setViewMode(QFileDialog::List);
    return dialog;
}

QString TMain_Form::BrowseForFolder() {
    QString dir;
    if (folderChooser_) {
        dir = folderChooser_();
    } else {
        const std::unique_ptr<QFileDialog> dialog = MakeFolderDialog();
        // A cancelled dialog or an empty selection leaves dir empty.
        if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            dir = dialog->selectedFiles().constFirst();
    }
    // Appends one "/" to a chosen folder, e.g. "C:/rec" becomes "C:/rec/"; an empty result
    // (cancelled) stays empty.
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    return dir;
}

void TMain_Form::SetAccountHooks(std::function<int()> userId, std::function<void()> showAccounts) {
    userId_ = std::move(userId);
    showAccounts_ = std::move(showAccounts);
}

void TMain_Form::OnAccountButton() {
    // The hook logs an operator in when none is; -1: the login was cancelled.
    const int userId = userId_ ? userId_() : 0;
    if (userId < 0) return;
    // The window opens only when the shell allows the ID and a hook to open it was set.
    if (shell_.MayManageAccounts(userId) && showAccounts_) showAccounts_();
}

void TMain_Form::OnShowBusy() {
    if (!slotPoolDump_) return;
    // Without the hook the button does nothing; each dumped line becomes its own line in
    // Memo_Log_.
    for (const QString& line : slotPoolDump_()) Memo_Log_->appendPlainText(line);
}

void TMain_Form::ShowSettings() {
    if (!settingsWindow_) return;
    settingsWindow_->show();
    settingsWindow_->raise();
    settingsWindow_->activateWindow();
}

void TMain_Form::closeEvent(QCloseEvent* event) {
    // When the shell refuses, the event is ignored and the window stays open with nothing saved.
    if (!shell_.CloseQuery()) {
        event->ignore();
        return;
    }
    // The controls are saved into the shell's window values before shell_.Close, so the close has
    // the operator's latest entries.
    StoreControls(shell_.Ui());
    shell_.Close();
    event->accept();
    // The tray icon goes before Closed is emitted, which is the signal that the program ends.
    CoolTrayIcon1_->hide();
    emit Closed();
}

void TMain_Form::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // The base class handles the event first; only a change that leaves the window minimised goes
    // on. The hide that follows is queued with a zero-delay timer, so it runs after this event has
    // returned.
    if (event->type() != QEvent::WindowStateChange || !isMinimized()) return;
    // Runs on every minimise, tray or not.
    if (onMinimised_) onMinimised_();
    // Minimised means "into the tray" only where a tray exists to bring the window back.
    if (trayAvailable_) QTimer::singleShot(0, this, &QWidget::hide);
}

void TMain_Form::FitRecordGrid() {
    // At least kRecordRowsShown rows of the record list stay in view whatever else the window
    // shows (the console takes the rest): the window grows instead.
    const int rows = kRecordRowsShown * recordGrid_->verticalHeader()->defaultSectionSize();
    // Example: with 30-pixel rows the 8 rows need 240 pixels, plus the header's height, the frame
    // on both sides and a horizontal scroll bar's height, so the rows stay whole with a scroll bar
    // shown.
    recordGrid_->setMinimumHeight(recordGrid_->horizontalHeader()->sizeHint().height() + rows +
                                  2 * recordGrid_->frameWidth() +
                                  recordGrid_->horizontalScrollBar()->sizeHint().height());
}

void TMain_Form::FitPanel1() {
    // For example a page control needing 140 pixels gets 140; one needing 90 keeps 117.
    panel1_->setFixedHeight(std::max(kPanel1Height, PageControl1_->minimumSizeHint().height()));
}

void TMain_Form::showEvent(QShowEvent* event) {
    // Both fits run before the base showEvent, so the first showing already has the final heights.
    FitPanel1();
    FitRecordGrid();
    QMainWindow::showEvent(event);
    // shownOnce_ makes the first-show hook run only once, however often the window is shown again.
    if (shownOnce_) return;
    shownOnce_ = true;
    if (onFirstShow_) onFirstShow_();
}

}  // namespace core
