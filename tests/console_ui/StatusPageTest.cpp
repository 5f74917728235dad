// Tests of the extension status page with the real port manager and call-control commands: the
// walk fills and paints panels, the menu, status button, legend, rights, drops and transfers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>

#include "console/CallControl.h"
#include "console/ConsoleFakes.h"
#include "console/ConsoleMsgs.h"
#include "console/ConsoleState.h"
#include "console/PortManager.h"
#include "console/ui/HintForm.h"
#include "console/ui/MoringCallForm.h"
#include "console/ui/PhonePanelWidget.h"
#include "console/ui/StatusPage.h"
#include "platform/Clock.h"
#include "platform/ScriptedPrompter.h"

using namespace core;
using namespace platform;

namespace {

using namespace console;

// Wires a real status page, port manager and call control over recording fakes. The layout file
// and the trunk-error picture are paths inside a temporary folder, and the picture is never
// written there.
struct Rig {
    QTemporaryDir dir;
    TStateColors colors = InitialStateColors();
    RecordingNotifier notifier;
    ScriptedPrompter prompter;
    NullLogSink log;
    FakeClock clock;
    test::RecordingSender sender;
    test::RecordingView view;
    test::RecordingConRecords records;
    TNetPhoneSysParam state;
    TStatusPage page{colors, notifier, log, dir.filePath("PhonePanels.xml"),
                     dir.filePath("image/lstrunk_error.bmp")};
    TPortManager ports{sender, page, view, prompter, notifier, records, clock, log};
    TCallControl calls{state, sender, view, log, [] { return QString(); }};

    // The sender, the state and every item built below all use id 5. The phone starts idle, and
    // `Attach` links the page to the port manager and the call commands built after it.
    Rig() {
        sender.id = 5;
        state.ID = 5;
        state.PhoneState = uint8_t(pbx::PhoneState::Idle);
        page.resize(800, 400);
        page.Attach(ports, calls);
    }
    // Feeds one extension-list entry through the port manager as the exchange would send it,
    // narrowing each value to its field: 16-bit index and kind, 8-bit state and level.
    void Item(int index, int kind, int st, const QString& number, const QString& name = {},
              int level = 0, uint16_t flags = 0) {
        TExtensionItem it;
        it.marker = 1;
        it.index = int16_t(index);
        it.kind = int16_t(kind);
        it.state = uint8_t(st);
        it.number = number;
        it.name = name;
        it.level = int8_t(level);
        it.flags = flags;
        ports.OnExtensionListItem(BuildExtensionItem(5, it));
    }
    // An entry with index -1 ends the walk; the first test shows that this prunes unreported
    // panels and re-enables the refresh button.
    void EndOfList() {
        TExtensionItem it;
        it.marker = 1;
        it.index = -1;
        ports.OnExtensionListItem(BuildExtensionItem(5, it));
    }
    // Text of the latest balloon, or an empty string when none has been shown.
    QString Balloon() const {
        return notifier.Balloons().empty() ? QString() : notifier.Balloons().back().text;
    }
    // Looks up an action of the panel menu by object name, giving null if there is none.
    QAction* Action(const char* name) { return page.PanelMenu()->findChild<QAction*>(name); }
};

TEST(StatusPageTest, WalkCreatesPaintsAndPrunesPanels) {
    Rig rig;
    rig.page.Panels().Add(3);  // from an older layout, no longer on the exchange
    rig.page.Refresh();
    // `Refresh` starts a walk, and the refresh button stays disabled until the end-of-list entry
    // arrives.
    EXPECT_FALSE(rig.page.findChild<QPushButton*>("RefrshPhones_tefxButton")->isEnabled());
    rig.Item(0, 1, 7, "8001", "Ann", 2, 0x1);
    rig.Item(5, 5, 12, "01");
    rig.EndOfList();
    // Panel 3 was not reported during the walk and is gone after it; the rest keep the order in
    // which they arrived.
    EXPECT_EQ(rig.page.Panels().Order(), QList<int>({0, 5}));
    EXPECT_TRUE(rig.page.findChild<QPushButton*>("RefrshPhones_tefxButton")->isEnabled());

    TPhonePanelWidget* ext = rig.page.PanelWidget(0);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->NumberLabel()->text(), "[8001]");
    EXPECT_EQ(ext->NameLabel()->text(), "Ann");
    // An extension with state 7 and flags 0x1 gets the `LoginOn` glyph and a white background, and
    // its level 2 is kept in the panel item.
    EXPECT_EQ(ext->StatusButton()->property("glyph").toInt(), int(PanelGlyph::LoginOn));
    EXPECT_EQ(ext->palette().color(QPalette::Window), QColor(255, 255, 255));
    EXPECT_EQ(rig.page.Panels().Item(0)->Level, 2);
    // A trunk with a line fault gets the error glyph, drawn when the picture file is missing.
    TPhonePanelWidget* trunk = rig.page.PanelWidget(5);
    ASSERT_NE(trunk, nullptr);
    EXPECT_EQ(trunk->NumberLabel()->text(), QStringLiteral("中继[01]"));
    EXPECT_EQ(trunk->StatusButton()->property("glyph").toInt(), int(PanelGlyph::TrunkError));
    EXPECT_FALSE(trunk->StatusButton()->icon().isNull());
    // A trunk with no name gives an empty string, while extension 0 gives `nullopt`, so the caller
    // can tell "no name" from "not a trunk".
    EXPECT_EQ(rig.page.TrunkPanelName(5), QString());
    EXPECT_EQ(rig.page.TrunkPanelName(0), std::nullopt);
}

