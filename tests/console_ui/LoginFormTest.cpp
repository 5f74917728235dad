// Tests of the phone-user login window: settings, the login steps in order, failures, progress
// and the exit button's two modes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <stdexcept>

#include "console/ui/LoginForm.h"
#include "core/HostParam.h"
#include "platform/ScriptedPrompter.h"

using namespace core;
using namespace platform;

namespace {

using namespace console;

// Builds a login form whose actions only append a word to `steps`, so a test reads the order of
// calls from that one list; prompts land in `prompter` and balloons in `notifier`.
struct Rig {
    THostParam settings;
    ScriptedPrompter prompter;
    RecordingNotifier notifier;
    QStringList steps;
    bool failConnect = false;
    TLoginForm form{
        settings,
        TLoginActions{
            [this] { steps << "disconnect"; },
            [this] {
                // Records the password held in `settings` at the moment connect runs, which shows
                // what the form saved before connecting: after a login with the remember box clear
                // this reads "connect " with nothing after it.
                steps << "connect " + settings.TelPassword;
                // Setting `failConnect` makes the connect step throw, which drives the form into
                // its failure path.
                if (failConnect) throw std::runtime_error("socket");
            },
            [this](const QString& tel, const QString& pwd) { steps << "login " + tel + " " + pwd; },
            [this](const QString& host) { steps << "host " + host; },
            [this] { steps << "reload"; },
            [this] { steps << "quit"; },
        },
        prompter, notifier, "Title"};

