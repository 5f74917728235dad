// The main window's shell: close flow, title rule, account gate, balloons without a tray, and the
// recording-link controls other subsystems reach by name.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>

#include "core/MainShell.h"
#include "core/ui/MainForm.h"
#include "core/ui/RadioGroup.h"
#include "platform/Clock.h"
#include "platform/RecordingLogSink.h"
#include "platform/ScriptedPrompter.h"

namespace {
void App() {
    if (QApplication::instance()) return;
    static int argc = 1;
    static char name[] = "core_ui_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

struct Harness {
    Harness() {
        App();
        form = std::make_unique<TMain_Form>(shell, log, /*trayAvailable=*/false);
        QObject::connect(form.get(), &TMain_Form::Closed, [this] { ++closedSignals; });
    }
    ScriptedPrompter prompter;
    RecordingLogSink log;
    FakeClock clock{QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7))};
    std::vector<TMainWindowFields> saves;
    TMainShell shell{prompter, log, clock, [this](const TMainWindowFields& f) { saves.push_back(f); }};
    std::unique_ptr<TMain_Form> form;
    int closedSignals = 0;
};

struct MainFormFixture : ::testing::Test, Harness {};
}  // namespace

TEST_F(MainFormFixture, CloseFlowOverQuitWithoutAskingAndAnswer) {
    struct Case {
        quint8 quitWithoutAsking;
        BoxAnswer answer;
        bool asks, closes;
    };
    const Case cases[] = {
        {0, BoxAnswer::Yes, true, true},
        {0, BoxAnswer::No, true, false},
        {1, BoxAnswer::Yes, false, true},
        {1, BoxAnswer::No, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.quitWithoutAsking) << " answer " << int(c.answer));
        Harness f;
        f.shell.SetQuitWithoutAsking(c.quitWithoutAsking);
        f.prompter.Answer(c.answer);
        f.form->show();
        f.form->LinkControls().Edit_RecordIP->setText(QStringLiteral("10.1.2.3"));
        f.form->LinkControls().Edit_RecordPort->setText(QStringLiteral("6003"));
        f.form->LinkControls().RadioGroup_TimeSelect->SetItemIndex(1);

        const bool closed = f.form->close();

        EXPECT_EQ(closed, c.closes);
        EXPECT_EQ(f.form->isVisible(), !c.closes);
        ASSERT_EQ(f.prompter.Boxes().size(), c.asks ? 1u : 0u);
        if (c.asks) {
            EXPECT_EQ(f.prompter.Boxes()[0].text, QStringLiteral("确定要退出吗？"));
            EXPECT_EQ(f.prompter.Boxes()[0].icon, BoxIcon::Information);
            EXPECT_EQ(f.prompter.Boxes()[0].buttons, BoxButtons::YesNo);
        }
        ASSERT_EQ(f.saves.size(), c.closes ? 1u : 0u);
        EXPECT_EQ(f.closedSignals, c.closes ? 1 : 0);
        if (c.closes) {
            EXPECT_EQ(f.saves[0].RecordIP, QStringLiteral("10.1.2.3"));
            EXPECT_EQ(f.saves[0].RecordPort, QStringLiteral("6003"));
            EXPECT_EQ(f.saves[0].TimeStandard, 1);
        }
    }
}

TEST_F(MainFormFixture, ExitMenusCloseWithTheQuestion) {
    for (const char* name : {"N5", "N9"}) {
        Harness f;
        f.prompter.Answer(BoxAnswer::No);
        f.form->show();
        f.form->findChild<QAction*>(QString::fromLatin1(name))->trigger();
        EXPECT_EQ(f.prompter.Boxes().size(), 1u) << name;
        EXPECT_TRUE(f.form->isVisible()) << name;
        EXPECT_TRUE(f.saves.empty()) << name;
    }
}

TEST(MainTitleTest, ProductNameAndVersion) {
    EXPECT_EQ(MakeMainTitle(QString(), QString()), QStringLiteral("PBX录音系统 ver:3.1.0单机版"));
    EXPECT_EQ(MakeMainTitle(QString(), QStringLiteral("2.0")),
              QStringLiteral("PBX录音系统 ver:3.1.0单机版"));
    EXPECT_EQ(MakeMainTitle(QStringLiteral("某某录音"), QStringLiteral("5.1")),
              QStringLiteral("某某录音 Ver:5.1"));
    EXPECT_EQ(MakeMainTitle(QStringLiteral("Rec"), QString()), QStringLiteral("Rec Ver:"));
}

