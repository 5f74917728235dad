// The SMS window: fields, budget display and the send button.
#include "console/ui/GsmForm.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "core/HostParam.h"

namespace console {

// Qt::Window makes the form a top-level window even with a parent. Together with setFixedSize
// below, it keeps the dialog at one size.
TGsmForm::TGsmForm(TSmsSession& sms, core::THostParam& settings, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint),
      sms_(sms),
      settings_(settings) {
    setObjectName(QStringLiteral("GSM_Form"));
    setWindowTitle(QStringLiteral("短信通"));
    setFixedSize(409, 308);

    // These widgets start without parents; the layouts below give them their parents when
    // installed.
    auto* page = new QWidget;
    dest_ = new QLineEdit;
    dest_->setObjectName(QStringLiteral("SMSDest_TeSEdit"));
    body_ = new QPlainTextEdit;
    body_->setObjectName(QStringLiteral("SMSBody_TeMemo"));
    body_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    replyNo_ = new QLineEdit;
    replyNo_->setObjectName(QStringLiteral("CallTelNo_TeSEdit"));
    // ClickFocus keeps the reply number out of the Tab order, so it takes focus only when clicked.
    replyNo_->setFocusPolicy(Qt::ClickFocus);
    company_ = new QLineEdit;
    company_->setObjectName(QStringLiteral("Company_TeSEdit"));
    auto* form = new QFormLayout(page);
    form->addRow(QStringLiteral("收件人:"), dest_);
    form->addRow(body_);
    form->addRow(QStringLiteral("回复号码:"), replyNo_);
    form->addRow(QStringLiteral("公司名称:"), company_);
    auto* tabs = new QTabWidget;
    tabs->addTab(page, QStringLiteral("编辑短信"));

    auto* send = new QPushButton(QStringLiteral("发 送"));
    send->setObjectName(QStringLiteral("TeButton1"));
    auto* cancel = new QPushButton(QStringLiteral("取 消"));
    cancel->setObjectName(QStringLiteral("TeButton2"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(send);
    buttons->addWidget(cancel);

    auto* status = new QStatusBar;
    status->setObjectName(QStringLiteral("Main_StatusBar"));
    status->setSizeGripEnabled(false);
    // The unnamed label only reserves 100 pixels on the left; the budget label gets the stretch
    // factor and takes the rest of the bar.
    auto* first = new QLabel;
    first->setMinimumWidth(100);
    budget_ = new QLabel;
    budget_->setObjectName(QStringLiteral("SmsBudget_Label"));
    budget_->setMinimumWidth(50);
    status->addWidget(first);
    status->addWidget(budget_, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addLayout(buttons);
    layout->addWidget(status);

    // The tooltip mirrors the recipient so a long list of numbers can be read in full.
    connect(dest_, &QLineEdit::textChanged, this,
            [this](const QString& text) { dest_->setToolTip(text); });
    // Each field that feeds the budget recomputes it on change; the recipient does not.
    connect(body_, &QPlainTextEdit::textChanged, this, &TGsmForm::UpdateBudget);
    connect(replyNo_, &QLineEdit::textChanged, this, &TGsmForm::UpdateBudget);
    connect(company_, &QLineEdit::textChanged, this, &TGsmForm::UpdateBudget);
    connect(send, &QPushButton::clicked, this, &TGsmForm::Send);
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    // The session pulls the fields through this callback when it needs them; the destructor
    // empties it so the session never calls into a destroyed window.
    sms_.SetFieldsSource([this] { return Fields(); });
}

TGsmForm::~TGsmForm() { sms_.SetFieldsSource({}); }

TSmsFields TGsmForm::Fields() const {
    return {dest_->text(), body_->toPlainText(), replyNo_->text(), company_->text()};
}

// Only the recipient is replaced; text, reply number and company keep what they held.
void TGsmForm::ShowFor(const QString& mobile) {
    dest_->setText(mobile);
    show();
    raise();
    activateWindow();
}

// The reply number and company are loaded from the settings on every showing; closeEvent writes
// them back, so edits carry over between showings.
void TGsmForm::showEvent(QShowEvent* event) {
    replyNo_->setText(settings_.SMSReturnNos);
    company_->setText(settings_.SMSCompany);
    QWidget::showEvent(event);
}

// Saving happens on every close, including the close that follows a started send.
void TGsmForm::closeEvent(QCloseEvent* event) {
    settings_.SMSReturnNos = replyNo_->text();
    settings_.SMSCompany = company_->text();
    QWidget::closeEvent(event);
}

// The session builds the budget text from a fresh snapshot of the fields.
void TGsmForm::UpdateBudget() { budget_->setText(sms_.UpdateBudget(Fields())); }

// The window closes only when the request started. Any other result leaves it open with the fields
// untouched, so the operator can retry.
void TGsmForm::Send() {
    if (sms_.Request(Fields()) == TSmsSession::RequestResult::Started) close();
}

}  // namespace console
