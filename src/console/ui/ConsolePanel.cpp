// The operator console's windows and logic wired together.
#include "console/ui/ConsolePanel.h"

#include <QHBoxLayout>

#include "console/ui/CallButtons.h"
#include "console/ui/GsmForm.h"
#include "console/ui/LoginForm.h"
#include "console/ui/StatusPage.h"
#include "console/ui/UserInfoForm.h"

namespace console {

TConsolePanel::TConsolePanel(THostParam& host, TStateColors& colors, IConRecordSink& records,
                             IPrompter& prompter, INotifier& notifier, const IClock& clock,
                             ILogSink& log, TConsolePanelOptions options, QWidget* parent)
    : QWidget(parent), host_(host) {
    setObjectName(QStringLiteral("Console_Content"));  // inside the main window's MOSTRAL_TePanel
    page_ = new TStatusPage(colors, notifier, log, options.LayoutFile, options.ErrorGlyphFile, this);
    console_ = std::make_unique<TConsole>(host, *this, *page_, records, prompter, notifier, clock, log);
    TConsole& c = *console_;
    page_->Attach(c.portManager, c.calls, c.state);
    page_->RouteWheelFrom(this);
    sms_ = std::make_unique<TSmsSession>(c.link, c.state, notifier, prompter);
    buttons_ = new TCallButtons(c.calls, c.state, *page_, options.DialText, this);

    TLoginActions actions;
    actions.Disconnect = [&c] { c.link.Disconnect(); };
    actions.Connect = [this, save = options.SaveSettings] {
        if (save) save();
        console_->link.Connect(host_.HostIP, host_.HostPort);
    };
    actions.SendLogin = [&c](const QString& telNo, const QString& password) {
        c.link.SendLogin(telNo, password);
    };
    actions.HostChanged = [this](const QString& hostIp) {
        consoleHostIP_ = hostIp;
        page_->SetHostIP(hostIp);
    };
    actions.ReloadCallLog = [this] { ReloadCallLog(); };
    actions.Quit = options.Quit;
    login_ = new TLoginForm(host, std::move(actions), prompter, notifier, options.Title, this);
    gsm_ = new TGsmForm(*sms_, host, this);
    userInfo_ = new TUserInfoForm(this);
    connect(page_, &TStatusPage::HostButtonClicked, this,
            [this] { login_->ShowNetworkPage(consoleHostIP_); });

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page_, 1);
    layout->addWidget(buttons_);
}

// The windows go before the console logic whose parts they hold references to.
TConsolePanel::~TConsolePanel() {
    delete gsm_;
    delete login_;
    delete buttons_;
    sms_.reset();
    console_.reset();
}

void TConsolePanel::LoadPanelsAndRefresh() { page_->LoadPanelsAndRefresh(); }
void TConsolePanel::ApplyConsoleRights(uint16_t rights) { page_->ApplyConsoleRights(rights); }
std::optional<QString> TConsolePanel::TrunkPanelName(int port) const { return page_->TrunkPanelName(port); }
void TConsolePanel::OnUserInfo(const QByteArray& msg) { userInfo_->ShowMessage(msg); }
void TConsolePanel::OnSmsStatus(const QByteArray& msg) { sms_->OnStatus(msg); }
void TConsolePanel::SetLoginCaption(const QString& text) { login_->setWindowTitle(text); }
void TConsolePanel::SetLoginInfo(const QString& text) { login_->SetInfo(text); }
void TConsolePanel::CloseLoginWindow() { login_->close(); }
void TConsolePanel::RunLogin() { login_->Login(); }

}  // namespace console
