// Operator accounts: the login check on hashed passwords, the login dialog and the account window
// (offscreen), on a temporary main database made by the database module.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QTableWidget>
#include <QVariant>

#include "core/SysDM.h"
#include "platform/LogSink.h"
#include "platform/ScriptedPrompter.h"
#include "records/AccountStore.h"
#include "records/ui/FormAccount.h"
#include "records/ui/FormRecordLogin.h"
#include "support/DbFixtures.h"

using namespace core;
using namespace platform;
using namespace records;

namespace {

// Types `text` into `w` as the operator would (key presses, so the edit sees a user edit).
void KeyClicks(QWidget* w, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
    }
}

void KeyClick(QWidget* w, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

class AccountTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(db_.Open());  // the built-in account: admin, qelup
        store_ = std::make_unique<TAccountStore>(db_.Dm().MainConnection(),
                                                 TPasswordHashCost::Minimum());
    }

    int AddAccount(const QString& name, const QString& password) {
        const DbResult<int> id = store_->Add();
        EXPECT_TRUE(id.Ok());
        EXPECT_TRUE(store_->Save(id.Value, name, password).Ok());
        return id.Value;
    }

    QString StoredPassword(int id) {
        QSqlQuery q(db_.Dm().MainConnection().Db());
        q.prepare("select Password from Users_Table where ID=?");
        q.addBindValue(id);
        return q.exec() && q.next() ? q.value(0).toString() : QStringLiteral("<no row>");
    }

    NullLogSink log_;
    ScriptedPrompter prompter_;
    testsupport::TestDatabase db_{log_};
    std::unique_ptr<TAccountStore> store_;
};

TEST_F(AccountTest, UserCheckMatchesNameWithoutCaseAndPasswordExactly) {
    const int op = AddAccount("Operator", "Secret1");
    struct Case {
        const char* user;
        const char* password;
        bool valid;
        int id;
    };
    const std::vector<Case> cases = {
        {"admin", "qelup", true, 1},       {"ADMIN", "qelup", true, 1},
        {"admin", "QELUP", false, 0},  // passwords are compared exactly
        {"admin", "wrong", false, 0},      {"nobody", "qelup", false, 0},
        {"operator", "Secret1", true, op}, {"x\" or \"1\"=\"1", "\" or \"1\"=\"1", false, 0},
        {"admin' --", "", false, 0},       {"", "", false, 0},
    };
    TForm_RecordLogin login(db_.Dm().Users(), prompter_, log_);
    for (const Case& c : cases) {
        const DbResult<TUserCheck> r = login.ValidateUser(c.user, c.password);
        ASSERT_TRUE(r.Ok()) << c.user;
        EXPECT_EQ(r.Value.Valid, c.valid) << c.user << " / " << c.password;
        EXPECT_EQ(r.Value.ID, c.id) << c.user << " / " << c.password;
    }
}

TEST_F(AccountTest, PasswordsAreStoredOnlyAsHashesAndAnEmptyNewPasswordKeepsTheOld) {
    const int id = AddAccount("op", "first");
    EXPECT_TRUE(StoredPassword(id).startsWith("$argon2id$"));
    EXPECT_FALSE(StoredPassword(id).contains("first"));
    EXPECT_FALSE(StoredPassword(1).contains("qelup"));

    ASSERT_TRUE(store_->Save(id, "op2", "").Ok());
    EXPECT_TRUE(db_.Dm().Users().ValidateUser("op2", "first").Value.Valid);
    ASSERT_TRUE(store_->Save(id, "op2", "second").Ok());
    EXPECT_FALSE(db_.Dm().Users().ValidateUser("op2", "first").Value.Valid);
    EXPECT_TRUE(db_.Dm().Users().ValidateUser("op2", "second").Value.Valid);

    // Two accounts with the same name and password: the lower ID wins.
    const int twin = AddAccount("OP2", "second");
    EXPECT_GT(twin, id);
    EXPECT_EQ(db_.Dm().Users().ValidateUser("op2", "second").Value.ID, id);

    // A new account cannot log in before it has a password.
    const int blank = store_->Add().Value;
    EXPECT_FALSE(db_.Dm().Users().ValidateUser("", "").Value.Valid);
    EXPECT_FALSE(store_->List().Value.back().HasPassword);
    EXPECT_EQ(store_->List().Value.back().ID, blank);

    EXPECT_FALSE(store_->Remove(1).Ok());
    EXPECT_TRUE(db_.Dm().Users().ValidateUser("admin", "qelup").Value.Valid);
    EXPECT_TRUE(store_->Remove(id).Ok());
    EXPECT_FALSE(store_->Save(id, "gone", "").Ok());
}

