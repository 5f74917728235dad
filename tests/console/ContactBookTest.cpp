// The contact page's save, paste, searches and result-row deletion with the operator's messages.
#include <gtest/gtest.h>

#include "ConsoleDbFixture.h"
#include "console/ContactBook.h"
#include "platform/RecordingLogSink.h"
#include "platform/ScriptedPrompter.h"

using namespace console;
using namespace core;
using namespace platform;

namespace {

// The store sits on the test database and the result set reads from the store. The book is wired
// to a scripted prompter and a recording log, so each test can check both the stored rows and the
// messages the operator would see.
class ContactBookTest : public ConsoleDbTest {
  protected:
    // Only the name and the first phone are filled; every other column keeps its default, like a
    // page the operator left blank.
    static TMaininfoRecord Page(const QString& name, const QString& phone) {
        TMaininfoRecord r;
        r.Name = name;
        r.phone1 = phone;
        return r;
    }
    // A name search with empty text counts every stored row; the tests below rely on it to see how
    // many contacts exist.
    int Rows() {
        return static_cast<int>(store_.Search({TContactSearchKind::Name, {}}).Value.size());
    }

    TMaininfoStore store_{db_};
    TContactResultSet results_{store_};
    ScriptedPrompter prompter_;
    RecordingLogSink log_;
    TContactBook book_{store_, results_, prompter_, log_};
};

// A save with no current contact inserts, sets a positive ID and clears the modified mark. With
// the mark clear, even different page contents give Unchanged and add no message. A later update
// keeps the row count at 1, and exactly two messages are shown in total.
TEST_F(ContactBookTest, SaveInsertsOnceThenUpdatesOnlyWhenModified) {
    book_.SetModified(true);
    EXPECT_EQ(book_.Save(Page(QStringLiteral("张三"), QString())), TContactSaveResult::Inserted);
    const int id = book_.CurrentID();
    EXPECT_GT(id, 0);
    EXPECT_FALSE(book_.Modified());
    // Unchanged: nothing happens, nothing is shown.
    EXPECT_EQ(book_.Save(Page(QStringLiteral("other"), QString())), TContactSaveResult::Unchanged);
    book_.SetModified(true);
    EXPECT_EQ(book_.Save(Page(QStringLiteral("张三"), QStringLiteral("8001"))),
              TContactSaveResult::Updated);
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(store_.Get(id).Value->phone1, QStringLiteral("8001"));
    EXPECT_EQ(prompter_.Texts(), (std::vector<QString>{QStringLiteral("新记录添加成功!"),
                                                       QStringLiteral("数据修改成功!")}));
}

// The first save inserts without SetModified because no contact is current yet. The update must
// keep the birthday, postal code and group, which the page does not carry. NewContact drops the
// current ID, so the next save adds a second row instead of overwriting the first.
TEST_F(ContactBookTest, NewContactAfterASaveAddsASecondRowAndUpdatesKeepUnshownColumns) {
    EXPECT_EQ(book_.Save(Page(QStringLiteral("张三"), QStringLiteral("8001"))),
              TContactSaveResult::Inserted);
    const int first = book_.CurrentID();
    // Columns the page does not show, set elsewhere.
    TMaininfoRecord stored = *store_.Get(first).Value;
    stored.Birthday = QDateTime(QDate(1990, 5, 6), QTime(0, 0));
    stored.Postalcode = QStringLiteral("100000");
    stored.GroupType = QStringLiteral("VIP");
    ASSERT_TRUE(store_.Update(stored, first).Ok());

    book_.SetModified(true);
    EXPECT_EQ(book_.Save(Page(QStringLiteral("张三"), QStringLiteral("8009"))),
              TContactSaveResult::Updated);
    const TMaininfoRecord after = *store_.Get(first).Value;
    EXPECT_EQ(after.phone1, QStringLiteral("8009"));
    EXPECT_EQ(after.Birthday, stored.Birthday);
    EXPECT_EQ(after.Postalcode, QStringLiteral("100000"));
    EXPECT_EQ(after.GroupType, QStringLiteral("VIP"));

    book_.NewContact();  // "新建"
    EXPECT_EQ(book_.Save(Page(QStringLiteral("李四"), QStringLiteral("8002"))),
              TContactSaveResult::Inserted);
    EXPECT_NE(book_.CurrentID(), first);
    EXPECT_EQ(Rows(), 2);
    EXPECT_EQ(store_.Get(first).Value->Name, QStringLiteral("张三"));
}

// A page with both name and phone empty is refused. On insert, no row is written and the ID stays
// -1. After a row holding only the phone "123" exists, a blank update is refused as well: the
// modified mark stays set and the stored phone is untouched.
TEST_F(ContactBookTest, ContactWithoutNameAndNumberIsRefusedOnInsertAndUpdate) {
    EXPECT_EQ(book_.Save(Page(QString(), QString())), TContactSaveResult::Refused);
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(book_.CurrentID(), -1);
    book_.Save(Page(QString(), QStringLiteral("123")));
    book_.SetModified(true);
    EXPECT_EQ(book_.Save(Page(QString(), QString())), TContactSaveResult::Refused);
    EXPECT_TRUE(book_.Modified());
    EXPECT_EQ(store_.Get(book_.CurrentID()).Value->phone1, QStringLiteral("123"));
    EXPECT_EQ(prompter_.Texts().back(), QStringLiteral("姓名与电话号码不能全为空!"));
}

// Dropping the table makes the insert fail. The page stays new (ID -1) and still modified, so the
// operator can save it again.
TEST_F(ContactBookTest, FailedInsertIsLoggedAndLeavesThePageNew) {
    ASSERT_TRUE(RunSql(db_.Db(), QStringLiteral("drop table Maininfo")).Ok());
    book_.SetModified(true);
    EXPECT_EQ(book_.Save(Page(QStringLiteral("a"), QString())), TContactSaveResult::Failed);
    EXPECT_EQ(book_.CurrentID(), -1);
    EXPECT_TRUE(book_.Modified());
    // The database's own words go to the log; the operator reads what failed, in Chinese.
    EXPECT_TRUE(log_.Contains(QStringLiteral("新增联系人失败")));
    EXPECT_TRUE(log_.Contains(QStringLiteral("no such table")));
    ASSERT_FALSE(prompter_.Texts().empty());
    EXPECT_EQ(prompter_.Texts().front(), QStringLiteral("新增联系人失败:数据库出错,请稍后重试。"));
    for (const QString& t : prompter_.Texts()) EXPECT_NE(t, QStringLiteral("新记录添加成功!"));
}

// The ID comes from SetCurrentID. Name, first phone and mobile come from the page, so its empty
// phone stays empty. QQ and MSN are emptied, including the page's own and the clipboard's.
// Company, address and memo come from the copied contact.
TEST_F(ContactBookTest, PasteKeepsThePagesNameAndNumbersAndEmptiesQQAndMSN) {
    TMaininfoRecord copied = Page(QStringLiteral("源"), QStringLiteral("111"));
    copied.MobilePhone = QStringLiteral("139");
    copied.Company = QStringLiteral("公司");
    copied.Address = QStringLiteral("地址");
    copied.Memo = QStringLiteral("备注");
    copied.QQ = QStringLiteral("qq");
    copied.MSN = QStringLiteral("msn");
    book_.Copy(copied);
    book_.SetCurrentID(7);
    TMaininfoRecord page = Page(QStringLiteral("目标"), QString());
    page.MobilePhone = QStringLiteral("138");
    page.QQ = QStringLiteral("own qq");
    const TMaininfoRecord pasted = book_.Paste(page);
    EXPECT_EQ(pasted.ID, 7);
    EXPECT_EQ(pasted.Name, QStringLiteral("目标"));
    EXPECT_EQ(pasted.phone1, QString());
    EXPECT_EQ(pasted.MobilePhone, QStringLiteral("138"));
    EXPECT_EQ(pasted.QQ, QString());
    EXPECT_EQ(pasted.MSN, QString());
    EXPECT_EQ(pasted.Company, QStringLiteral("公司"));
    EXPECT_EQ(pasted.Address, QStringLiteral("地址"));
    EXPECT_EQ(pasted.Memo, QStringLiteral("备注"));
    EXPECT_TRUE(book_.Modified());
    EXPECT_TRUE(book_.Clipboard().QQ.isEmpty());
}

// "an" matches "ann" and "anna". An empty or blank search returns false and leaves the previous
// rows. Two Next calls from "ann" stop at "anna", the last row. FindByName treats blank text as no
// filter and opens all three rows.
TEST_F(ContactBookTest, SearchesWithEmptyEntryDoNothingAndResultSetWalks) {
    for (const char* n : {"ann", "anna", "bob"})
        ASSERT_TRUE(store_.Insert(Page(QString::fromLatin1(n), {})).Ok());
    EXPECT_FALSE(book_.SearchName(QString()));
    EXPECT_FALSE(results_.IsOpen());
    results_.Next();  // closed: nothing happens
    EXPECT_EQ(results_.Current(), nullptr);
    EXPECT_TRUE(book_.SearchName(QStringLiteral("an")));
    ASSERT_EQ(results_.Rows().size(), 2u);
    EXPECT_FALSE(book_.SearchName(QString()));  // the previous result stays
    EXPECT_EQ(results_.Rows().size(), 2u);
    results_.Next();
    results_.Next();
    EXPECT_EQ(results_.Current()->Name, QStringLiteral("anna"));
    results_.First();
    EXPECT_EQ(results_.Current()->Name, QStringLiteral("ann"));
    EXPECT_FALSE(book_.SearchCompany(QStringLiteral("   ")));
    EXPECT_TRUE(book_.FindByName(QStringLiteral("  ")));  // the task editor's search finds all
    EXPECT_EQ(results_.Rows().size(), 3u);
}

// Declining the prompt keeps both the row and the page's ID. The prompt names the contact after a
// carriage return. Accepting deletes the row, sets the page's ID to -1 and empties the results, so
// the next save inserts under a new ID.
TEST_F(ContactBookTest, DeletingThePagesContactEmptiesThePageAndDecliningKeepsIt) {
    book_.SetModified(true);
    book_.Save(Page(QStringLiteral("张三"), QString()));
    const int id = book_.CurrentID();
    ASSERT_TRUE(book_.SearchName(QStringLiteral("张")));

    prompter_.Answer(BoxAnswer::No);
    EXPECT_FALSE(book_.DeleteCurrentResult());
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(book_.CurrentID(), id);
    EXPECT_EQ(prompter_.Texts().back(), QStringLiteral("确定删除本记录吗?\r姓名:张三"));

    prompter_.Answer(BoxAnswer::Yes);
    EXPECT_TRUE(book_.DeleteCurrentResult());
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(book_.CurrentID(), -1);
    EXPECT_TRUE(results_.Rows().empty());
    // The next save stores the page as a new contact.
    EXPECT_EQ(book_.Save(Page(QStringLiteral("张三"), QString())), TContactSaveResult::Inserted);
    EXPECT_NE(book_.CurrentID(), id);
}

// FindByName with empty text opens an empty result set. Each save reloads it, so after two inserts
// it has two rows, and the current row is "b", the last one inserted.
TEST_F(ContactBookTest, SaveReloadsTheOpenResultSet) {
    ASSERT_TRUE(book_.FindByName(QString()));
    book_.Save(Page(QStringLiteral("a"), QString()));
    book_.SetCurrentID(-1);
    book_.Save(Page(QStringLiteral("b"), QString()));
    ASSERT_EQ(results_.Rows().size(), 2u);
    EXPECT_EQ(results_.Current()->Name, QStringLiteral("b"));  // an insert goes to the last row
}

// Numbers are trimmed first. The leading zero goes from the 12-character "013900000000", but the
// 10-character "0123456789" keeps it, and empty text stays empty.
TEST(SmsNumberTest, LeadingZeroDroppedOnlyFromLongNumbers) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{" 013900000000 ", "13900000000"},
                 {"0123456789", "0123456789"},
                 {"13900000000", "13900000000"},
                 {"", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(TContactBook::SmsNumber(QString::fromLatin1(c.in)), QString::fromLatin1(c.out));
}

}  // namespace
