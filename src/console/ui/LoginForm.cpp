// The phone-user login window: its three pages, the login steps and the progress.
#include "console/ui/LoginForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <exception>

#include "console/ConsoleLink.h"
#include "core/HostParam.h"

namespace console {

namespace {
const QString kLoginTitle = QStringLiteral("登录信息");
constexpr int kTitleBarExtra = 160;  // the title bar's icon and its three buttons

template <typename W>
W* Named(W* w, const char* name) {
    w->setObjectName(QLatin1String(name));
    return w;
}
}  // namespace

// The three tabs are added in a fixed order (0 user login, 1 network settings, 2 status display),
// and ShowNetworkPage, ShowUserPage and Login switch pages by these indices, so reordering the
// addTab calls changes which page each of them shows.
TLoginForm::TLoginForm(core::THostParam& settings, TLoginActions actions,
                       platform::IPrompter& prompter, platform::INotifier& notifier,
                       const QString& title, QWidget* parent)
    : QWidget(parent, Qt::Window),
      settings_(settings),
      actions_(std::move(actions)),
      prompter_(prompter),
      notifier_(notifier) {
    setObjectName(QStringLiteral("Login_Form"));
    setWindowTitle(title);

    telNo_ = Named(new QComboBox, "TelNo_TeComboBox");
    telNo_->setEditable(true);
    password_ = Named(new QLineEdit, "Pwd_TeMaskEdit");
    password_->setEchoMode(QLineEdit::Password);
    password2_ = Named(new QLineEdit, "Pwd_TeMaskEdit1");
    password2_->setEchoMode(QLineEdit::Password);
    password2_->hide();
    remember_ = Named(new QCheckBox(QStringLiteral("记住密码")), "recPwd_TeCheckBox");
    auto* userPage = Named(new QWidget, "Login_TeTabSheet");
    auto* userForm = new QFormLayout(userPage);
    userForm->addRow(QStringLiteral("电话号码"), telNo_);
    userForm->addRow(QStringLiteral("密    码"), password_);
    userForm->addRow(QString(), remember_);
    userForm->addRow(password2_);

    host_ = Named(new QLineEdit, "HostIP_TeMaskEdit");
    port_ = Named(new QLineEdit, "HostPort_TeMaskEdit");
    // The port field cannot be edited: its text comes only from the settings through ResetNetwork,
    // and ConnectStep writes it back as it stands.
    port_->setEnabled(false);
    auto* reset = Named(new QPushButton(QStringLiteral("重置")), "TeButton1");
    auto* netPage = Named(new QWidget, "TeTabSheet2");
    auto* netForm = new QFormLayout(netPage);
    netForm->addRow(QStringLiteral("主机IP地址:"), host_);
    netForm->addRow(QStringLiteral("主机端口:"), port_);
    netForm->addRow(QString(), reset);

    info_ = Named(new QLabel(QStringLiteral("尚未登录!")), "Logininfo_TeLabel");
    bar_ = Named(new QProgressBar, "Login_TeProgressBar");
    bar_->setRange(0, 100);
    bar_->setValue(0);
    auto* infoPage = Named(new QWidget, "info_TeTabSheet");
    auto* infoLayout = new QVBoxLayout(infoPage);
    infoLayout->addWidget(info_);
    infoLayout->addWidget(bar_);

    pages_ = Named(new QTabWidget, "Login_TePageControl");
    pages_->addTab(userPage, QStringLiteral("用户登录"));
    pages_->addTab(netPage, QStringLiteral("网络设置"));
    pages_->addTab(infoPage, QStringLiteral("状态显示"));

    auto* login = Named(new QPushButton(QStringLiteral("登 录")), "Login_TeButton");
    exit_ = Named(new QPushButton(QStringLiteral("退 出")), "TeButton2");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(login);
    buttons->addWidget(exit_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages_);
    layout->addLayout(buttons);
    // The caption is the main window's title: wide enough to show it whole beside the title
    // bar's icon and buttons.
    setMinimumWidth(fontMetrics().horizontalAdvance(title) + kTitleBarExtra);

    // Each tick adds 10 to a bar that starts at 0, so ten ticks (about ten seconds at this
    // interval) pass before ProgressTick gives up; SetProgressTickMs changes the interval.
    progress_.setInterval(1000);
    connect(&progress_, &QTimer::timeout, this, &TLoginForm::ProgressTick);
    connect(login, &QPushButton::clicked, this, &TLoginForm::Login);
    connect(exit_, &QPushButton::clicked, this, &TLoginForm::Exit);
    connect(reset, &QPushButton::clicked, this, &TLoginForm::ResetNetwork);
    // Return or Enter in the phone number box or either password field runs Login through
    // eventFilter.
    for (QWidget* w : {static_cast<QWidget*>(telNo_), static_cast<QWidget*>(password_),
                       static_cast<QWidget*>(password2_)})
        w->installEventFilter(this);
}

// Returning true consumes the key, so the focused field never receives this Return or Enter press;
// all other events go to the base filter.
bool TLoginForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            Login();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Each showing discards unsaved host and port edits and refills the number, password and remember
// box from the settings. The password is empty there unless it was remembered, because Login
// stores it only when checked and ConnectStep clears it when unchecked.
void TLoginForm::showEvent(QShowEvent* event) {
    ResetNetwork();
    telNo_->setCurrentText(settings_.TelNo);
    password_->setText(settings_.TelPassword);
    remember_->setChecked(settings_.RecPwdFlag);
    UpdateExitCaption();
    QWidget::showEvent(event);
}

void TLoginForm::SetLoginMode(int mode) {
    loginMode_ = mode;
    UpdateExitCaption();
}

// Any mode other than 0 or 1 leaves the exit button's caption as it was.
void TLoginForm::UpdateExitCaption() {
    if (loginMode_ == 0)
        exit_->setText(QStringLiteral("退出"));
    else if (loginMode_ == 1)
        exit_->setText(QStringLiteral("取消"));
}

void TLoginForm::ShowNetworkPage(const QString& host) {
    pages_->setCurrentIndex(1);
    setWindowModality(Qt::NonModal);
    SetLoginMode(1);
    show();
    raise();
    // The host is set after show(), because the showEvent that show() triggers would otherwise
    // overwrite it with the saved address.
    host_->setText(host);
}

void TLoginForm::ShowUserPage(int mode) {
    pages_->setCurrentIndex(0);
    password_->clear();
    SetLoginMode(mode);
    setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
}

QString TLoginForm::TelNo() const { return telNo_->currentText(); }
QString TLoginForm::Password() const { return password_->text(); }

void TLoginForm::ResetNetwork() {
    host_->setText(settings_.HostIP);
    port_->setText(settings_.HostPort);
}

void TLoginForm::SetInfo(const QString& text) { info_->setText(text); }

// The host, number and remember flag reach the settings before the number is checked, so an
// attempt rejected for an empty number still stores them and still reports the host through
// HostChanged.
void TLoginForm::Login() {
    const QString host = host_->text();
    if (actions_.HostChanged) actions_.HostChanged(host);
    settings_.HostIP = host;
    settings_.TelNo = telNo_->currentText();
    settings_.RecPwdFlag = remember_->isChecked();
    if (remember_->isChecked()) settings_.TelPassword = password_->text();
    if (telNo_->currentText().isEmpty()) {
        prompter_.Inform(windowTitle(), QStringLiteral("电话号码不能为空!"));
        return;
    }
    // The empty-number check runs first, so this length check only sees a non-empty number.
    if (!LoginTextsFit(telNo_->currentText(), password_->text())) {
        // The login message cannot carry them: say so instead of waiting for a reply that
        // cannot come.
        prompter_.Inform(windowTitle(), kTooLongText);
        pages_->setCurrentIndex(0);
        return;
    }
    // The actions run in the order TLoginActions sets out: drop the link, copy the fields and
    // connect, then send the login. An exception from any of them closes the window and puts the
    // failure text on the status label.
    try {
        progress_.start();
        const QString text = QStringLiteral("正在登录主机,请稍候...!");
        info_->setText(text);
        notifier_.Balloon(kLoginTitle, text, platform::BoxIcon::Information);
        pages_->setCurrentIndex(2);
        if (actions_.Disconnect) actions_.Disconnect();
        ConnectStep();
        if (actions_.SendLogin) actions_.SendLogin(telNo_->currentText(), password_->text());
    } catch (const std::exception&) {
        close();
        const QString text = QStringLiteral("登录失败,请检查网络!");
        info_->setText(text);
        pages_->setCurrentIndex(0);
        notifier_.Balloon(kLoginTitle, text, platform::BoxIcon::Error);
    }
    // Both paths end here, so the timer is stopped and the bar is back at 0 before Login returns.
    progress_.stop();
    bar_->setValue(0);
}

void TLoginForm::ConnectStep() {
    settings_.HostIP = host_->text();
    settings_.HostPort = port_->text();
    settings_.TelNo = telNo_->currentText();
    settings_.RecPwdFlag = remember_->isChecked();
    // When the password is not remembered, the stored one is cleared, so the save made by the
    // Connect action never holds it.
    settings_.TelPassword = remember_->isChecked() ? password_->text() : QString();
    if (actions_.Connect) actions_.Connect();
}

void TLoginForm::ProgressTick() {
    // The value is capped at 100. For example, 90 becomes 100 on the next tick, which stops the
    // timer, closes the window, shows the error balloon and reloads the call log.
    bar_->setValue(std::min(100, bar_->value() + 10));
    if (bar_->value() != 100) return;
    progress_.stop();
    close();
    notifier_.Balloon(kLoginTitle, QStringLiteral("无法登录主机,请检查网络连接!"),
                      platform::BoxIcon::Error);
    if (actions_.ReloadCallLog) actions_.ReloadCallLog();
}

// The window always closes; only in mode 0 does Quit end the program, while mode 1 (re-login) just
// dismisses the window.
void TLoginForm::Exit() {
    close();
    if (loginMode_ == 0 && actions_.Quit) actions_.Quit();
}

}  // namespace console
