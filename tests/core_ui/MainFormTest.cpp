// The main window's shell: close flow, title rule, account gate, balloons without a tray, and the
// recording-link controls other subsystems reach by name.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>

#include "core/HostParamFiles.h"
#include "core/MainShell.h"
#include "core/ui/MainForm.h"
#include "core/ui/RadioGroup.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/RecordingLogSink.h"
#include "platform/ScriptedPrompter.h"
#include "platform/SecretStore.h"

using namespace core;
using namespace platform;

namespace {
// A main window over real settings files in a temporary program folder.
struct Harness {
    // Makes the ini subfolder first, because the tests write OEM.ini into it and check for the
    // system ini there. The settings are then read and the shell is told they are loaded, so the
    // window is built last, over the values just read.
    Harness() {
        QDir(dir.path()).mkpath(QStringLiteral("ini"));
        files.ReadHostParam(param, ui);
        shell.SettingsLoaded();
        form = std::make_unique<TMain_Form>(shell, log, /*trayAvailable=*/false);
        // Counting Closed lets a test tell a close that went through from one that was refused.
        QObject::connect(form.get(), &TMain_Form::Closed, [this] { ++closedSignals; });
    }
    // Loads the settings again and makes a new window, as a new start in the same folder would.
    static void Reload(Harness& h) {
        h.param = THostParam();
        h.ui = TUiSettings();
        h.files.ReadHostParam(h.param, h.ui);
        h.shell.SettingsLoaded();
        // The assignment destroys the previous window only once the new one exists.
        h.form = std::make_unique<TMain_Form>(h.shell, h.log, false);
    }
    // The tests use the system ini file's existence as the sign that a close saved the settings.
    bool SysIniExists() const { return QFileInfo::exists(paths.SysIni()); }

    // Declaration order is construction order: paths needs dir, secrets needs paths, files needs
    // paths, secrets, prompter and log, and shell needs param, ui and files. form comes last, so
    // it is destroyed before the shell it holds.
    QTemporaryDir dir;
    AppPaths paths{dir.path()};
    SecretStore secrets{paths.SecretKeyFile()};
    ScriptedPrompter prompter;
    RecordingLogSink log;
    // The fixed time becomes the stamp on the exception-log line checked in
    // DebugUdpItemTogglesTheHexDumpAndExceptionLine.
    FakeClock clock{QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7))};
    THostParamFiles files{paths, secrets, prompter, log};
    THostParam param;
    TUiSettings ui;
    // The shell saves by calling this, which writes param and ui through files. That save is what
    // creates the system ini on a completed close.
    TMainShell shell{param, ui, prompter, log, clock, [this] { files.WriteHostParam(param, ui); }};
    std::unique_ptr<TMain_Form> form;
    int closedSignals = 0;
};

// Joining the gtest base with Harness lets TEST_F bodies use the harness members directly.
struct MainFormFixture : ::testing::Test, Harness {};
}  // namespace