// A panel's number never runs under its status button: a trunk's "中继[NNNN]" shows whole, a
// number too long for any font is cut short, never covered.
TEST(StatusPageTest, NumberStaysClearOfTheStatusButton) {
    Rig rig;
    rig.Item(0, 5, 1, "6100");
    rig.Item(1, 1, 7, "0123456789012345678901234567");
    rig.EndOfList();
    // Checks a trunk and a 28-digit extension number: the label's left edge plus the drawn width
    // of its text must not pass the status button's left edge.
    for (int index : {0, 1}) {
        TPhonePanelWidget* panel = rig.page.PanelWidget(index);
        ASSERT_NE(panel, nullptr);
        QLabel* number = panel->NumberLabel();
        EXPECT_LE(number->x() + number->fontMetrics().horizontalAdvance(number->text()),
                  panel->StatusButton()->x())
            << number->text().toStdString();
    }
    EXPECT_EQ(rig.page.PanelWidget(0)->NumberLabel()->text(), QStringLiteral("中继[6100]"));
}

TEST(StatusPageTest, MenuFollowsTheKindAndRefusesBusyPanels) {
    Rig rig;
    rig.Item(0, 1, 7, "8001");
    rig.Item(1, 5, 1, "02");
    // On trunk 1 the first action becomes line selection, the `N15` and `N2` actions are hidden
    // and the reset action is shown; on extension 0 the reverse holds.
    rig.page.PrepareMenu(1);
    EXPECT_EQ(rig.Action("test1")->text(), QStringLiteral("选线"));
    EXPECT_FALSE(rig.Action("N15")->isVisible());
    EXPECT_FALSE(rig.Action("N2")->isVisible());
    EXPECT_TRUE(rig.Action("PopMenu_ResetTrunk")->isVisible());
    rig.page.PrepareMenu(0);
    EXPECT_EQ(rig.Action("test1")->text(), QStringLiteral("呼叫"));
    EXPECT_TRUE(rig.Action("N15")->isVisible());
    EXPECT_FALSE(rig.Action("PopMenu_ResetTrunk")->isVisible());

    // Extension 0 is in state 7, not idle, so calling and transferring give only a balloon each,
    // and the sent count must not grow.
    const size_t before = rig.sender.sent.size();
    rig.Action("test1")->trigger();
    EXPECT_EQ(rig.Balloon(), QStringLiteral("非空闲状态呼叫失败!"));
    rig.Action("N15")->trigger();
    EXPECT_EQ(rig.Balloon(), QStringLiteral("非空闲状态无法转移!"));
    EXPECT_EQ(rig.sender.sent.size(), before);

    // Reset of the trunk: control command 0x96 with the port index.
    rig.page.PrepareMenu(1);
    rig.Action("PopMenu_ResetTrunk")->trigger();
    // The reset sends exactly one message, with the command read at byte 12 and the port index at
    // byte 16.
    ASSERT_EQ(rig.sender.sent.size(), before + 1);
    EXPECT_EQ(pbx::ReadI16(rig.sender.sent.back(), 12), pbx::kCmdResetTrunk);
    EXPECT_EQ(pbx::ReadI16(rig.sender.sent.back(), 16), 1);

    // Rights bit 4 bars the reset and "应用..."; clearing it allows them again.
    rig.page.ApplyConsoleRights(0x10);
    EXPECT_FALSE(rig.Action("PopMenu_ResetTrunk")->isEnabled());
    EXPECT_FALSE(rig.page.HintForm().findChild<QPushButton*>("srvClsApply_TeButton")->isEnabled());
    // Rights value 0 enables the reset action again.
    rig.page.ApplyConsoleRights(0);
    EXPECT_TRUE(rig.Action("PopMenu_ResetTrunk")->isEnabled());
}

