// The contact page, result page, quick search and task windows driven as an operator would.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTemporaryDir>

#include "console/ContactBook.h"
#include "console/ui/CallLogPage.h"
#include "console/ui/ContactBookPages.h"
#include "console/ui/ContactPage.h"
#include "console/ui/ContactResultPage.h"
#include "console/ui/MemoFindDialog.h"
#include "console/ui/TasksForm.h"
#include "core/DbSchema.h"
#include "platform/Clock.h"
#include "platform/RecordingLogSink.h"
#include "platform/ScriptedPrompter.h"

using namespace console;
using namespace core;
using namespace platform;

namespace {

// Each test gets a fresh database file in its own temporary directory, upgraded to the main
// schema. The store, result set and book are built on top of it in declaration order.
class ConsoleWindowsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(db_.Open(dir_.filePath(QStringLiteral("Notes_DB.db")),
                             TDbConnection::Mode::ReadWriteCreate)
                        .Ok());
        ASSERT_TRUE(UpgradeSchema(db_.Db(), MainDbSchema(), log_).Ok());
    }
    // Counts the stored contacts with a name search whose text is empty. The tests rely on it
    // returning every row.
    int ContactRows() {
        return static_cast<int>(store_.Search({TContactSearchKind::Name, {}}).Value.size());
    }

    QTemporaryDir dir_;
    // The connection name is passed to the database connection and shared by every test in this
    // fixture.
    TDbConnection db_{QStringLiteral("console-ui-test")};
    RecordingLogSink log_;
    ScriptedPrompter prompter_;
    // The fixed clock makes the finish times and the task shades predictable: the day is
    // 2026-06-15 at 10:00:00.
    FakeClock clock_{QDateTime(QDate(2026, 6, 15), QTime(10, 0, 0))};
    TMaininfoStore store_{db_};
    TContactResultSet results_{store_};
    TContactBook book_{store_, results_, prompter_, log_};
};

// The name and company hold a quote and a percent sign, so the save and the search must carry them
// through as plain text.
TEST_F(ConsoleWindowsTest, ContactPageSavesPastesAndTheCallerPageLocates) {
    TContactPage page(TContactPage::Mode::Edit, book_, store_, prompter_);
    page.Field("Name")->setText(QStringLiteral("张三 'O'"));
    page.Field("phone1")->setText(QStringLiteral("8001"));
    page.Field("Company")->setText(QStringLiteral("公司 100%"));
    page.GroupBox()->setCurrentText(QStringLiteral("客户"));
    page.Memo()->setPlainText(QStringLiteral("第一行\n第二行"));
    page.Save();
    ASSERT_EQ(ContactRows(), 1);
    const int id = book_.CurrentID();
    EXPECT_GT(id, 0);
    // Save leaves the group list empty, and it only shows "客户" after RefreshGroupNames reads the
    // names back.
    EXPECT_EQ(page.GroupBox()->count(), 0);  // the list is refilled by whoever hears the signal
    page.RefreshGroupNames();
    EXPECT_EQ(page.GroupBox()->itemText(0), QStringLiteral("客户"));

    // Copy, then paste onto another contact's page: its own name and mobile stay.
    page.CopyContact();
    // Clearing the fields and setting the current ID to -1 makes the next Save insert a second
    // contact rather than overwrite the first.
    page.ClearFields();
    book_.SetCurrentID(-1);
    page.Field("Name")->setText(QStringLiteral("李四"));
    page.Field("MobilePhone")->setText(QStringLiteral("139"));
    // Paste copies the fields from the copied contact but leaves the name and mobile typed here.
    // Phone1 ends empty even though the copied contact had 8001, while the company is carried
    // over.
    page.PasteContact();
    EXPECT_EQ(page.Field("Name")->text(), QStringLiteral("李四"));
    EXPECT_EQ(page.Field("MobilePhone")->text(), QStringLiteral("139"));
    EXPECT_EQ(page.Field("phone1")->text(), QString());
    EXPECT_EQ(page.Field("Company")->text(), QStringLiteral("公司 100%"));
    page.Save();
    EXPECT_EQ(ContactRows(), 2);

    // The page's contact is remembered so that the later check can show a caller lookup does not
    // move the book's current contact.
    const int pageID = book_.CurrentID();
    TContactPage caller(TContactPage::Mode::CallerInfo, book_, store_, prompter_);
    EXPECT_TRUE(caller.LocateByPhone1(QStringLiteral("8001")));
    EXPECT_EQ(caller.Field("Name")->text(), QStringLiteral("张三 'O'"));
    EXPECT_TRUE(caller.Field("Name")->isReadOnly());
    EXPECT_EQ(book_.CurrentID(), pageID);  // the contact page keeps its contact
    // A number with no match clears the caller fields and returns false.
    EXPECT_FALSE(caller.LocateByPhone1(QStringLiteral("9999")));
    EXPECT_EQ(caller.Field("Name")->text(), QString());
}

