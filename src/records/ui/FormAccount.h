// The account window "用户帐户管理": lists the operator accounts and adds, edits and deletes them.
// Passwords are never shown: the password edit sets a new one.
#pragma once

#include <QWidget>
#include <vector>

#include "records/AccountStore.h"

class QLineEdit;
class QStatusBar;
class QTableWidget;
class QToolButton;

namespace platform {
class ILogSink;
class IPrompter;
}  // namespace platform

namespace records {

// Created hidden at start-up; its list is read at the first showing and kept afterwards.
//
// The shown account is edited in the two edits; a change counts as unsaved until "保存", a move
// to another account or closing the window writes it back. The password edit is always empty when
// an account is shown: a text typed there becomes the account's new password (stored as a hash),
// an empty one keeps the stored password. The grid's "密码" column only shows whether an account
// has a password.
//
// Main thread only. The store, prompter and log must outlive the window.
class TForm_Account final : public QWidget {
    Q_OBJECT
  public:
    TForm_Account(TAccountStore& store, platform::IPrompter& prompter, platform::ILogSink& log,
                  QWidget* parent = nullptr);

    // "新增": saves an unsaved change, then appends an account with an empty user name (written at
    // once) and shows it for its name and password.
    void ToolButton1Click();
    // "删除": the built-in account (ID 1) is refused with "该用户不能被删除!"; an unsaved change is
    // discarded and nothing is deleted; otherwise "确定删除本帐户吗?" and Yes deletes.
    void ToolButton2Click();
    // "保存": writes the shown account back (changed or not).
    void ToolButton3Click();

    // The accounts as listed, and the shown one (-1 when the list is empty).
    const std::vector<TAccountRow>& Rows() const { return rows_; }
    int CurrentRow() const { return current_; }
    // Whether the shown account has an unsaved change.
    bool Editing() const { return dirty_; }

    QTableWidget* DBGrid_Users() const { return grid_; }
    QLineEdit* DBEdit_Username() const { return userName_; }
    QLineEdit* DBEdit_Password() const { return password_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    // Reads the list again and shows the account with ID `showId` (the first one when absent).
    void Reload(int showId);
    void ShowRow(int row);
    void OnCurrentRowChanged(int row);
    // Writes the shown account back; false when that failed (logged; the change stays unsaved).
    bool Post();
    void FillGridRow(int row);

    TAccountStore& store_;
    platform::IPrompter& prompter_;
    platform::ILogSink& log_;
    std::vector<TAccountRow> rows_;
    int current_ = -1;
    bool dirty_ = false;
    bool loaded_ = false;
    bool filling_ = false;  // the grid is being filled: its row changes are not the operator's

    QTableWidget* grid_ = nullptr;
    QLineEdit* userName_ = nullptr;
    QLineEdit* password_ = nullptr;
    QStatusBar* status_ = nullptr;
};

}  // namespace records