TEST(StatusPageTest, WakeupAndClassDialogsSendThroughThePortManager) {
    Rig rig;
    rig.Item(4, 1, 1, "8004", "", 4);
    rig.page.PrepareMenu(4);
    const size_t before = rig.sender.sent.size();
    // `N2` first sends a wakeup query for the extension and opens the dialog titled with its
    // number.
    rig.Action("N2")->trigger();
    ASSERT_EQ(rig.sender.sent.size(), before + 1);
    EXPECT_EQ(rig.sender.TypeOf(before), int16_t(pbx::MsgType::WakeupCall));
    EXPECT_EQ(pbx::ReadI16(rig.sender.sent.back(), 12), int16_t(WakeupOp::Query));
    EXPECT_EQ(rig.page.MoringCallForm().windowTitle(), QStringLiteral("叫醒设置-8004"));
    EXPECT_TRUE(rig.page.MoringCallForm().isVisible());
    // Date 2010-03-05 with "07", "05" and 1 goes out as "20100305", "07", "05", "01" and a
    // terminating zero: 15 bytes from byte 18, after the Set operation and port 4.
    rig.page.SetWakeupDialog(QDate(2010, 3, 5), "07", "05", 1);
    rig.page.MoringCallForm().findChild<QPushButton*>("TeButton1")->click();
    EXPECT_EQ(pbx::ReadI16(rig.sender.sent.back(), 12), int16_t(WakeupOp::Set));
    EXPECT_EQ(pbx::ReadI16(rig.sender.sent.back(), 16), 4);
    EXPECT_EQ(rig.sender.sent.back().mid(18, 15), QByteArray("20100305070501\0", 15));

    // The status button opens the class dialog on the extension's line; "应用..." sends it.
    rig.page.PanelWidget(4)->StatusButton()->click();
    THintForm& hint = rig.page.HintForm();
    EXPECT_TRUE(hint.isVisible());
    // The class box opens on the extension's line; choosing index 2 sends a `ServiceLevel` message
    // carrying port 4 at byte 16 and 2 at byte 18.
    EXPECT_EQ(hint.findChild<QComboBox*>("srvClass_TeComboBox")->currentText(),
              QStringLiteral("5:内线"));
    hint.findChild<QComboBox*>("srvClass_TeComboBox")->setCurrentIndex(2);
    hint.findChild<QPushButton*>("srvClsApply_TeButton")->click();
    EXPECT_EQ(rig.sender.TypeOf(rig.sender.sent.size() - 1), int16_t(pbx::MsgType::ServiceLevel));
    EXPECT_EQ(pbx::ReadI16(rig.sender.sent.back(), 16), 4);
    EXPECT_EQ(pbx::ReadI16(rig.sender.sent.back(), 18), 2);

    // A trunk's status button does nothing.
    hint.close();
    rig.Item(6, 5, 1, "03");
    rig.page.PanelWidget(6)->StatusButton()->click();
    EXPECT_FALSE(hint.isVisible());
}

TEST(StatusPageTest, LegendColourChangesStateColourButNotExistingPanels) {
    Rig rig;
    rig.Item(0, 1, 1, "8001");
    // The panel's colour is taken before the change, so the test can show that the change does not
    // repaint existing panels.
    const QColor old = rig.page.PanelWidget(0)->palette().color(QPalette::Window);
    // The injected chooser stands in for the colour dialog; `ChooseLegendColor` writes its answer
    // into the shared `colors` table and the legend.
    rig.page.SetColorChooser([](const QColor&) { return QColor(10, 20, 30); });
    rig.page.ChooseLegendColor(1);
    EXPECT_EQ(rig.colors[1], RgbColor(10, 20, 30));
    EXPECT_EQ(rig.page.LegendColor(1), QColor(10, 20, 30));
    EXPECT_EQ(rig.page.PanelWidget(0)->palette().color(QPalette::Window), old);
    // The next update for panel 0 repaints it with the new state colour.
    rig.Item(0, 1, 1, "8001");
    EXPECT_EQ(rig.page.PanelWidget(0)->palette().color(QPalette::Window), QColor(10, 20, 30));
    // Cancel changes nothing.
    rig.page.SetColorChooser([](const QColor&) { return QColor(); });
    rig.page.ChooseLegendColor(1);
    EXPECT_EQ(rig.colors[1], RgbColor(10, 20, 30));
}

