// Tests of the console's small windows: SMS window, wake-up dialog, phone-class dialog and the
// user-information window, driven through their controls.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include "console/ConsoleFakes.h"
#include "console/ui/GsmForm.h"
#include "console/ui/HintForm.h"
#include "console/ui/MoringCallForm.h"
#include "console/ui/UserInfoForm.h"
#include "core/HostParam.h"
#include "pbx/MsgHead.h"
#include "platform/ScriptedPrompter.h"

using namespace core;
using namespace platform;

namespace {

using namespace console;

// Finds a child by object name and reports a miss with that name; the null is returned to the
// caller.
template <typename T>
T* Child(QWidget& w, const char* name) {
    T* c = w.findChild<T*>(QLatin1String(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
}

// With reply "800" and company "ABC", an empty body leaves 70 - 13 = 57. A body of 64 makes it -7,
// so the send button sends nothing and the window stays open.
TEST(GsmFormTest, SendsWithTheBudgetShownAndKeepsReplyAndCompanyInSettings) {
    test::RecordingSender sender;
    sender.id = 3;
    TNetPhoneSysParam state;
    RecordingNotifier notifier;
    ScriptedPrompter prompter;
    TSmsSession sms(sender, state, notifier, prompter);
    THostParam settings;
    settings.SMSReturnNos = "800";
    settings.SMSCompany = "ABC";
    TGsmForm form(sms, settings);

    form.ShowFor("13800001111");
    EXPECT_EQ(Child<QLineEdit>(form, "CallTelNo_TeSEdit")->text(), "800");
    EXPECT_EQ(Child<QLabel>(form, "SmsBudget_Label")->text(), QStringLiteral("尚可输入57个字符。"));
    Child<QPlainTextEdit>(form, "SMSBody_TeMemo")->setPlainText(QString(64, 'x'));
    EXPECT_EQ(Child<QLabel>(form, "SmsBudget_Label")->text(), QStringLiteral("警告:字符数超界!"));
    Child<QPushButton>(form, "TeButton1")->click();
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_TRUE(form.isVisible());

    // A valid send hides the window and writes the edited company back into the settings.
    Child<QPlainTextEdit>(form, "SMSBody_TeMemo")->setPlainText("hi");
    Child<QLineEdit>(form, "Company_TeSEdit")->setText("XYZ");
    Child<QPushButton>(form, "TeButton1")->click();
    EXPECT_EQ(sender.sent.size(), 1u);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(settings.SMSCompany, "XYZ");

    // The go-ahead sends the window's current text.
    QByteArray ready(16, '\0');
    ready[12] = 3;
    sms.OnStatus(ready);
    ASSERT_EQ(sender.sent.size(), 2u);
    EXPECT_TRUE(sender.sent[1].contains("M:0017hi \xbb\xd8\xb8\xb4:800 [XYZ]"));
}

// OK sends CancelRequested while the switch is off and SetRequested after Fill turns it on. "07"
// and "05" arrive as 7 and 5.
TEST(MoringCallFormTest, OkSendsSetOrCancelFromTheSwitch) {
    TMoringCallForm dialog;
    struct Set {
        QDate date;
        int hour;
        int minute;
    };
    QList<Set> set;
    int cancels = 0;
    QObject::connect(&dialog, &TMoringCallForm::SetRequested, [&](const QDate& d, int h, int m) {
        set.append({d, h, m});
    });
    QObject::connect(&dialog, &TMoringCallForm::CancelRequested, [&] { ++cancels; });
    dialog.SetExtension("8001");
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("叫醒设置-8001"));
    EXPECT_EQ(Child<QLabel>(dialog, "TelNos_StaticText")->text(), "8001");

    Child<QPushButton>(dialog, "TeButton1")->click();  // starts at "关"
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(set.count(), 0);

    dialog.Fill(QDate(2010, 3, 5), "07", "05", 1);
    Child<QPushButton>(dialog, "TeButton1")->click();
    ASSERT_EQ(set.count(), 1);
    EXPECT_EQ(set[0].date, QDate(2010, 3, 5));
    EXPECT_EQ(set[0].hour, 7);
    EXPECT_EQ(set[0].minute, 5);

    // A reply that cannot be read leaves the fields of the previous use.
    dialog.Fill(QDate(), "x", "", 7);
    EXPECT_EQ(Child<QSpinBox>(dialog, "MoCall_Hour_TeSpinEdit")->value(), 7);
    EXPECT_EQ(Child<QDateEdit>(dialog, "MoCallDate_TeDateTimePicker")->date(), QDate(2010, 3, 5));
    // The second button emits neither signal, so the count stays at 2.
    Child<QPushButton>(dialog, "TeButton2")->click();
    EXPECT_EQ(set.count() + cancels, 2);
}

// ShowFor selects the line at the given level, so level 4 shows the fifth line "5:内线". Apply sends
// the selected index as the level, giving (12, 2).
TEST(HintFormTest, SelectsTheExtensionsClassAndAppliesTheChosenOne) {
    THintForm dialog;
    QList<std::pair<int, int>> level;
    QObject::connect(&dialog, &THintForm::LevelRequested, [&](int port, int l) {
        level.append({port, l});
    });
    auto* classes = Child<QComboBox>(dialog, "srvClass_TeComboBox");
    dialog.ShowFor(12, "8001", 4);
    EXPECT_EQ(classes->currentText(), QStringLiteral("5:内线"));
    EXPECT_EQ(Child<QLabel>(dialog, "TelNos_LMDLabel")->text(), QStringLiteral("号码:8001"));
    classes->setCurrentIndex(2);
    Child<QPushButton>(dialog, "srvClsApply_TeButton")->click();
    ASSERT_EQ(level.count(), 1);
    EXPECT_EQ(level[0], std::make_pair(12, 2));

    // The exchange's classes replace the list; a level without a line selects nothing, and
    // "应用..." then asks for nothing.
    dialog.ClearClassList();
    dialog.AppendClassLine("1:A");
    dialog.AppendClassLine("2:B");
    // Level 6 has no line among the two loaded, so nothing is selected and apply sends nothing.
    dialog.ShowFor(13, "8002", 6);
    EXPECT_EQ(classes->currentIndex(), -1);
    Child<QPushButton>(dialog, "srvClsApply_TeButton")->click();
    EXPECT_EQ(level.count(), 1);
    dialog.SetApplyEnabled(false);
    EXPECT_FALSE(Child<QPushButton>(dialog, "srvClsApply_TeButton")->isEnabled());
}

// The number sits in the 21-byte text at byte 12 of a 120-byte message. The bytes appended after
// byte 120 show as the function codes.
TEST(UserInfoFormTest, ShowsTheLinesAndFunctionCodes) {
    QByteArray msg(120, '\0');
    pbx::WriteText(msg, 12, 21, "8001");
    msg += "*51";
    TUserInfoForm form;
    form.ShowMessage(msg);
    EXPECT_TRUE(form.isVisible());
    const QString info = Child<QPlainTextEdit>(form, "UserInfo_TeMemo")->toPlainText();
    EXPECT_EQ(info.split('\n').size(), 5);
    EXPECT_TRUE(info.startsWith(QStringLiteral("    电话号码:8001\n")));
    EXPECT_EQ(Child<QPlainTextEdit>(form, "FunCodes_TeMemo")->toPlainText(), "*51");
}

}  // namespace