    // These are the values the form shows on opening; the stored password "old" lets the failure
    // test check that no login step with it followed.
    Rig() {
        settings.HostIP = "127.0.0.1";
        settings.HostPort = "5003";
        settings.TelNo = "8001";
        settings.TelPassword = "old";
    }
    // Finds a widget of the form by object name; `findChild` gives null if none of that name and
    // type exists.
    template <typename T>
    T* Child(const char* name) {
        return form.findChild<T*>(QLatin1String(name));
    }
};

TEST(LoginFormTest, LoginSavesTheEntriesAndRunsTheStepsInOrder) {
    Rig rig;
    rig.form.show();
    EXPECT_EQ(rig.Child<QLineEdit>("HostIP_TeMaskEdit")->text(), "127.0.0.1");
    EXPECT_EQ(rig.Child<QComboBox>("TelNo_TeComboBox")->currentText(), "8001");
    EXPECT_EQ(rig.Child<QPushButton>("TeButton2")->text(), QStringLiteral("退出"));
    rig.Child<QLineEdit>("HostIP_TeMaskEdit")->setText("127.0.0.2");
    rig.Child<QLineEdit>("Pwd_TeMaskEdit")->setText("new");
    rig.Child<QPushButton>("Login_TeButton")->click();
    // The host step runs before disconnect and connect, and login takes the number from the combo
    // box and the password typed in the entry, not the stored one.
    EXPECT_EQ(rig.steps,
              QStringList({"host 127.0.0.2", "disconnect", "connect ", "login 8001 new"}));
    EXPECT_EQ(rig.settings.HostIP, "127.0.0.2");
    // "记住密码" cleared: the connect step saves the settings without a password.
    EXPECT_EQ(rig.settings.TelPassword, "");
    EXPECT_EQ(rig.Child<QLabel>("Logininfo_TeLabel")->text(),
              QStringLiteral("正在登录主机,请稍候...!"));
    // Once the login has started the form switches to page 2 with the progress bar at zero and
    // shows one balloon.
    EXPECT_EQ(rig.Child<QTabWidget>("Login_TePageControl")->currentIndex(), 2);
    EXPECT_EQ(rig.Child<QProgressBar>("Login_TeProgressBar")->value(), 0);
    ASSERT_EQ(rig.notifier.Balloons().size(), 1u);
    EXPECT_EQ(rig.notifier.Balloons()[0].title, QStringLiteral("登录信息"));

    // With the box checked, a second login keeps the typed password and sets `RecPwdFlag`.
    rig.Child<QCheckBox>("recPwd_TeCheckBox")->setChecked(true);
    rig.Child<QPushButton>("Login_TeButton")->click();
    EXPECT_EQ(rig.settings.TelPassword, "new");
    EXPECT_TRUE(rig.settings.RecPwdFlag);
}

TEST(LoginFormTest, EmptyNumberStopsBeforeAnyStepButAfterTheSettings) {
    Rig rig;
    rig.settings.TelNo.clear();
    rig.form.show();
    rig.Child<QLineEdit>("HostIP_TeMaskEdit")->setText("127.0.0.9");
    rig.Child<QPushButton>("Login_TeButton")->click();
    EXPECT_EQ(rig.prompter.Texts(), std::vector<QString>{QStringLiteral("电话号码不能为空!")});
    // Only the host step ran and `HostIP` was saved, so the settings are written before the number
    // is checked.
    EXPECT_EQ(rig.steps, QStringList({"host 127.0.0.9"}));
    EXPECT_EQ(rig.settings.HostIP, "127.0.0.9");
}

// Runs once with a 21-character number and once with a 21-character password. Each is refused with
// `kTooLongText` before disconnect, and the page and progress bar stay as they were.
TEST(LoginFormTest, NumberOrPasswordTooLongForTheLoginMessageIsSaidAtOnce) {
    for (const auto& [tel, pwd] : {std::pair{QString(21, '8'), QString("pw")},
                                   std::pair{QString("8001"), QString(21, 'p')}}) {
        Rig rig;
        rig.form.show();
        rig.Child<QComboBox>("TelNo_TeComboBox")->setCurrentText(tel);
        rig.Child<QLineEdit>("Pwd_TeMaskEdit")->setText(pwd);
        rig.Child<QPushButton>("Login_TeButton")->click();
        EXPECT_EQ(rig.prompter.Texts(), std::vector<QString>{kTooLongText});
        EXPECT_FALSE(rig.steps.contains("disconnect"));  // nothing started, nothing left waiting
        EXPECT_EQ(rig.Child<QTabWidget>("Login_TePageControl")->currentIndex(), 0);
        EXPECT_EQ(rig.Child<QProgressBar>("Login_TeProgressBar")->value(), 0);
    }
}

TEST(LoginFormTest, FailedStepClosesTheWindowWithTheNetworkMessage) {
    Rig rig;
    rig.failConnect = true;
    rig.form.show();
    rig.Child<QPushButton>("Login_TeButton")->click();
    // When connect throws, the window hides, the label and an error balloon carry the network
    // message, the page returns to 0, and the login step never runs.
    EXPECT_FALSE(rig.form.isVisible());
    EXPECT_EQ(rig.Child<QLabel>("Logininfo_TeLabel")->text(),
              QStringLiteral("登录失败,请检查网络!"));
    EXPECT_EQ(rig.Child<QTabWidget>("Login_TePageControl")->currentIndex(), 0);
    EXPECT_EQ(rig.notifier.Balloons().back().text, QStringLiteral("登录失败,请检查网络!"));
    EXPECT_EQ(rig.notifier.Balloons().back().icon, BoxIcon::Error);
    EXPECT_FALSE(rig.steps.contains("login 8001 old"));
}

TEST(LoginFormTest, TenthProgressTickGivesUp) {
    Rig rig;
    rig.form.show();
    // Nine ticks leave the window open; the tenth hides it, shows a balloon and runs only the
    // reload action.
    for (int i = 0; i < 9; ++i) rig.form.ProgressTick();
    EXPECT_TRUE(rig.form.isVisible());
    rig.form.ProgressTick();
    EXPECT_FALSE(rig.form.isVisible());
    EXPECT_EQ(rig.notifier.Balloons().back().text, QStringLiteral("无法登录主机,请检查网络连接!"));
    EXPECT_EQ(rig.steps, QStringList({"reload"}));
}

TEST(LoginFormTest, ExitEndsTheProgramOnlyInModeZero) {
    Rig rig;
    // `ShowNetworkPage` switches to mode 1 and page 1, fills the host entry with the given address
    // and renames the exit button.
    rig.form.ShowNetworkPage("10.0.0.1");
    EXPECT_EQ(rig.form.LoginMode(), 1);
    EXPECT_EQ(rig.Child<QTabWidget>("Login_TePageControl")->currentIndex(), 1);
    EXPECT_EQ(rig.Child<QLineEdit>("HostIP_TeMaskEdit")->text(), "10.0.0.1");
    EXPECT_EQ(rig.Child<QPushButton>("TeButton2")->text(), QStringLiteral("取消"));
    rig.Child<QPushButton>("TeButton1")->click();  // "重置"
    EXPECT_EQ(rig.Child<QLineEdit>("HostIP_TeMaskEdit")->text(), "127.0.0.1");
    // In mode 1 the exit button only hides the form and runs no action; after `SetLoginMode(0)`
    // the same button runs quit.
    rig.Child<QPushButton>("TeButton2")->click();
    EXPECT_FALSE(rig.form.isVisible());
    EXPECT_TRUE(rig.steps.isEmpty());
    rig.form.SetLoginMode(0);
    rig.form.show();
    rig.Child<QPushButton>("TeButton2")->click();
    EXPECT_EQ(rig.steps, QStringList({"quit"}));
}

}  // namespace