// Calling passes the mobile number exactly as typed. Texting drops the spaces and the leading 0,
// so the SMS request gets "13900000000".
TEST_F(ConsoleWindowsTest, NumberMenuAsksForCallsAndTextsWithTheSmsNumber) {
    TContactPage page(TContactPage::Mode::Edit, book_, store_, prompter_);
    QStringList dial, sms;
    QObject::connect(&page, &TContactPage::DialRequested, [&](const QString& n) { dial << n; });
    QObject::connect(&page, &TContactPage::SmsRequested, [&](const QString& n) { sms << n; });
    page.Field("MobilePhone")->setText(QStringLiteral(" 013900000000 "));
    page.CallMobile();
    page.TextMobile();
    EXPECT_EQ(dial, QStringList{QStringLiteral(" 013900000000 ")});
    EXPECT_EQ(sms, QStringList{QStringLiteral("13900000000")});
}

TEST_F(ConsoleWindowsTest, MemoSearchSelectsHitsAndTellsWhenDone) {
    TContactPage page(TContactPage::Mode::Edit, book_, store_, prompter_);
    page.Memo()->setPlainText(QStringLiteral("call Bob\nbob again"));
    TMemoFindDialog& find = *page.FindDialog();
    page.OpenMemoFind();
    find.SetFindText(QStringLiteral("bob"));
    find.FindNext();
    // The search ignores case: in "call Bob" the first hit starts at index 5.
    EXPECT_EQ(page.Memo()->textCursor().selectionStart(), 5);
    EXPECT_EQ(page.Memo()->textCursor().selectedText(), QStringLiteral("Bob"));
    find.FindNext();
    // The second hit is the lowercase "bob" that starts the second line, at index 9, since "call
    // Bob\n" is 9 characters long.
    EXPECT_EQ(page.Memo()->textCursor().selectionStart(), 9);
    // A third search finds nothing. It reports that the document search is finished and keeps the
    // last selection.
    find.FindNext();
    EXPECT_EQ(prompter_.Texts(), std::vector<QString>{QStringLiteral("文档搜索完毕!")});
    EXPECT_EQ(page.Memo()->textCursor().selectedText(), QStringLiteral("bob"));  // kept
    find.close();
}

TEST_F(ConsoleWindowsTest, QuickSearchFollowsTypingAndDeletingThePagesContactEmptiesIt) {
    TContactPage page(TContactPage::Mode::Edit, book_, store_, prompter_);
    TContactResultPage result(book_, results_);
    TContactQuickSearch quick(book_);
    QObject::connect(&quick, &TContactQuickSearch::ResultsChanged, &result,
                     &TContactResultPage::Refresh);
    QObject::connect(&result, &TContactResultPage::CurrentContactDeleted, &page,
                     &TContactPage::ClearFields);
    for (const char* n : {"anna", "ann", "bob"}) {
        TMaininfoRecord r;
        r.Name = QString::fromLatin1(n);
        ASSERT_TRUE(store_.Insert(r).Ok());
    }
    page.Field("Name")->setText(QStringLiteral("anna"));
    page.Save();  // a fourth contact, shown on the page

    // With the three inserted names and the saved "anna", "a" matches the three names containing
    // it and "anna" matches the two copies. Clearing the entry leaves the last result shown.
    quick.NameEntry()->setCurrentText(QStringLiteral("a"));
    EXPECT_EQ(result.Table()->rowCount(), 3);
    quick.NameEntry()->setCurrentText(QStringLiteral("anna"));
    EXPECT_EQ(result.Table()->rowCount(), 2);
    quick.NameEntry()->setCurrentText(QString());
    EXPECT_EQ(result.Table()->rowCount(), 2);  // an empty entry runs nothing

    // The last row is the contact shown on the page. After a confirmed delete,
    // CurrentContactDeleted clears the page and the current ID becomes -1.
    result.Last();
    EXPECT_EQ(result.Table()->currentRow(), 1);
    prompter_.Answer(BoxAnswer::Yes);
    result.DeleteCurrent();
    EXPECT_EQ(result.Table()->rowCount(), 1);
    EXPECT_EQ(book_.CurrentID(), -1);
    EXPECT_EQ(page.Field("Name")->text(), QString());
    EXPECT_EQ(ContactRows(), 3);
}

