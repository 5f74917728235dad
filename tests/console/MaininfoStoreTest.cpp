// Contact rows round-trip through Maininfo, and searches treat their text as data.
#include <gtest/gtest.h>

#include "ConsoleDbFixture.h"
#include "console/MaininfoStore.h"

using namespace console;

namespace {

// Only Name and phone1 are set; every other field keeps its default, which the round-trip and
// search tests then expect to read back unchanged.
TMaininfoRecord Contact(const QString& name, const QString& phone) {
    TMaininfoRecord r;
    r.Name = name;
    r.phone1 = phone;
    return r;
}

// Each test gets the database from ConsoleDbTest. The base class is built before store_, so store_
// can bind to db_ while it is being constructed.
class MaininfoStoreTest : public ConsoleDbTest {
  protected:
    // A failed insert is recorded as a non-fatal failure with the store's error text, and the test
    // goes on. The caller then gets whatever Value holds.
    int Add(const TMaininfoRecord& r) {
        const auto id = store_.Insert(r);
        EXPECT_TRUE(id.Ok()) << id.Error.toStdString();
        return id.Value;
    }
    // Names come back in the order the store returned the rows. The expected lists below follow
    // insertion order, so they depend on that order.
    QStringList Names(const TContactSearch& s) {
        const auto rows = store_.Search(s);
        EXPECT_TRUE(rows.Ok()) << rows.Error.toStdString();
        QStringList names;
        for (const auto& r : rows.Value) names << r.Name;
        return names;
    }
    TMaininfoStore store_{db_};
};

// The values carry quotes, %, _, a backslash, a semicolon statement, newlines, Chinese text and
// the leap day 1980-02-29. Each one must come back byte for byte.
TEST_F(MaininfoStoreTest, EveryFieldRoundTripsWithQuotesPercentAndChineseText) {
    TMaininfoRecord r;
    r.Name = QStringLiteral("O'Brien \"张三\"");
    r.BranchTel = QStringLiteral("8001");
    r.phone1 = QStringLiteral("010-5555'1");
    r.MobilePhone = QStringLiteral("13900000000");
    r.Address = QStringLiteral("北京市 100% 路; drop table Maininfo; --");
    r.Company = QStringLiteral("公司 50%_off");
    r.E_Mail = QStringLiteral("a@b.c");
    r.Web = QStringLiteral("http://x/?a='1'");
    r.QQ = QStringLiteral("12345");
    r.MSN = QStringLiteral("m\\sn");
    r.Duty = QStringLiteral("经理");
    r.Birthday = QDateTime(QDate(1980, 2, 29), QTime(0, 0, 0));
    r.Fax = QStringLiteral("fax");
    r.Postalcode = QStringLiteral("100000");
    r.IDCard = QStringLiteral("11010119800229001X");
    r.Memo = QStringLiteral("第一行\n'second' line\n%3");
    r.GroupType = QStringLiteral("type");
    r.GrpName = QStringLiteral("客户'组");
    const int id = Add(r);
    ASSERT_GT(id, 0);

    const auto back = store_.Get(id);
    ASSERT_TRUE(back.Ok());
    ASSERT_TRUE(back.Value.has_value());
    // The inserted record had no ID, so the store's assigned ID is copied in before the
    // whole-record comparison.
    r.ID = id;
    EXPECT_EQ(*back.Value, r);

    // An update rewrites every column, the missing birthday included.
    TMaininfoRecord changed = Contact(QStringLiteral("李四 '%'"), QString());
    // Contact leaves phone1 empty and Birthday at its default. Get must return those, not the old
    // phone and date.
    changed.Memo = QStringLiteral("新备注");
    ASSERT_TRUE(store_.Update(changed, id).Ok());
    changed.ID = id;
    EXPECT_EQ(*store_.Get(id).Value, changed);
}

TEST_F(MaininfoStoreTest, InsertGivesNewIDsAndUpdateOfMissingRowFails) {
    const int a = Add(Contact(QStringLiteral("a"), QString()));
    const int b = Add(Contact(QString(), QStringLiteral("2")));
    EXPECT_NE(a, b);
    // After the delete, Get finds nothing, and an update of that ID reports failure instead of
    // writing nothing silently.
    ASSERT_TRUE(store_.Delete(b).Ok());
    EXPECT_FALSE(store_.Get(b).Value.has_value());
    EXPECT_FALSE(store_.Update(Contact(QStringLiteral("x"), QString()), b).Ok());
    EXPECT_GT(Add(Contact(QStringLiteral("c"), QString())), b);  // IDs are never reused
}

// Each search value must match as plain text. SQL wildcards and quotes in it must not act as
// syntax.
TEST_F(MaininfoStoreTest, SearchesMatchTheirValueLiterally) {
    Add(Contact(QStringLiteral("张三丰"), QString()));
    Add(Contact(QStringLiteral("100% Ltd"), QString()));
    Add(Contact(QStringLiteral("1000 Ltd"), QString()));
    Add(Contact(QStringLiteral("a_b"), QString()));
    Add(Contact(QStringLiteral("axb"), QString()));
    Add(Contact(QStringLiteral("O'Neil"), QString()));
    Add(Contact(QStringLiteral("Smith"), QString()));

    const struct {
        QString value;
        QStringList names;
    } cases[] = {
        {QStringLiteral("三"), {QStringLiteral("张三丰")}},
        {QStringLiteral("0%"), {QStringLiteral("100% Ltd")}},
        {QStringLiteral("a_"), {QStringLiteral("a_b")}},
        {QStringLiteral("'"), {QStringLiteral("O'Neil")}},
        {QStringLiteral("\" or \"1\"=\"1"), {}},
        {QStringLiteral("SMI"), {QStringLiteral("Smith")}},
        {QString(),
         {QStringLiteral("张三丰"), QStringLiteral("100% Ltd"), QStringLiteral("1000 Ltd"),
          QStringLiteral("a_b"), QStringLiteral("axb"), QStringLiteral("O'Neil"),
          QStringLiteral("Smith")}},
    };
    // In these cases, "0%" finds "100% Ltd" but not "1000 Ltd", which a wildcard % would also
    // match. "a_" finds "a_b" but not "axb". "SMI" finds "Smith", so case is ignored. The quoted
    // "or" text finds nothing. An empty value lists all seven rows.
    for (const auto& c : cases)
        EXPECT_EQ(Names({TContactSearchKind::Name, c.value}), c.names) << c.value.toStdString();
}

// The branch search matches inside the value: "01" hits both 8001 and 8101. The company search
// matches "'acme'" against "北京 'ACME'" without regard to case.
TEST_F(MaininfoStoreTest, GroupBranchAndCompanySearchesAndGroupNames) {
    TMaininfoRecord a = Contact(QStringLiteral("a"), QString());
    a.GrpName = QStringLiteral("客户");
    a.BranchTel = QStringLiteral("8001");
    a.Company = QStringLiteral("北京 'ACME'");
    TMaininfoRecord b = Contact(QStringLiteral("b"), QString());
    b.GrpName = QStringLiteral("客户组");
    b.BranchTel = QStringLiteral("8101");
    TMaininfoRecord c = Contact(QStringLiteral("c"), QString());
    Add(a);
    Add(b);
    Add(c);
    // The group search matches the whole name only.
    EXPECT_EQ(Names({TContactSearchKind::Group, QStringLiteral("客户")}), QStringList{"a"});
    EXPECT_EQ(Names({TContactSearchKind::BranchTel, QStringLiteral("01")}),
              (QStringList{"a", "b"}));
    EXPECT_EQ(Names({TContactSearchKind::Company, QStringLiteral("'acme'")}), QStringList{"a"});
    // c was added without a group name and adds no entry, so only the two names set on a and b are
    // listed.
    const auto groups = store_.GroupNames();
    ASSERT_TRUE(groups.Ok());
    EXPECT_EQ(groups.Value, (QStringList{QStringLiteral("客户"), QStringLiteral("客户组")}));
}

// Two rows share 8001, and the first one inserted must win.
TEST_F(MaininfoStoreTest, FindByPhone1TakesTheLowestIDAndNeverMatchesEmpty) {
    Add(Contact(QStringLiteral("no phone"), QString()));
    const int first = Add(Contact(QStringLiteral("first"), QStringLiteral("8001")));
    Add(Contact(QStringLiteral("second"), QStringLiteral("8001")));
    const auto hit = store_.FindByPhone1(QStringLiteral("8001"));
    ASSERT_TRUE(hit.Ok());
    ASSERT_TRUE(hit.Value.has_value());
    EXPECT_EQ(hit.Value->ID, first);
    // The "no phone" row has an empty phone1, yet an empty lookup still returns nothing.
    EXPECT_FALSE(store_.FindByPhone1(QString()).Value.has_value());
    // The % is taken literally, so "800%" does not reach the 8001 rows.
    EXPECT_FALSE(store_.FindByPhone1(QStringLiteral("800%")).Value.has_value());
}

// A backslash goes before %, _ and the backslash itself, while the quote stays as it is:
// "a%b_c\d'e" becomes "a\%b\_c\\d'e".
TEST(EscapeLikeTest, EscapesWildcardsAndTheEscapeCharacter) {
    EXPECT_EQ(EscapeLike(QStringLiteral("a%b_c\\d'e")), QStringLiteral("a\\%b\\_c\\\\d'e"));
}

}  // namespace