TEST(StatusPageTest, LayoutButtonsSaveAndLoadThePanelOrder) {
    Rig rig;
    // Saving before any layout was loaded writes no file.
    rig.page.findChild<QPushButton*>("savePhones_tefxButton")->click();
    EXPECT_FALSE(QFile::exists(rig.dir.filePath("PhonePanels.xml")));  // nothing loaded yet
    rig.page.LoadLayout();  // no file: a save may create it
    for (int i : {2, 0, 1}) rig.Item(i, 1, 1, QString::number(8000 + i));
    // Dropping 1 onto 2 from further left in the same row puts 1 before 2, so 1 moves to the first
    // slot at (4, 4).
    rig.page.DropPanel(1, 2);  // same row, further left: before it
    EXPECT_EQ(rig.page.Panels().Order(), QList<int>({1, 2, 0}));
    EXPECT_EQ(rig.page.PanelWidget(1)->pos(), QPoint(4, 4));
    rig.page.findChild<QPushButton*>("savePhones_tefxButton")->click();
    ASSERT_TRUE(QFile::exists(rig.dir.filePath("PhonePanels.xml")));
    rig.page.findChild<QPushButton*>("clearPhonePanel_tefxButton")->click();
    EXPECT_TRUE(rig.page.Panels().Order().isEmpty());
    // Pending events run before loading, so the load starts from a page that has no panels.
    QApplication::processEvents();
    rig.page.findChild<QPushButton*>("LoadPhones_tefxButton")->click();
    EXPECT_EQ(rig.page.Panels().Order(), QList<int>({1, 2, 0}));
}

// The file is cut off inside an attribute. Two loads give one balloon, and the next save keeps the
// old bytes in "PhonePanels.xml.damaged" and writes a layout that loads back as {3, 1} with no
// further balloon.
TEST(StatusPageTest, DamagedLayoutFileIsToldOnceAndReplacedByTheNextSaveKeepingItBeside) {
    Rig rig;
    const QString file = rig.dir.filePath("PhonePanels.xml");
    const QByteArray damaged = "<?xml version=\"1.0\"?><PhonePanels><PhonePanelsGrp1 name=";
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(damaged);
    }
    auto told = [&] {
        int n = 0;
        for (const auto& b : rig.notifier.Balloons())
            n += b.text.contains(QStringLiteral("布局文件已损坏")) ? 1 : 0;
        return n;
    };
    rig.page.LoadPanelsAndRefresh();
    rig.page.LoadPanelsAndRefresh();  // the next login: not told again
    EXPECT_EQ(told(), 1);
    for (int i : {3, 1}) rig.Item(i, 1, 1, QString::number(8000 + i));
    rig.page.findChild<QPushButton*>("savePhones_tefxButton")->click();
    QFile kept(file + ".damaged");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), damaged);
    rig.page.findChild<QPushButton*>("clearPhonePanel_tefxButton")->click();
    QApplication::processEvents();
    rig.page.LoadLayout();
    EXPECT_EQ(rig.page.Panels().Order(), QList<int>({3, 1}));
    EXPECT_EQ(told(), 1);
}

}  // namespace

#include "console/ui/CallButtons.h"