TEST_F(ConsoleWindowsTest, TasksAreSavedSortedShadedFilteredAndDeleted) {
    TTaskStore store(db_);
    TTasksForm list(store, prompter_, clock_, log_);
    TTaskEditForm& edit = *list.EditForm();

    // A task without a title is refused with a prompt and nothing is stored.
    list.NewTask();
    edit.Save();  // no title
    EXPECT_EQ(prompter_.Texts().back(), QStringLiteral("事务标题不能为空!"));
    EXPECT_TRUE(list.Tasks().empty());

    const QDateTime now = clock_.Now();
    // The deadlines are tomorrow, now and yesterday. The grid sorts them by deadline, with the
    // overdue one first and the later one last.
    const struct {
        const char* title;
        QDateTime deadline;
    } tasks[] = {
        {"later 'x'", now.addDays(1)}, {"today 100%", now}, {"overdue 逾期", now.addDays(-1)}};
    for (const auto& t : tasks) {
        list.NewTask();
        edit.TitleEdit()->setText(QString::fromUtf8(t.title));
        edit.LastTimeEdit()->setDateTime(t.deadline);
        EXPECT_TRUE(edit.isEnabled());
        edit.Save();
        EXPECT_TRUE(edit.isHidden());
        EXPECT_TRUE(list.isEnabled());
    }
    ASSERT_EQ(list.Grid()->rowCount(), 3);
    EXPECT_EQ(list.Grid()->item(0, TTasksForm::kTitle)->text(), QStringLiteral("overdue 逾期"));
    EXPECT_EQ(list.Grid()->item(2, TTasksForm::kTitle)->text(), QStringLiteral("later 'x'"));
    // An overdue deadline gets (255,207,136), a deadline after today gets (198,213,238), and
    // today's row takes the palette's tooltip base colour.
    EXPECT_EQ(list.Grid()->item(0, 0)->background().color(), QColor(255, 207, 136));
    EXPECT_EQ(list.Grid()->item(2, 0)->background().color(), QColor(198, 213, 238));
    EXPECT_EQ(list.Grid()->item(1, 0)->background().color(),
              list.palette().color(QPalette::ToolTipBase));

    // Finish the overdue task: no shade, and the stored row follows.
    list.Grid()->setCurrentCell(0, 0);
    // While a task is open for editing, the list is disabled and only the edit form takes input.
    list.OpenCurrentTask();
    EXPECT_FALSE(list.isEnabled());
    EXPECT_TRUE(edit.isEnabled());
    // Finishing a task stores status 1 and the clock's current time as the finish time, and
    // removes the row's shade.
    edit.MarkFinished();
    edit.Save();
    const int id = list.Tasks()[0].ID;
    EXPECT_EQ(store.Get(id).Value.status, 1);
    EXPECT_EQ(store.Get(id).Value.finishDatetime, now);
    EXPECT_EQ(list.Grid()->item(0, 0)->background().style(), Qt::NoBrush);

    // Marked open again: status 0, the finish time kept.
    list.Grid()->setCurrentCell(0, 0);
    list.OpenCurrentTask();
    // Marking a task open shows "(无)" in the form. Once saved, the status is 0, but the stored
    // finish time and the grid column still hold the old time.
    edit.MarkOpen();
    EXPECT_EQ(edit.FinishLabel()->text(), QStringLiteral("(无)"));
    edit.Save();
    EXPECT_EQ(store.Get(id).Value.status, 0);
    EXPECT_EQ(store.Get(id).Value.finishDatetime, now);
    EXPECT_EQ(list.Grid()->item(0, TTasksForm::kFinish)->text(),
              QStringLiteral("2026-06-15 10:00:00"));
    list.Grid()->setCurrentCell(0, 0);
    list.OpenCurrentTask();  // the kept finish time is shown again
    EXPECT_EQ(edit.FinishLabel()->text(), QStringLiteral("2026-06-15 10:00:00"));
    // Rejecting the edit form re-enables the list without saving.
    edit.reject();
    EXPECT_TRUE(list.isEnabled());

    // No task is finished now, so the Finished filter hides all three rows. The Open filter shows
    // them again.
    list.SetFilter(TTasksForm::Filter::Finished);
    for (int r = 0; r < 3; ++r) EXPECT_TRUE(list.Grid()->isRowHidden(r));
    list.SetFilter(TTasksForm::Filter::Open);
    EXPECT_FALSE(list.Grid()->isRowHidden(0));

    list.Grid()->setCurrentCell(2, 0);
    // A No answer keeps the task. A Yes removes it, after which Get for its ID returns a record
    // with ID 0.
    prompter_.Answer(BoxAnswer::No);
    list.DeleteCurrentTask();
    EXPECT_EQ(list.Tasks().size(), 3u);
    prompter_.Answer(BoxAnswer::Yes);
    const int laterID = list.Tasks()[2].ID;
    list.DeleteCurrentTask();
    EXPECT_EQ(list.Tasks().size(), 2u);
    EXPECT_EQ(store.Get(laterID).Value.ID, 0);
}

}  // namespace

