// The operator console's windows and logic wired together.
#include "console/ui/ConsolePanel.h"

#include <QHBoxLayout>
#include <QTabWidget>
#include <QVBoxLayout>

#include "console/ui/CallButtons.h"
#include "console/ui/CallLogPage.h"
#include "console/ui/ContactBookPages.h"
#include "console/ui/ContactPage.h"
#include "console/ui/ContactResultPage.h"
#include "console/ui/DialBox.h"
#include "console/ui/GsmForm.h"
#include "console/ui/LoginForm.h"
#include "console/ui/StatusPage.h"
#include "console/ui/UserInfoForm.h"

namespace console {

// Assembles the console panel in order. The status page comes first, then the TConsole logic,
// which takes this panel as its view together with the page. Then come the SMS session, dial box
// and call buttons built over the console's parts, and finally the login, GSM and user-information
// windows. The status page with the buttons becomes the first tab; the dial box sits on the left
// panel, where AttachContactBook later adds the quick search and the contact-book tabs. Most
// IConsoleView hooks forward to one window or to an options function, and do nothing when that
// function or the contact book is absent.
TConsolePanel::TConsolePanel(core::THostParam& host, core::TStateColors& colors,
                             IConRecordSink& records, platform::IPrompter& prompter,
                             platform::INotifier& notifier, const platform::IClock& clock,
                             platform::ILogSink& log, TConsolePanelOptions options, QWidget* parent)
    : QWidget(parent), host_(host), prompter_(prompter), options_(options) {
    setObjectName(QStringLiteral("Console_Content"));  // inside the main window's MOSTRAL_TePanel
    page_ =
        new TStatusPage(colors, notifier, log, options.LayoutFile, options.ErrorGlyphFile, this);
    // console_ needs the finished page_, and Attach needs the console's portManager and calls. So
    // the order page, console, Attach cannot change.
    console_ =
        std::make_unique<TConsole>(host, *this, *page_, records, prompter, notifier, clock, log);
    TConsole& c = *console_;
    page_->Attach(c.portManager, c.calls);
    page_->RouteWheelFrom(this);
    sms_ = std::make_unique<TSmsSession>(c.link, c.state, notifier, prompter);
    dial_ = new TDialBox(
        host, [&c](const QString& number) { c.calls.NetPhoneDial(number); }, this);
    buttons_ = new TCallButtons(
        c.calls, c.state, [this] { return dial_->Text(); }, this);

    TLoginActions actions;
    actions.Disconnect = [&c] { c.link.Disconnect(); };
    // HostIP and HostPort are read from host_ when the action runs, after the save, not when the
    // lambda is built.
    actions.Connect = [this, save = options.SaveSettings] {
        if (save) save();
        console_->link.Connect(host_.HostIP, host_.HostPort);
    };
    actions.SendLogin = [&c](const QString& telNo, const QString& password) {
        // Without a connection the connect step has already said so ("主机连接失败！"); a login
        // message would only add a failed write.
        if (c.link.IsConnected()) c.link.SendLogin(telNo, password);
    };
    actions.HostChanged = [this](const QString& hostIp) {
        // The typed address is kept so that the status page's host button reopens the network page
        // with it.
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

    // statusTab is created without a parent; addTab below hands it to pages_.
    auto* statusTab = new QWidget;
    auto* statusLayout = new QHBoxLayout(statusTab);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->addWidget(page_, 1);
    statusLayout->addWidget(buttons_);
    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("UserMain_TePageControl"));
    pages_->addTab(statusTab, QStringLiteral("分机状态"));
    left_ = new QWidget(this);
    left_->setObjectName(QStringLiteral("TePanel5"));
    auto* leftLayout = new QVBoxLayout(left_);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(dial_);
    leftLayout->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(left_);
    layout->addWidget(pages_, 1);
}

void TConsolePanel::AttachContactBook(TContactBookPages& book) {
    book_ = &book;
    // Inserting at index 0 puts the contact page before the status tab; the other pages follow it.
    pages_->insertTab(0, book.ContactPage(), QStringLiteral("基本信息"));
    pages_->addTab(book.CallLogPage(), QStringLiteral("通话记录"));
    // Not offered as tabs: they come to the front for an incoming call and for a search.
    pages_->setTabVisible(pages_->addTab(book.CallerPage(), QStringLiteral("通话用户信息")), false);
    pages_->setTabVisible(pages_->addTab(book.ResultPage(), QStringLiteral("查询结果")), false);
    // Index 1 places the quick search right after the dial box and before the stretch.
    static_cast<QVBoxLayout*>(left_->layout())->insertWidget(1, book.QuickSearch());
    connect(&book, &TContactBookPages::ResultsShown, this,
            [this] { ShowPage(book_->ResultPage()); });
    connect(&book, &TContactBookPages::ContactOpened, this,
            [this] { ShowPage(book_->ContactPage()); });
    connect(&book, &TContactBookPages::DialRequested, this,
            [this](const QString& number) { console_->calls.NetPhoneDial(number); });
    connect(&book, &TContactBookPages::SmsRequested, gsm_, &TGsmForm::ShowFor);
}

void TConsolePanel::ShowPage(QWidget* page) {
    const int index = pages_->indexOf(page);
    // A page that is not in the page control yields -1 and is ignored.
    if (index < 0) return;
    pages_->setTabVisible(index, true);
    pages_->setCurrentIndex(index);
}

void TConsolePanel::ConnectLink() { console_->link.Connect(host_.HostIP, host_.HostPort); }

void TConsolePanel::ReLogin() {
    // Quit-without-asking is cleared before the mode 1 login window opens.
    if (options_.SetQuitWithoutAsking) options_.SetQuitWithoutAsking(0);
    login_->ShowUserPage(1);
}

void TConsolePanel::LoginButton() {
    // The login message goes out only with a connected link and a non-empty number. A failed send
    // shows kTooLongText; in every other case the login window opens.
    if (console_->link.IsConnected() && !login_->TelNo().isEmpty()) {
        if (!console_->link.SendLogin(login_->TelNo(), login_->Password()))
            prompter_.Inform(options_.Title, kTooLongText);
        return;
    }
    ReLogin();
}

void TConsolePanel::LogOff() {
    // The flag is set before logging off and showing the mode 0 login window.
    if (options_.SetQuitWithoutAsking) options_.SetQuitWithoutAsking(1);
    console_->link.LogOff();
    login_->ShowUserPage(0);
}

// The windows go before the console logic whose parts they hold references to.
TConsolePanel::~TConsolePanel() {
    // Deleting a child widget detaches it from this panel, so QWidget's own destructor does not
    // delete it again. sms_ goes before console_ because it was built over the console's link and
    // state.
    delete gsm_;
    delete login_;
    delete buttons_;
    sms_.reset();
    console_.reset();
}

void TConsolePanel::LoadPanelsAndRefresh() { page_->LoadPanelsAndRefresh(); }
void TConsolePanel::ApplyConsoleRights(uint16_t rights) { page_->ApplyConsoleRights(rights); }
std::optional<QString> TConsolePanel::TrunkPanelName(int port) const {
    return page_->TrunkPanelName(port);
}
void TConsolePanel::OnUserInfo(const QByteArray& msg) { userInfo_->ShowMessage(msg); }
void TConsolePanel::OnSmsStatus(const QByteArray& msg) { sms_->OnStatus(msg); }
void TConsolePanel::SetLoginCaption(const QString& text) { login_->setWindowTitle(text); }
void TConsolePanel::SetLoginInfo(const QString& text) { login_->SetInfo(text); }
void TConsolePanel::CloseLoginWindow() { login_->close(); }
void TConsolePanel::RunLogin() { login_->Login(); }

void TConsolePanel::ShowPhoneStatus(const QString& text, int flag) {
    if (options_.ShowStatus) options_.ShowStatus(text, flag);
}

void TConsolePanel::SetMainCaptionSuffix(const QString& suffix) {
    // The caption is always the options' title followed by the suffix.
    if (options_.SetMainCaption) options_.SetMainCaption(options_.Title + suffix);
}

void TConsolePanel::ShowMainWindow() {
    if (options_.ShowMainWindow) options_.ShowMainWindow();
}

void TConsolePanel::ReloadCallLog() {
    // Without an attached contact book the call log is left alone. The caller name and company
    // below likewise come back empty.
    if (book_) book_->CallLogPage()->Reload();
}

void TConsolePanel::LocateMaininfo(const QString& field, const QString& value) {
    if (book_) book_->LocateMaininfo(field, value);
}

QString TConsolePanel::CallerName() const { return book_ ? book_->CallerName() : QString(); }
QString TConsolePanel::CallerCompany() const { return book_ ? book_->CallerCompany() : QString(); }

void TConsolePanel::ShowCallerPage() {
    if (book_) ShowPage(book_->CallerPage());
}

}  // namespace console