TEST_F(MainFormFixture, AccountButtonRefusesUnlessUserOne) {
    int shown = 0;
    auto* button = form->findChild<QToolButton*>(QStringLiteral("TeSpeedButton8"));
    ASSERT_NE(button, nullptr);

    button->click();  // no operator login window: user ID 0
    ASSERT_EQ(prompter.Boxes().size(), 1u);
    EXPECT_EQ(prompter.Boxes()[0].text, QStringLiteral("对不起,您不具备帐户管理权限!"));
    EXPECT_EQ(prompter.Boxes()[0].icon, BoxIcon::Warning);
    EXPECT_EQ(prompter.Boxes()[0].buttons, BoxButtons::Ok);

    int userId = 2;
    form->SetAccountHooks([&] { return userId; }, [&] { ++shown; });
    button->click();
    EXPECT_EQ(prompter.Boxes().size(), 2u);
    EXPECT_EQ(shown, 0);

    userId = 1;
    button->click();
    EXPECT_EQ(prompter.Boxes().size(), 2u);
    EXPECT_EQ(shown, 1);
}

TEST_F(MainFormFixture, WithoutTrayBalloonsGoToStatusBarAndLogAndWindowStaysShown) {
    form->ShowAtStartup();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isMinimized());

    form->Notifier().Balloon(QStringLiteral("录音服务"), QStringLiteral("录音服务终止"),
                             BoxIcon::Warning);
    EXPECT_EQ(form->statusBar()->currentMessage(), QStringLiteral("录音服务: 录音服务终止"));
    ASSERT_EQ(log.Lines().size(), 1);
    EXPECT_TRUE(log.Lines()[0].contains(QStringLiteral("录音服务终止")));

    int minimised = 0;
    form->SetOnMinimised([&] { ++minimised; });
    form->showMinimized();
    QApplication::processEvents();
    EXPECT_EQ(minimised, 1);
    EXPECT_TRUE(form->isVisible());  // never hidden into a tray that is not there
    form->RestoreFromTray();
    EXPECT_FALSE(form->isMinimized());
}

TEST_F(MainFormFixture, RecordLinkFindsItsControlsAndHook) {
    const TRecordLinkControls c = form->LinkControls();
    EXPECT_EQ(c.TeSpeedButton_StartServer->text(), QStringLiteral("启动录音"));
    EXPECT_EQ(c.Edit_RecordPort->text(), QStringLiteral("5003"));
    EXPECT_EQ(c.MaskEdit_Password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(c.RadioGroup_TimeSelect->ItemIndex(), 0);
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
    c.TeSpeedButton_StartServer->click();
    form->ToggleRecordService();
    EXPECT_EQ(toggles, 2);
}

TEST_F(MainFormFixture, SetFieldsRoundTrip) {
    TMainWindowFields in{QStringLiteral("192.0.2.7"), QStringLiteral("5004"), QStringLiteral("rec"),
                         QStringLiteral("pw"), 1};
    form->SetFields(in);
    const TMainWindowFields out = form->Fields();
    EXPECT_EQ(out.RecordIP, in.RecordIP);
    EXPECT_EQ(out.RecordPort, in.RecordPort);
    EXPECT_EQ(out.UserName, in.UserName);
    EXPECT_EQ(out.Password, in.Password);
    EXPECT_EQ(out.TimeStandard, 1);
}

TEST_F(MainFormFixture, DebugUdpItemTogglesHexDumpAndExceptionLine) {
    auto* item = form->findChild<QAction*>(QStringLiteral("debugUDP1"));
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->isVisible());
    item->trigger();
    EXPECT_TRUE(shell.UdpHexLog());
    item->trigger();
    EXPECT_FALSE(shell.UdpHexLog());

    shell.AppExceptionLogger(QStringLiteral("boom"));
    ASSERT_EQ(log.Lines().size(), 1);
    EXPECT_EQ(log.Lines()[0], QStringLiteral("2026-03-04 05:06:07 ExceptMsg:boom"));
}