namespace {

// The grid reads the stored task when the form is built. CheckDay re-shades it as the fake clock
// moves a day at a time: a deadline of tomorrow becomes today's colour, then the overdue colour.
TEST_F(ConsoleWindowsTest, StoredTasksAreReadAtStartAndTheirShadesMoveOnWithTheDate) {
    TTaskStore store(db_);
    TTaskType t;
    t.title = QStringLiteral("明天");
    t.createDatetime = clock_.Now();
    t.lastDateTime = clock_.Now().addDays(1);
    ASSERT_TRUE(store.Insert(t).Ok());
    TTasksForm list(store, prompter_, clock_, log_);
    ASSERT_EQ(list.Tasks().size(), 1u);
    auto shade = [&] { return list.Grid()->item(0, 0)->background().color(); };
    EXPECT_EQ(shade(), QColor(198, 213, 238));
    list.CheckDay();  // same day: unchanged
    EXPECT_EQ(shade(), QColor(198, 213, 238));
    clock_.AdvanceMs(24 * 3600 * 1000);
    list.CheckDay();
    EXPECT_EQ(shade(), list.palette().color(QPalette::ToolTipBase));
    clock_.AdvanceMs(24 * 3600 * 1000);
    list.CheckDay();
    EXPECT_EQ(shade(), QColor(255, 207, 136));
}

// A database that refuses the task table: the operator reads what failed in Chinese, the
// database's own words go to the log, and the list keeps what it showed.
TEST_F(ConsoleWindowsTest, TaskDatabaseFaultsAreToldInChinese) {
    TTaskStore store(db_);
    // Dropping Task_Table makes both the initial read and the later save fail. The operator sees a
    // Chinese message while the log records the failure together with the table's name.
    ASSERT_TRUE(RunSql(db_.Db(), QStringLiteral("drop table Task_Table")).Ok());
    TTasksForm list(store, prompter_, clock_, log_);
    ASSERT_FALSE(prompter_.Texts().empty());
    EXPECT_EQ(prompter_.Texts().back(), QStringLiteral("读取事务失败:数据库出错,请稍后重试。"));
    TTaskType t;
    t.title = QStringLiteral("回电");
    EXPECT_FALSE(list.SaveTask(t, true));
    EXPECT_EQ(prompter_.Texts().back(), QStringLiteral("保存事务失败:数据库出错,请稍后重试。"));
    EXPECT_TRUE(list.Tasks().empty());
    EXPECT_TRUE(log_.Contains(QStringLiteral("保存事务失败")));
    EXPECT_TRUE(log_.Contains(QStringLiteral("Task_Table")));
}

// Each call is added one second after the last, so their times differ and the lists sort newest
// first.
TEST_F(ConsoleWindowsTest, CallLogListsCallsByKindAndCallsBackAndDeletes) {
    TConRecordsStore store(db_, clock_);
    const struct {
        const char* number;
        TConCallState state;
    } calls[] = {{"8001", TConCallState::Missed},
                 {"", TConCallState::Missed},
                 {"8002", TConCallState::Answered},
                 {"013900000000", TConCallState::Dialled}};
    for (const auto& c : calls) {
        ASSERT_TRUE(store.Add(QString::fromLatin1(c.number), static_cast<int>(c.state)).Ok());
        clock_.AdvanceMs(1000);
    }
    TCallLogPage page(store, log_);
    page.Reload();
    // The latest-incoming list holds the missed and answered calls, 3 in all. The dialled call
    // appears only in its own list.
    EXPECT_EQ(page.List(TCallLogPage::kLatestIncoming)->count(), 3);
    EXPECT_EQ(page.List(TCallLogPage::kMissed)->count(), 2);
    EXPECT_EQ(page.List(TCallLogPage::kAnswered)->count(), 1);
    EXPECT_EQ(page.List(TCallLogPage::kDialled)->count(), 1);
    // Newest first.
    EXPECT_TRUE(page.List(TCallLogPage::kLatestIncoming)->item(0)->text().endsWith("8002"));

    QStringList dialled;
    QObject::connect(&page, &TCallLogPage::DialRequested, [&](const QString& n) { dialled << n; });
    // Calling back the missed call that has no number emits nothing, so only 8001 and the dialled
    // number, unchanged, reach DialRequested.
    page.List(TCallLogPage::kMissed)->setCurrentRow(0);  // the call without a number: "?"
    page.CallBack(TCallLogPage::kMissed);
    page.List(TCallLogPage::kMissed)->setCurrentRow(1);
    page.CallBack(TCallLogPage::kMissed);
    page.List(TCallLogPage::kDialled)->setCurrentRow(0);
    page.CallBack(TCallLogPage::kDialled);
    EXPECT_EQ(dialled, (QStringList{QStringLiteral("8001"), QStringLiteral("013900000000")}));

    // Deleting the 8001 missed call removes it from both the missed list and the incoming list,
    // and leaves 3 rows in the store.
    page.List(TCallLogPage::kMissed)->setCurrentRow(1);
    page.DeleteCurrent(TCallLogPage::kMissed);
    EXPECT_EQ(page.List(TCallLogPage::kMissed)->count(), 1);
    EXPECT_EQ(page.List(TCallLogPage::kLatestIncoming)->count(), 2);
    EXPECT_EQ(store.Latest().Value.size(), 3u);
}

}  // namespace

