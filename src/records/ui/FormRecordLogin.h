// The operator login dialog "录音系统登录": checks a user name and password against the accounts
// and remembers whether an operator is logged in and as which account.
#pragma once

#include <QDialog>

#include "core/DbConnection.h"
#include "core/UsersTable.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace platform {
class ILogSink;
class IPrompter;
}  // namespace platform

namespace records {

// Created hidden at start-up. Main thread only. The accounts, prompter and log must outlive it.
class TForm_RecordLogin final : public QDialog {
    Q_OBJECT
  public:
    TForm_RecordLogin(core::TUsersTable& users, platform::IPrompter& prompter,
                      platform::ILogSink& log, QWidget* parent = nullptr);

    // The user check: whether the pair is an account (user name without regard to case, the
    // password exactly, against its stored hash), with the account's ID (0 when none). A
    // database error is returned as the error, never as an account.
    core::DbResult<core::TUserCheck> ValidateUser(const QString& userName, const QString& password);

    // 1 while an operator is logged in (0 at creation).
    quint8 LoginOK() const { return loginOK_; }
    // ID of the account found by the last login attempt; 0 when it found none (0 at creation).
    int UserID() const { return userID_; }
    // The main window is minimised: the login is dropped (UserID stays).
    void ClearLoginOK() { loginOK_ = 0; }

    // "登录": checks the combo box's text and the password. An account: LoginOK := 1 and the
    // dialog closes. None: the error box "用户不存在或密码错误!" and the dialog stays open. A
    // database error is logged and the dialog stays open.
    void Button_LoginClick();

    QComboBox* ComboBox_UserName() const { return userName_; }
    QLineEdit* MaskEdit_Password() const { return password_; }
    QPushButton* Button_Login() const { return login_; }
    QPushButton* Button2() const { return cancel_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    core::TUsersTable& users_;
    platform::IPrompter& prompter_;
    platform::ILogSink& log_;
    quint8 loginOK_ = 0;
    int userID_ = 0;
    QComboBox* userName_ = nullptr;
    QLineEdit* password_ = nullptr;
    QPushButton* login_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace records
