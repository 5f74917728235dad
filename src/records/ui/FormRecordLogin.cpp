// The operator login dialog: user name, password, and the check against the hashed accounts.
#include "records/ui/FormRecordLogin.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "core/MainShell.h"
#include "platform/LogSink.h"
#include "platform/Prompter.h"
#include "records/ui/WidgetNames.h"

namespace records {

TForm_RecordLogin::TForm_RecordLogin(core::TUsersTable& users, platform::IPrompter& prompter,
                                     platform::ILogSink& log, QWidget* parent)
    : QDialog(parent), users_(users), prompter_(prompter), log_(log) {
    setObjectName(QStringLiteral("Form_RecordLogin"));
    setWindowTitle(QStringLiteral("录音系统登录"));

    auto* pages = new QTabWidget(this);
    auto* page = new QWidget(pages);
    pages->addTab(page, QStringLiteral("用户登录"));
    auto* grid = new QGridLayout(page);
    userName_ = Named(new QComboBox(page), "ComboBox_UserName");
    // Editable so that any name can be typed; NoInsert keeps a typed name out of the drop-down
    // list when Enter is pressed in it.
    userName_->setEditable(true);
    userName_->setInsertPolicy(QComboBox::NoInsert);
    password_ = Named(new QLineEdit(page), "MaskEdit_Password");
    password_->setEchoMode(QLineEdit::Password);
    grid->addWidget(new QLabel(QStringLiteral("用户名称:"), page), 0, 0);
    grid->addWidget(userName_, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("密 码:"), page), 1, 0);
    grid->addWidget(password_, 1, 1);

    login_ = Named(new QPushButton(QStringLiteral("登录"), this), "Button_Login");
    cancel_ = Named(new QPushButton(QStringLiteral("取消"), this), "Button2");
    // Enter is handled by the two edits themselves, so that it never clicks twice.
    for (QPushButton* b : {login_, cancel_}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(login_);
    buttons->addWidget(cancel_);
    auto* column = new QVBoxLayout(this);
    column->addWidget(pages);
    column->addLayout(buttons);
    // A fixed size, the one the controls need (at least 299 x 165).
    setMinimumSize(299, 165);
    // SetFixedSize pins the dialog to its layout's size hint, so the operator cannot resize it.
    column->setSizeConstraint(QLayout::SetFixedSize);

    connect(login_, &QPushButton::clicked, this, &TForm_RecordLogin::Button_LoginClick);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    // The combo box has a line edit only because it was made editable above, so this connection
    // must stay after setEditable(true).
    connect(userName_->lineEdit(), &QLineEdit::returnPressed, this,
            &TForm_RecordLogin::Button_LoginClick);
    connect(password_, &QLineEdit::returnPressed, this, &TForm_RecordLogin::Button_LoginClick);
}

core::DbResult<core::TUserCheck> TForm_RecordLogin::ValidateUser(const QString& userName,
                                                                 const QString& password) {
    return users_.ValidateUser(userName, password);
}

void TForm_RecordLogin::Button_LoginClick() {
    const core::DbResult<core::TUserCheck> check =
        ValidateUser(userName_->currentText(), password_->text());
    // Taken before the outcome is checked, so every attempt replaces the ID of the previous one,
    // including an attempt that fails or hits a database error.
    userID_ = check.Value.ID;
    if (!check.Ok()) {
        // A database error also drops a login that was still in effect.
        loginOK_ = 0;
        log_.DebugLog(QStringLiteral("Operator login: %1").arg(check.Error));
        return;
    }
    if (check.Value.Valid) {
        if (check.Value.NeedsHash) {
            // A clear-text password of an older installation: from now on only its hash is kept.
            const core::DbStatus m = users_.MigratePassword(check.Value.ID, password_->text());
            // A failed migration is only logged: the login still succeeds.
            if (!m.Ok())
                log_.DebugLog(
                    QStringLiteral("Operator login: password of account %1 not hashed: %2")
                        .arg(check.Value.ID)
                        .arg(m.Error));
        }
        loginOK_ = 1;
        // LoginOK is set before accept() hides the dialog with the Accepted result, so whatever
        // reacts to the closing already reads 1.
        accept();
        return;
    }
    // The password is not cleared here; only the next showing of the dialog clears it.
    prompter_.Error(QString::fromUtf8(core::kAppTitle), QStringLiteral("用户不存在或密码错误!"));
    loginOK_ = 0;
}

void TForm_RecordLogin::showEvent(QShowEvent* event) {
    // Every showing starts logged out with an empty password; the user name stays as last typed,
    // and the focus goes to the login button rather than to an edit.
    loginOK_ = 0;
    password_->clear();
    login_->setFocus();
    QDialog::showEvent(event);
}

}  // namespace records