TEST_F(MainFormFixture, CloseFlowOverQuitWithoutAskingAndAnswer) {
    struct Case {
        quint8 quitWithoutAsking;
        BoxAnswer answer;
        bool asks, closes;
    };
    // With quitWithoutAsking 0 a question box is shown and the answer decides. With 1 no box
    // appears and the window closes whatever answer is queued.
    const Case cases[] = {
        {0, BoxAnswer::Yes, true, true},
        {0, BoxAnswer::No, true, false},
        {1, BoxAnswer::Yes, false, true},
        {1, BoxAnswer::No, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.quitWithoutAsking) << " answer " << int(c.answer));
        // Each case builds its own Harness, so boxes, files and signal counts do not carry over
        // between cases.
        Harness f;
        f.shell.SetQuitWithoutAsking(c.quitWithoutAsking);
        f.prompter.Answer(c.answer);
        f.form->show();
        // The link controls are filled before the close, so the saved settings can be shown to
        // carry them.
        f.form->LinkControls().Edit_RecordIP->setText(QStringLiteral("10.1.2.3"));
        f.form->LinkControls().Edit_RecordPort->setText(QStringLiteral("6003"));
        f.form->LinkControls().RadioGroup_TimeSelect->SetItemIndex(1);
        f.form->LinkControls().MaskEdit_Password->setText(QStringLiteral("pw"));

        // close() returns false when the question is answered No.
        const bool closed = f.form->close();

        EXPECT_EQ(closed, c.closes);
        EXPECT_EQ(f.form->isVisible(), !c.closes);
        ASSERT_EQ(f.prompter.Boxes().size(), c.asks ? 1u : 0u);
        if (c.asks) {
            EXPECT_EQ(f.prompter.Boxes()[0].text, QStringLiteral("确定要退出吗？"));
            EXPECT_EQ(f.prompter.Boxes()[0].icon, BoxIcon::Information);
            EXPECT_EQ(f.prompter.Boxes()[0].buttons, BoxButtons::YesNo);
        }
        // A refused close writes no settings at all.
        EXPECT_EQ(f.SysIniExists(), c.closes);
        EXPECT_EQ(f.closedSignals, c.closes ? 1 : 0);
        if (c.closes) {
            // The next start reads what the window held.
            THostParam p;
            TUiSettings u;
            f.files.ReadHostParam(p, u);
            EXPECT_EQ(p.HostIP, QStringLiteral("10.1.2.3"));
            EXPECT_EQ(p.HostPort, QStringLiteral("6003"));
            EXPECT_EQ(u.RadioGroup_TimeSelect, 1);
            EXPECT_EQ(u.MaskEdit_Password, QStringLiteral("pw"));
            EXPECT_EQ(f.param.RecordPassword, QStringLiteral("pw"));
        }
    }
}

TEST_F(MainFormFixture, ExitMenusCloseWithTheQuestion) {
    // Both exit menu items go through the same question. Answering No keeps the window and writes
    // nothing.
    for (const char* name : {"N5", "N9"}) {
        Harness f;
        f.prompter.Answer(BoxAnswer::No);
        f.form->show();
        f.form->findChild<QAction*>(QString::fromLatin1(name))->trigger();
        EXPECT_EQ(f.prompter.Boxes().size(), 1u) << name;
        EXPECT_TRUE(f.form->isVisible()) << name;
        EXPECT_FALSE(f.SysIniExists()) << name;
    }
}

TEST(MainTitleTest, CaptionFromTheOemFile) {
    struct Case {
        const char* oem;  // ini/OEM.ini, nullptr = no file
        const char* title;
    };
    // With no file or an empty ProductName, the built-in caption is used. A name with a version
    // gives "name Ver:version". The lower-case section and key still match, and with no Version
    // only the name is shown.
    const Case cases[] = {
        {nullptr, "PBX录音系统 Ver:3.1.0 单机版"},
        {"[OEM]\nProductName=\nVersion=2.0\n", "PBX录音系统 Ver:3.1.0 单机版"},
        {"[OEM]\nProductName=某某录音\nVersion=5.1\n", "某某录音 Ver:5.1"},
        {"[oem]\nproductname=Rec\n", "Rec"},
    };
    for (const Case& c : cases) {
        // The constructor built a window before OEM.ini existed, so Reload is needed to make one
        // that reads it.
        Harness probe;  // only for its folder
        if (c.oem) {
            QFile f(probe.paths.OemIni());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // The QFile closes when the if block ends, which flushes the text before Reload reads
            // it.
            f.write(c.oem);
        }
        Harness::Reload(probe);
        EXPECT_EQ(probe.form->windowTitle(), QString::fromUtf8(c.title))
            << (c.oem ? c.oem : "none");
        EXPECT_EQ(probe.form->MainTitle(), QString::fromUtf8(c.title));
    }
}

TEST_F(MainFormFixture, AccountButtonRefusesUnlessUserOne) {
    int shown = 0;
    auto* button = form->findChild<QToolButton*>(QStringLiteral("TeSpeedButton8"));
    ASSERT_NE(button, nullptr);

    // With no hooks set, the user ID is taken as 0, which is refused with a warning box.
    button->click();  // no operator login window: user ID 0
    ASSERT_EQ(prompter.Boxes().size(), 1u);
    EXPECT_EQ(prompter.Boxes()[0].text, QStringLiteral("对不起,您不具备帐户管理权限!"));
    EXPECT_EQ(prompter.Boxes()[0].icon, BoxIcon::Warning);
    EXPECT_EQ(prompter.Boxes()[0].buttons, BoxButtons::Ok);

    // User 2 is refused like 0: the box count rises to 2 and the account window is not shown.
    int userId = 2;
    form->SetAccountHooks([&] { return userId; }, [&] { ++shown; });
    button->click();
    EXPECT_EQ(prompter.Boxes().size(), 2u);
    EXPECT_EQ(shown, 0);

    userId = 1;
    button->click();
    EXPECT_EQ(prompter.Boxes().size(), 2u);
    EXPECT_EQ(shown, 1);

    userId = -1;  // the login asked for was cancelled: no refusal, no window
    button->click();
    EXPECT_EQ(prompter.Boxes().size(), 2u);
    EXPECT_EQ(shown, 1);
}