namespace {

TEST_F(ConsoleWindowsTest, WiredPagesLocateCallersAndShowSearchesAndGroups) {
    // The wired pages share one book. The group list of the quick search is refilled on save,
    // while ResultsShown fires only for searches.
    TContactBookPages pages(db_, prompter_, clock_, log_);
    int shown = 0;
    QObject::connect(&pages, &TContactBookPages::ResultsShown, [&] { ++shown; });
    TContactPage& page = *pages.ContactPage();
    page.Field("Name")->setText(QStringLiteral("王五"));
    page.Field("phone1")->setText(QStringLiteral("8005"));
    page.Field("Company")->setText(QStringLiteral("公司"));
    page.GroupBox()->setCurrentText(QStringLiteral("供应商"));
    page.Save();
    EXPECT_EQ(pages.QuickSearch()->GroupEntry()->findText(QStringLiteral("供应商")), 0);
    EXPECT_EQ(shown, 0);  // a save does not bring the results forward

    pages.LocateMaininfo(QStringLiteral("Phone1"), QStringLiteral("8005"));
    EXPECT_EQ(pages.CallerName(), QStringLiteral("王五"));
    EXPECT_EQ(pages.CallerCompany(), QStringLiteral("公司"));
    pages.LocateMaininfo(QStringLiteral("Phone1"), QStringLiteral("0000"));
    EXPECT_EQ(pages.CallerName(), QString());

    const int before = shown;
    // The name is searched with its surrounding spaces, and the search still finds the one
    // contact.
    pages.FindMaininfoByName(QStringLiteral(" 王 "));
    EXPECT_EQ(shown, before + 1);
    EXPECT_EQ(pages.ResultPage()->Table()->rowCount(), 1);
    // The caller page is filled from the stored record for 8005. Its same-company search counts as
    // a second shown result.
    pages.CallerPage()->ToFields(*store_.FindByPhone1(QStringLiteral("8005")).Value);
    pages.CallerPage()->SearchSameCompany();
    EXPECT_EQ(shown, before + 2);
}

}  // namespace