namespace {

// `Rig` from the earlier block is usable here because reopening an unnamed namespace in one file
// adds to the same namespace. The dial lambda returns the current `dial` text, so the test can
// change it between clicks.
TEST(CallButtonsTest, KeysNeedABusyPhoneAndHookNeedsComputerMode) {
    Rig rig;
    QString dial = "  ";
    TCallButtons buttons(rig.calls, rig.state, [&dial] { return dial; });
    auto click = [&](const char* name) { buttons.findChild<QPushButton*>(name)->click(); };
    for (const char* name : {"tefxButton1", "tefxButton2", "tefxButton3", "tefxSpeedButton2"})
        click(name);
    EXPECT_TRUE(rig.sender.sent.empty());  // idle phone, blank dial box

    // While dialling, hold, conference and cancel send one message each, with the key code at byte
    // 12.
    rig.state.PhoneState = uint8_t(pbx::PhoneState::Dialing);
    click("tefxButton1");
    click("tefxButton2");
    click("tefxButton3");
    ASSERT_EQ(rig.sender.sent.size(), 3u);
    EXPECT_EQ(uint8_t(rig.sender.sent[0][12]), pbx::kKeyHold);
    EXPECT_EQ(uint8_t(rig.sender.sent[1][12]), pbx::kKeyConference);
    EXPECT_EQ(uint8_t(rig.sender.sent[2][12]), pbx::kKeyCancel);
    dial = "8002";
    // With "8002" in the dial box, speed button 2 sends two messages: the transfer key and then a
    // `DialDigits` message.
    click("tefxSpeedButton2");  // dialling: transfer key, then the digits
    ASSERT_EQ(rig.sender.sent.size(), 5u);
    EXPECT_EQ(uint8_t(rig.sender.sent[3][12]), pbx::kKeyTransfer);
    EXPECT_EQ(rig.sender.TypeOf(4), int16_t(pbx::MsgType::DialDigits));

    // This button sends the no-disturb command with 1 at byte 16.
    click("tefxButton5");
    EXPECT_EQ(pbx::ReadI16(rig.sender.sent.back(), 12), pbx::kCmdNoDisturb);
    EXPECT_EQ(pbx::ReadI16(rig.sender.sent.back(), 16), 1);

    auto* ctrl = buttons.findChild<QPushButton*>("CtrlMode_tefxButton");
    auto* offHook = buttons.findChild<QPushButton*>("Offhook_tefxButton");
    EXPECT_FALSE(offHook->isEnabled());
    // The mode button toggles its caption; the off-hook button is enabled only in computer mode,
    // and switching back to phone mode disables the on-hook button.
    ctrl->click();
    EXPECT_EQ(ctrl->text(), QStringLiteral("电脑模式"));
    EXPECT_TRUE(offHook->isEnabled());
    offHook->click();
    EXPECT_EQ(pbx::ReadI16(rig.sender.sent.back(), 12), pbx::kCmdOffHook);
    ctrl->click();
    EXPECT_EQ(ctrl->text(), QStringLiteral("话机模式"));
    EXPECT_FALSE(buttons.findChild<QPushButton*>("Onhook_tefxButton")->isEnabled());
}

}  // namespace

#include <QWheelEvent>

namespace {

// Delivers a drop of panel `source` at `pos`, given in the target panel's coordinates.
void DropAt(TPhonePanelWidget* target, int source, QPoint pos) { target->DropFrom(source, pos); }

TEST(StatusPageTest, DropOnPanelOrLabelMovesButNotOnTheStatusButton) {
    Rig rig;
    for (int i : {0, 1, 2}) rig.Item(i, 1, 1, QString::number(8000 + i));
    TPhonePanelWidget* target = rig.page.PanelWidget(0);
    // A drop on the status button's centre leaves the order alone, while a drop on the number
    // label moves 2 before 0; a panel dropped on itself changes nothing.
    DropAt(target, 2, target->StatusButton()->geometry().center());
    EXPECT_EQ(rig.page.Panels().Order(), QList<int>({0, 1, 2}));
    DropAt(target, 2, target->NumberLabel()->geometry().center());
    EXPECT_EQ(rig.page.Panels().Order(), QList<int>({2, 0, 1}));
    DropAt(target, 0, QPoint(2, 50));  // onto itself
    EXPECT_EQ(rig.page.Panels().Order(), QList<int>({2, 0, 1}));
}

TEST(StatusPageTest, WheelOverTheConsoleScrollsThePanelsTenPixelsANotch) {
    Rig rig;
    QWidget console;
    // Wheel events sent to `console` are routed to the page's scroll box; 40 panels in a 200×150
    // page make the bar range exceed 30.
    rig.page.RouteWheelFrom(&console);
    rig.page.resize(200, 150);
    rig.page.show();
    for (int i = 0; i < 40; ++i) rig.Item(i, 1, 1, QString::number(8000 + i));
    auto* bar = rig.page.findChild<QScrollArea*>("TeScrollBox1")->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 30);
    // An angle delta of -240 is two notches down, moving the bar from 0 to 20; +120 is one notch
    // up, moving it back to 10.
    QWheelEvent down(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -240), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&console, &down);
    EXPECT_EQ(bar->value(), 20);
    QWheelEvent up(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&console, &up);
    EXPECT_EQ(bar->value(), 10);
}

}  // namespace