TEST_F(MainFormFixture, WithoutTrayBalloonsGoToStatusBarAndLogAndWindowStaysShown) {
    form->ShowAtStartup();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isMinimized());

    // With no tray, the balloon becomes "title: text" in the status bar, and the text is also
    // logged once.
    form->Notifier().Balloon(QStringLiteral("录音服务"), QStringLiteral("录音服务终止"),
                             BoxIcon::Warning);
    EXPECT_EQ(form->NoticeShown(), QStringLiteral("录音服务: 录音服务终止"));
    ASSERT_EQ(log.Lines().size(), 1);
    EXPECT_TRUE(log.Lines()[0].contains(QStringLiteral("录音服务终止")));

    int minimised = 0;
    form->SetOnMinimised([&] { ++minimised; });
    form->showMinimized();
    // processEvents delivers the window-state change before the minimise hook's count is checked.
    QApplication::processEvents();
    EXPECT_EQ(minimised, 1);
    EXPECT_TRUE(form->isVisible());  // never hidden into a tray that is not there
    form->RestoreFromTray();
    EXPECT_FALSE(form->isMinimized());
}

TEST_F(MainFormFixture, RecordLinkFindsItsControlsAndHook) {
    // The link controls are the widgets the recording link works with. The loop below checks that
    // the other named children exist, because other subsystems find them by objectName.
    const TRecordLinkControls c = form->LinkControls();
    EXPECT_EQ(c.TeSpeedButton_StartServer->text(), QStringLiteral("启动录音"));
    EXPECT_EQ(c.Edit_RecordPort->text(), QStringLiteral("5003"));
    EXPECT_EQ(c.MaskEdit_Password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(c.RadioGroup_TimeSelect->ItemIndex(), 0);
    // Button_Connect exists but is not shown in the layout.
    EXPECT_FALSE(c.Button_Connect->isVisibleTo(form.get()));
    EXPECT_EQ(form->findChild<QPushButton*>(QStringLiteral("Button_Login")), c.Button_Login);
    for (const char* name : {"Edit_RecordIP", "Edit_Username", "Button8", "Button_AutoGetIP",
                             "Memo_TCPLog", "Memo_UDPLog", "Button5", "PageControl1", "ToolButton1",
                             "DBGridEh_Record", "DBGrid_Record", "MOSTRAL_TePanel", "StatusBar1",
                             "CoolTrayIcon1", "sys_PopupMenu", "N18", "Memo_Log", "Button3"}) {
        EXPECT_NE(form->findChild<QObject*>(QString::fromLatin1(name)), nullptr) << name;
    }

    int toggles = 0;
    form->SetRecordService([&] { ++toggles; });
    // The start button's click and ToggleRecordService each call the same hook once, giving 2.
    c.TeSpeedButton_StartServer->click();
    form->ToggleRecordService();
    EXPECT_EQ(toggles, 2);
}

TEST_F(MainFormFixture, ControlsShowTheStoredLinkSettingsAndThePortOf5003) {
    IniFile ini;
    // Port 5099 is stored, yet the port edit shows 5003 after the reload. IP, username and the
    // TimeStandard index do reach their controls.
    ini.WriteString(QStringLiteral("host"), QStringLiteral("IP"), QStringLiteral("192.0.2.7"));
    ini.WriteString(QStringLiteral("host"), QStringLiteral("Port"), QStringLiteral("5099"));
    ini.WriteString(QStringLiteral("Record"), QStringLiteral("UserName"), QStringLiteral("rec"));
    ini.WriteString(QStringLiteral("Record"), QStringLiteral("TimeStandard"), QStringLiteral("1"));
    ASSERT_TRUE(ini.Save(paths.SysIni()));
    // Reload makes a window that reads the system ini saved just above.
    Reload(*this);
    const TRecordLinkControls c = form->LinkControls();
    EXPECT_EQ(c.Edit_RecordIP->text(), QStringLiteral("192.0.2.7"));
    EXPECT_EQ(c.Edit_RecordPort->text(), QStringLiteral("5003"));  // the layout value, every start
    EXPECT_EQ(c.Edit_Username->text(), QStringLiteral("rec"));
    EXPECT_EQ(c.RadioGroup_TimeSelect->ItemIndex(), 1);
}

TEST_F(MainFormFixture, DebugUdpItemTogglesTheHexDumpAndExceptionLine) {
    auto* item = form->findChild<QAction*>(QStringLiteral("debugUDP1"));
    ASSERT_NE(item, nullptr);
    // The item is hidden, yet trigger() still runs it. Each trigger flips the hex-dump flag
    // through the hook.
    EXPECT_FALSE(item->isVisible());
    bool hexDump = false;
    form->SetDebugUdpToggle([&] { hexDump = !hexDump; });
    item->trigger();
    EXPECT_TRUE(hexDump);
    item->trigger();
    EXPECT_FALSE(hexDump);

    shell.AppExceptionLogger(QStringLiteral("boom"));
    ASSERT_EQ(log.Lines().size(), 1);
    // The line is the fake clock's time as "yyyy-MM-dd hh:mm:ss", then "ExceptMsg:" and the
    // message.
    EXPECT_EQ(log.Lines()[0], QStringLiteral("2026-03-04 05:06:07 ExceptMsg:boom"));
}

TEST(MainFormTrayTest, MinimisedIntoTheTrayAndClosedFromItsMenu) {
    Harness h;
    // Replaces the harness window with one that has a tray. The connect is repeated because the
    // constructor connected only the replaced window.
    h.form = std::make_unique<TMain_Form>(h.shell, h.log, /*trayAvailable=*/true);
    QObject::connect(h.form.get(), &TMain_Form::Closed, [&h] { ++h.closedSignals; });
    int minimised = 0;
    h.form->SetOnMinimised([&] { ++minimised; });

    // With a tray, starting minimised hides the window, and the minimise hook runs once.
    h.form->ShowAtStartup();  // starts minimised, and minimised means hidden in the tray
    QApplication::processEvents();
    EXPECT_EQ(minimised, 1);
    EXPECT_FALSE(h.form->isVisible());

    h.form->findChild<QAction*>(QStringLiteral("N7"))->trigger();  // "显示主界面"
    EXPECT_TRUE(h.form->isVisible());
    EXPECT_FALSE(h.form->isMinimized());

    h.form->showMinimized();
    QApplication::processEvents();
    EXPECT_FALSE(h.form->isVisible());
    h.prompter.Answer(BoxAnswer::Yes);
    // Exiting from the tray menu still asks. Answering Yes closes the window and saves the
    // settings.
    h.form->findChild<QAction*>(QStringLiteral("N9"))->trigger();  // "退出" while in the tray
    EXPECT_EQ(h.prompter.Boxes().size(), 1u);
    EXPECT_EQ(h.closedSignals, 1);
    EXPECT_TRUE(h.SysIniExists());
}

TEST_F(MainFormFixture, LinkStateIsShownBesideTheStartButtonAndInTheStatusBar) {
    auto* beside = form->findChild<QLabel*>(QStringLiteral("Label_LinkState"));
    auto* bar = form->findChild<QLabel*>(QStringLiteral("StatusBar_LinkState"));
    auto* accounts = form->findChild<QToolButton*>(QStringLiteral("TeSpeedButton8"));
    ASSERT_NE(beside, nullptr);
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(accounts, nullptr);
    form->show();
    QApplication::processEvents();
    EXPECT_EQ(bar->text(), QStringLiteral("录音链路:未启动"));
    // The accounts button's position is recorded, so a later check can show that the status text
    // never moves the layout.
    const QPoint accountsAt = accounts->mapTo(form.get(), QPoint());
    // The second argument marks the link as down, which gives the label beside the button a red
    // style.
    form->SetLinkStatus(QStringLiteral("录音链路:断开 自 10:11:12 (正在连接)"), true);
    EXPECT_EQ(beside->text(), QStringLiteral("录音链路:断开 自 10:11:12 (正在连接)"));
    EXPECT_EQ(form->LinkStatusShown(), beside->text());
    EXPECT_TRUE(beside->styleSheet().contains(QStringLiteral("#b00000")));  // red while down
    // A long text (address, port and cause) keeps the buttons where they were: beside the start
    // button it is cut short, whole in its tooltip and in the status bar.
    const QString longText = QStringLiteral(
        "录音链路:断开 自 10:11:12 (等待重连 192.168.100.200:5003,上次:登录被拒绝(密码错误,代码 "
        "1002))");
    form->SetLinkStatus(longText, true);
    QApplication::processEvents();
    EXPECT_EQ(bar->text(), longText);
    EXPECT_EQ(beside->toolTip(), longText);
    // Beside the button a long text is shortened, while its tooltip and the status bar keep it
    // whole.
    EXPECT_NE(beside->text(), longText);
    EXPECT_EQ(accounts->mapTo(form.get(), QPoint()), accountsAt);
    // Its place is its own: the next button does not lie on it.
    EXPECT_EQ(beside->width(), TMain_Form::kLinkStateWidth);
    EXPECT_FALSE(beside->geometry().intersects(accounts->geometry()));
    form->SetLinkStatus(QStringLiteral("录音链路:已连接"), false);
    QApplication::processEvents();
    EXPECT_EQ(bar->text(), QStringLiteral("录音链路:已连接"));
    // Passing false clears the status bar label's style again.
    EXPECT_TRUE(bar->styleSheet().isEmpty());
    EXPECT_EQ(accounts->mapTo(form.get(), QPoint()), accountsAt);
}

TEST_F(MainFormFixture, ConsoleStateHasItsOwnPlaceThatNoticesDoNotOverwrite) {
    auto* console = form->findChild<QLabel*>(QStringLiteral("StatusBar_ConsoleState"));
    auto* link = form->findChild<QLabel*>(QStringLiteral("StatusBar_LinkState"));
    ASSERT_NE(console, nullptr);
    form->show();
    // The console label is hidden while there is no console and shown again once there is one.
    form->SetConsoleVisible(false);
    EXPECT_TRUE(console->isHidden());  // no console, no place for it
    form->SetConsoleVisible(true);
    EXPECT_FALSE(console->isHidden());
    form->SetConsoleStatus(QStringLiteral("操作台链路断开,10:00:05 再次登录"));
    form->SetLinkStatus(QStringLiteral("录音链路:正在连接 127.0.0.1:5003"), false);
    // Without a tray this balloon goes to the status bar notice, yet the console and link labels
    // keep their own texts.
    form->Notifier().Balloon(QStringLiteral("录音服务"), QStringLiteral("正在连接至PBX->127.0.0.1"),
                             platform::BoxIcon::Information);
    QApplication::processEvents();
    EXPECT_EQ(form->ConsoleStatusShown(), QStringLiteral("操作台链路断开,10:00:05 再次登录"));
    EXPECT_EQ(link->text(), QStringLiteral("录音链路:正在连接 127.0.0.1:5003"));
    EXPECT_FALSE(console->isHidden());
    EXPECT_FALSE(link->isHidden());
}

TEST_F(MainFormFixture, LostAudioStaysInTheStatusBarUntilSeen) {
    auto* loss = form->findChild<QLabel*>(QStringLiteral("StatusBar_VoiceLoss"));
    ASSERT_NE(loss, nullptr);
    EXPECT_TRUE(form->VoiceLossShown().isEmpty());
    form->ShowVoiceLoss(QStringLiteral("录音丢失统计: 通话音频丢失 2000 字节"));
    EXPECT_EQ(form->VoiceLossShown(), QStringLiteral("录音丢失统计: 通话音频丢失 2000 字节"));
    EXPECT_FALSE(loss->isHidden());
    // Emitting linkActivated acts as the operator's click on the label's link. It clears the loss
    // text and hides the label.
    emit loss->linkActivated(QStringLiteral("seen"));  // the operator clicks it
    EXPECT_TRUE(form->VoiceLossShown().isEmpty());
    EXPECT_TRUE(loss->isHidden());
}