TEST_F(AccountTest, LoginDialogLogsInOnlyWithTheRightPassword) {
    TForm_RecordLogin login(db_.Dm().Users(), prompter_, log_);
    login.show();
    EXPECT_EQ(login.LoginOK(), 0);
    EXPECT_EQ(login.UserID(), 0);

    login.ComboBox_UserName()->setEditText("admin");
    KeyClicks(login.MaskEdit_Password(), "wrong");
    KeyClick(login.MaskEdit_Password(), Qt::Key_Return);  // Enter clicks "登录" once
    EXPECT_EQ(prompter_.Texts(), std::vector<QString>{QStringLiteral("用户不存在或密码错误!")});
    EXPECT_EQ(prompter_.Boxes()[0].icon, BoxIcon::Error);
    EXPECT_EQ(login.LoginOK(), 0);
    EXPECT_EQ(login.UserID(), 0);
    EXPECT_TRUE(login.isVisible());

    login.MaskEdit_Password()->setText("qelup");
    login.Button_Login()->click();
    EXPECT_EQ(login.LoginOK(), 1);
    EXPECT_EQ(login.UserID(), 1);
    EXPECT_FALSE(login.isVisible());
    EXPECT_EQ(prompter_.Boxes().size(), 1u);

    // Minimising the main window drops the login but keeps the ID; showing again clears both the
    // login and the password, not the user name.
    login.ClearLoginOK();
    EXPECT_EQ(login.LoginOK(), 0);
    EXPECT_EQ(login.UserID(), 1);
    login.show();
    EXPECT_TRUE(login.MaskEdit_Password()->text().isEmpty());
    EXPECT_EQ(login.ComboBox_UserName()->currentText(), "admin");
    login.Button2()->click();
    EXPECT_FALSE(login.isVisible());
}

TEST_F(AccountTest, AccountWindowAddsSavesAndShowsNoPassword) {
    TForm_Account form(*store_, prompter_, log_);
    form.show();
    ASSERT_EQ(form.Rows().size(), 1u);
    EXPECT_EQ(form.DBGrid_Users()->item(0, 0)->text(), "admin");
    EXPECT_EQ(form.DBGrid_Users()->item(0, 1)->text(), "******");
    EXPECT_EQ(form.DBEdit_Username()->text(), "admin");
    EXPECT_TRUE(form.DBEdit_Password()->text().isEmpty());
    EXPECT_EQ(form.DBEdit_Password()->echoMode(), QLineEdit::Password);

    form.ToolButton1Click();  // "新增": written at once, shown for editing
    ASSERT_EQ(form.Rows().size(), 2u);
    EXPECT_EQ(form.CurrentRow(), 1);
    EXPECT_TRUE(form.DBEdit_Username()->text().isEmpty());
    EXPECT_TRUE(form.DBGrid_Users()->item(1, 1)->text().isEmpty());
    KeyClicks(form.DBEdit_Username(), "clerk");
    KeyClicks(form.DBEdit_Password(), "pass1");
    EXPECT_TRUE(form.Editing());
    form.ToolButton3Click();  // "保存"
    EXPECT_FALSE(form.Editing());
    EXPECT_TRUE(form.DBEdit_Password()->text().isEmpty());
    EXPECT_EQ(form.DBGrid_Users()->item(1, 0)->text(), "clerk");
    EXPECT_EQ(form.DBGrid_Users()->item(1, 1)->text(), "******");
    EXPECT_TRUE(db_.Dm().Users().ValidateUser("clerk", "pass1").Value.Valid);

    // Moving to another account saves the change of the shown one; closing saves too.
    KeyClicks(form.DBEdit_Username(), "2");
    form.DBGrid_Users()->setCurrentCell(0, 0);
    EXPECT_EQ(form.DBEdit_Username()->text(), "admin");
    EXPECT_TRUE(db_.Dm().Users().ValidateUser("clerk2", "pass1").Value.Valid);
    KeyClicks(form.DBEdit_Password(), "newadmin");
    form.close();
    EXPECT_TRUE(db_.Dm().Users().ValidateUser("admin", "newadmin").Value.Valid);
    EXPECT_TRUE(prompter_.Boxes().empty());
}

TEST_F(AccountTest, AccountWindowDeleteRules) {
    AddAccount("clerk", "pass1");
    TForm_Account form(*store_, prompter_, log_);
    form.show();

    // The built-in account is never deleted, also while it is being edited.
    KeyClicks(form.DBEdit_Username(), "x");
    form.ToolButton2Click();
    EXPECT_EQ(prompter_.Texts(), std::vector<QString>{QStringLiteral("该用户不能被删除!")});
    EXPECT_EQ(store_->List().Value.size(), 2u);
    form.ToolButton2Click();
    EXPECT_EQ(store_->List().Value.size(), 2u);
    EXPECT_EQ(form.DBEdit_Username()->text(), "adminx");  // the typing stays

    // On another account: typing, then "删除" discards the typing and deletes nothing...
    form.DBGrid_Users()->setCurrentCell(1, 0);
    prompter_.Clear();
    KeyClicks(form.DBEdit_Username(), "zzz");
    form.ToolButton2Click();
    EXPECT_TRUE(prompter_.Boxes().empty());
    EXPECT_EQ(form.DBEdit_Username()->text(), "clerk");
    EXPECT_FALSE(form.Editing());
    // ...a second click asks; No keeps the account, Yes deletes it.
    prompter_.Answer(BoxAnswer::No);
    form.ToolButton2Click();
    EXPECT_EQ(prompter_.Texts(), std::vector<QString>{QStringLiteral("确定删除本帐户吗?")});
    EXPECT_EQ(store_->List().Value.size(), 2u);
    prompter_.Answer(BoxAnswer::Yes);
    form.ToolButton2Click();
    ASSERT_EQ(store_->List().Value.size(), 1u);
    EXPECT_EQ(form.Rows().size(), 1u);
    EXPECT_EQ(form.CurrentRow(), 0);
    EXPECT_FALSE(db_.Dm().Users().ValidateUser("clerk", "pass1").Value.Valid);
}

}  // namespace
