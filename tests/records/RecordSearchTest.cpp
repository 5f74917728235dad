// Record search and list model on a seeded database: conditions, order, paging, masking, duration.
#include <QSqlQuery>

#include "RecordsFixture.h"
#include "platform/LogSink.h"
#include "platform/RecordingLogSink.h"
#include "records/RecordListModel.h"

using namespace core;
using namespace platform;
using namespace records;

namespace {

// Reads text in the same "yyyy-MM-dd HH:mm:ss" shape the seeded rows use; text in any other shape
// yields an invalid QDateTime.
QDateTime At(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), "yyyy-MM-dd HH:mm:ss");
}

// Every test on this fixture starts from the same eight rows, placed around one day so each edge
// of the time conditions, the number conditions and the tie-breaking order has rows on both sides
// of it.
class RecordSearchTest : public RecordsFixture {
  protected:
    // The base SetUp must run first: it opens the database and creates the schema, the indexes and
    // the number index that Seed writes into.
    void SetUp() override {
        RecordsFixture::SetUp();
        // 1: ends before the day; 2: starts before the day and ends in it; 3: inside the day;
        // 4: ends exactly at the range start; 5: starts after the range end; 6: no caller;
        // 7: same end as 3 (tie broken by ID); 8: spans the whole range.
        id1 = Seed({"13900001111", "8001", "2026-03-09 10:00:00", "2026-03-09 10:05:00", 300,
                    "20260309", "a.wav"});
        id2 = Seed({"13900002222", "8002", "2026-03-09 23:59:00", "2026-03-10 00:01:00", 120,
                    "20260309", "b.wav"});
        id3 = Seed({"0551123", "8001", "2026-03-10 09:00:00", "2026-03-10 09:10:00", 600,
                    "20260310", "c.wav"});
        // This row has id1's caller number as its called number (caller 8003), so a search on the
        // caller alone must pass it by.
        id4 = Seed({"8003", "13900001111", "2026-03-09 23:50:00", "2026-03-10 00:00:01", 601,
                    "20260309", "d.wav"});
        id5 = Seed({"8004", "8001", "2026-03-11 00:00:00", "2026-03-11 00:02:00", 120, "20260311",
                    "e.wav"});
        // A null QVariant stores NULL as the caller, which differs from an empty string; the
        // "empty caller box" case depends on that difference.
        id6 = Seed({QVariant(), "8005", "2026-03-10 12:00:00", "2026-03-10 12:01:00", 60,
                    "20260310", "f.wav"});
        // The stored caller itself contains %, so the wildcard case has a row that holds the
        // character literally.
        id7 = Seed({"139%x", "8006", "2026-03-10 09:05:00", "2026-03-10 09:10:00", 300, "20260310",
                    "g.wav"});
        // 172800 seconds (48 hours) makes this the longest call, which the longest-call test reads
        // back.
        id8 = Seed({"8007", "8008", "2026-03-09 08:00:00", "2026-03-11 08:00:00", 172800,
                    "20260309", "h.wav"});
    }

    // Drains every page with fetchMore before reading, so a comparison covers the whole result and
    // not just the first page the search loaded.
    std::vector<qint64> Ids(TRecordListModel& m) {
        while (m.canFetchMore()) m.fetchMore();
        std::vector<qint64> ids;
        for (int i = 0; i < m.rowCount(); ++i) ids.push_back(m.Row(i).id);
        return ids;
    }

    NullLogSink log_;
    // SetUp fills these with the IDs Seed returns; the cases name rows by these IDs.
    qint64 id1 = 0, id2 = 0, id3 = 0, id4 = 0, id5 = 0, id6 = 0, id7 = 0, id8 = 0;
};

// The order expected in every case is end time (connectTime) newest first, then higher ID first:
// with no conditions id8 (ends two days on) leads, and id7 comes before id3 because both end at
// 09:10 and id7 has the higher ID.
TEST_F(RecordSearchTest, ConditionsSelectOverlappingCallsNewestEndFirst) {
    const QDateTime from = At("2026-03-10 00:00:01"), to = At("2026-03-10 23:59:59");
    struct Case {
        const char* name;
        TRecordSearchCriteria c;
        std::vector<qint64> expected;
    };
    // A row matches a range when its end is at or after the start bound and its start is at or
    // before the end bound, both inclusive: id4, ending exactly at 00:00:01, is kept; id5,
    // starting after 23:59:59, is dropped; the "end only" bound of 23:55 the day before keeps id4
    // (starts 23:50) but drops id2 (starts 23:59).
    const std::vector<Case> cases = {
        {"none", {}, {id8, id5, id6, id7, id3, id2, id4, id1}},
        {"time range", {from, to, {}, {}}, {id8, id6, id7, id3, id2, id4}},
        {"start only", {from, {}, {}, {}}, {id8, id5, id6, id7, id3, id2, id4}},
        {"end only", {{}, At("2026-03-09 23:55:00"), {}, {}}, {id8, id4, id1}},
        {"caller", {{}, {}, QString("1390000"), {}}, {id2, id1}},
        {"called", {{}, {}, {}, QString("8001")}, {id5, id3, id1}},
        {"caller and called", {{}, {}, QString("139"), QString("8001")}, {id1}},
        {"range and called", {from, to, {}, QString("8001")}, {id3}},
        {"empty caller box lists stored callers only",
         {{}, {}, QString(""), {}},
         {id8, id5, id7, id3, id2, id4, id1}},
        {"typed % stays a wildcard", {{}, {}, QString("139%x"), {}}, {id7}},
        {"start after end lists only calls spanning the gap",
         {At("2026-03-10 09:07:00"), At("2026-03-10 09:06:00"), {}, {}},
         {id8, id7, id3}},
    };
    // In the reversed range the same two tests still hold: rows ending at or after 09:07 and
    // starting at or before 09:06 are id8, id7 (09:05–09:10) and id3 (09:00–09:10), while id6,
    // starting at 12:00, is left out. An empty caller text matches every caller except id6's NULL.
    for (const Case& c : cases) {
        // Each case gets a fresh model that shows numbers unmasked and discards log lines, so no
        // case sees another case's pages.
        TRecordListModel m(db_, false, log_);
        // ASSERT ends the test at the first failing search and reports its case name with the
        // model's error text.
        ASSERT_TRUE(m.Search(c.c)) << c.name << ": " << m.LastError().toStdString();
        EXPECT_EQ(Ids(m), c.expected) << c.name;
    }
}

// The rows of the first page of a statement built with `hints`.
std::vector<qint64> RunFirstPage(QSqlDatabase& db, const TRecordSearchCriteria& c,
                                 const TSearchHints& hints) {
    // Builds the search statement for c with the given hints, so two hint sets can be compared on
    // identical criteria.
    const TSqlStatement st = BuildRecordSearch(c, false, std::nullopt, 100, hints);
    QSqlQuery q(db);
    EXPECT_TRUE(q.prepare(st.text)) << st.text.toStdString();
    // The statement text holds only placeholders; each value is bound under its placeholder name
    // from st.values.
    for (auto it = st.values.cbegin(); it != st.values.cend(); ++it)
        q.bindValue(it.key(), it.value());
    EXPECT_TRUE(q.exec());
    std::vector<qint64> ids;
    while (q.next()) ids.push_back(q.value(0).toLongLong());
    return ids;
}

// Each number pair that yields an index query must list the same rows with the number index as
// without it. This is checked on the seeded rows and again after an update, a delete and an
// insert, which shows the index follows Record_Table.
TEST_F(RecordSearchTest, NumberIndexGivesTheSameRowsAndFollowsChanges) {
    const auto check = [this](const char* what) {
        const std::vector<std::pair<const char*, const char*>> numbers = {
            {"139", nullptr},    {nullptr, "8001"}, {"0551", nullptr},
            {"139%x", nullptr},  {"139", "8001"},   {"900", nullptr},
            {"1_9000", nullptr}, {"13\"9", "800"},  {"%", "%"}};
        for (const auto& [caller, called] : numbers) {
            TRecordSearchCriteria c;
            if (caller) c.caller = QString::fromUtf8(caller);
            if (called) c.called = QString::fromUtf8(called);
            const std::optional<QString> query = NumberIndexQuery(c);
            // Texts without a run of three or more characters, such as "%" or a caller that splits
            // into "13" and "9", yield no index query and are skipped.
            if (!query) continue;
            EXPECT_EQ(RunFirstPage(db_, c, {{}, query}), RunFirstPage(db_, c, {}))
                << what << " " << query->toStdString();
            // The variant with the third hint field set must also match the plain search.
            EXPECT_EQ(RunFirstPage(db_, c, {{}, query, true}), RunFirstPage(db_, c, {}))
                << what << " counted " << query->toStdString();
        }
    };
    check("seeded");
    QSqlQuery q(db_);
    ASSERT_TRUE(
        q.exec("update Record_Table set Caller = '9001' where ID = " + QString::number(id1)));
    ASSERT_TRUE(q.exec("delete from Record_Table where ID = " + QString::number(id2)));
    Seed({"13900009999", "8001", "2026-03-12 00:00:00", "2026-03-12 00:00:01", 1, "20260312",
          "z.wav"});
    check("changed");
    const TRecordSearchCriteria c{{}, {}, QString("1390000"), {}};
    // After the changes only the new row 13900009999 holds 1390000 as its caller: id1 now has 9001
    // and id2 is gone, so exactly one row comes back.
    EXPECT_EQ(RunFirstPage(db_, c, {{}, NumberIndexQuery(c)}).size(), 1u);
}

// Runs of three or more characters between % and _ become quoted terms, each qualified by its
// column and joined by AND, with a double quote inside a term doubled. "139%x_12345" splits into
// 139, x and 12345, and x is dropped as too short; "80", "13", "1", "2" and "3" are all too short,
// and an empty text gives nothing.
TEST(RecordSearchStatement, NumberIndexQueryTakesRunsOfThreeOrMore) {
    const auto query = [](std::optional<QString> caller, std::optional<QString> called) {
        return NumberIndexQuery({{}, {}, caller, called}).value_or("(none)");
    };
    EXPECT_EQ(query("8001", {}), "Caller : \"8001\"");
    EXPECT_EQ(query("139%x_12345", "80"), "Caller : \"139\" AND Caller : \"12345\"");
    EXPECT_EQ(query({}, "a\"bc"), "Called : \"a\"\"bc\"");
    EXPECT_EQ(query("13", "1_2%3"), "(none)");
    EXPECT_EQ(query("", {}), "(none)");
}

// The number index is offered only when few rows hold the number. kSparseMatches + 1 rows with
// caller 5550000 make 5550 too common, while 1390000 lies in only two rows; "13" is too short to
// give any query.
TEST_F(RecordSearchTest, OnlyNumbersHeldByFewRowsAreTakenFromTheNumberIndex) {
    ASSERT_TRUE(db_.transaction());
    for (int i = 0; i <= kSparseMatches; ++i)
        Seed({"5550000", "1", QVariant(), QVariant(), 0, "", ""});
    ASSERT_TRUE(db_.commit());
    EXPECT_TRUE(ReadSearchHints(db_, {{}, {}, QString("1390000"), {}}).numberQuery);
    EXPECT_FALSE(ReadSearchHints(db_, {{}, {}, QString("5550"), {}}).numberQuery);
    // Few rows hold both numbers, though many hold one of them.
    EXPECT_TRUE(ReadSearchHints(db_, {{}, {}, QString("5550"), QString("8001")}).numberQuery);
    EXPECT_FALSE(ReadSearchHints(db_, {{}, {}, QString("13"), {}}).numberQuery);
}

// With Record_Numbers dropped, the search must still succeed and list the same rows, so the result
// does not depend on the number index being present.
TEST_F(RecordSearchTest, NumberSearchListsTheSameRowsWithoutTheNumberIndex) {
    const TRecordSearchCriteria c{{}, {}, QString("139"), QString("800")};
    TRecordListModel withIndex(db_, false, log_);
    ASSERT_TRUE(withIndex.Search(c));
    ASSERT_FALSE(Ids(withIndex).empty());
    ASSERT_TRUE(QSqlQuery(db_).exec("drop table Record_Numbers"));
    TRecordListModel without(db_, false, log_);
    ASSERT_TRUE(without.Search(c)) << without.LastError().toStdString();
    EXPECT_EQ(Ids(without), Ids(withIndex));
}

TEST_F(RecordSearchTest, NumberTextCannotChangeTheStatement) {
    // Quotes, a colon placeholder and an SQL fragment, each used as both caller and called, must
    // give a successful search with no match.
    for (const char* text : {"\"", "'", ":abc", "'); delete from Record_Table; --", "a\"b:c'd"}) {
        TRecordListModel m(db_, false, log_);
        ASSERT_TRUE(m.Search({{}, {}, QString::fromUtf8(text), QString::fromUtf8(text)})) << text;
        EXPECT_EQ(m.rowCount(), 0) << text;
    }
    // All eight seeded rows are still there, which shows none of those texts ran as SQL.
    TRecordListModel all(db_, false, log_);
    ASSERT_TRUE(all.Search({}));
    EXPECT_EQ(Ids(all).size(), 8u);
}

// The first Search loads exactly one page and Ids reads the rest. 2*kPageSize+7 rows share one end
// time, so page boundaries fall inside the tie and only the ID can order them; kPageSize+3 undated
// rows make the last pages cross from dated to undated rows.
TEST_F(RecordSearchTest, PagesContinueWithoutGapsOrRepeatsAcrossTiesAndUndatedRows) {
    // Many rows sharing one end time, plus rows without an end time: they come last, highest ID
    // first.
    std::vector<qint64> tied, undated;
    ASSERT_TRUE(db_.transaction());
    for (int i = 0; i < 2 * TRecordListModel::kPageSize + 7; ++i) {
        tied.push_back(Seed({"7000", "7001", "2026-01-01 00:00:00", "2026-01-01 00:10:00", 600,
                             "20260101", "t.wav"}));
    }
    for (int i = 0; i < TRecordListModel::kPageSize + 3; ++i) {
        undated.push_back(Seed({"7000", "7001", QVariant(), QVariant(), QVariant(), "", ""}));
    }
    ASSERT_TRUE(db_.commit());
    TRecordListModel m(db_, false, log_);
    // None of the SetUp rows matches caller 7000, so only the rows seeded here are listed.
    ASSERT_TRUE(m.Search({{}, {}, QString("7000"), {}}));
    EXPECT_EQ(m.rowCount(), TRecordListModel::kPageSize);
    // Seeding gave these rows rising IDs, so reversing each list puts the highest ID first, as the
    // order requires.
    std::vector<qint64> expected(tied.rbegin(), tied.rend());
    expected.insert(expected.end(), undated.rbegin(), undated.rend());
    EXPECT_EQ(Ids(m), expected);
    EXPECT_FALSE(m.canFetchMore());
}

// A row added after Search stays out even when later pages are read; only Refresh reruns the
// search and shows the ninth row.
TEST_F(RecordSearchTest, ListIsASnapshotUntilTheNextSearch) {
    TRecordListModel m(db_, false, log_);
    ASSERT_TRUE(m.Search({}));
    Seed({"9999", "8001", "2026-04-01 00:00:00", "2026-04-01 00:01:00", 60, "20260401", "n.wav"});
    EXPECT_EQ(Ids(m).size(), 8u);
    ASSERT_TRUE(m.Refresh());
    EXPECT_EQ(Ids(m).size(), 9u);
}

TEST_F(RecordSearchTest, DatabaseErrorLeavesTheListEmptyAndIsLogged) {
    RecordingLogSink capture;
    // Dropping Record_Table makes every read fail; the result of the drop itself is not needed.
    QSqlQuery(db_).exec("drop table Record_Table");
    TRecordListModel m(db_, false, capture);
    EXPECT_FALSE(m.Search({}));
    EXPECT_EQ(m.rowCount(), 0);
    EXPECT_FALSE(m.canFetchMore());
    // Exactly one log line, beginning with the OpenRecordQuery prefix, records the failure.
    ASSERT_EQ(capture.Lines().size(), 1);
    EXPECT_TRUE(capture.Lines()[0].startsWith("OpenRecordQuery ExceptMsg:"));
}

// Called 8001 lists id5, id3 and id1, newest first, so row 2 is id1. Masking keeps up to three
// leading characters and appends eight asterisks, so 13900001111 becomes 139******** and 8001
// becomes 800********. Times show as stored, and 300 seconds shows as 00:05:00.
TEST_F(RecordSearchTest, NumberColumnsAreMaskedOnlyWhenNumbersAreHidden) {
    for (bool hide : {false, true}) {
        TRecordListModel m(db_, hide, log_);
        ASSERT_TRUE(m.Search({{}, {}, {}, QString("8001")}));
        ASSERT_EQ(m.Row(2).id, id1);
        const auto cell = [&](int row, int col) { return m.data(m.index(row, col)).toString(); };
        EXPECT_EQ(cell(2, TRecordListModel::ColCaller), hide ? "139********" : "13900001111");
        EXPECT_EQ(cell(2, TRecordListModel::ColCalled), hide ? "800********" : "8001");
        EXPECT_EQ(cell(2, TRecordListModel::ColStartTime), "2026-03-09 10:00:00");
        EXPECT_EQ(cell(2, TRecordListModel::ColConnectTime), "2026-03-09 10:05:00");
        EXPECT_EQ(cell(2, TRecordListModel::ColDuration), "00:05:00");
        // The raw numbers stay available to the playback caption.
        EXPECT_EQ(m.Row(2).caller, "13900001111");
    }
}

// Masking keeps at most the first three characters, so "80" keeps both, an empty text becomes
// eight asterisks alone, and a null text stays null. Durations are hours:minutes:seconds with the
// hours not wrapped at 24: 3725 is 1 h 2 min 5 s and 360000 is 100 hours; a negative or null value
// shows "-".
TEST(RecordListText, ListMaskAndDurationRules) {
    EXPECT_EQ(ListMaskedNumber("1234567"), "123********");
    EXPECT_EQ(ListMaskedNumber("800"), "800********");
    EXPECT_EQ(ListMaskedNumber("80"), "80********");
    EXPECT_EQ(ListMaskedNumber(""), "********");
    EXPECT_TRUE(ListMaskedNumber(QString()).isNull());

    const std::vector<std::pair<QVariant, const char*>> durations = {
        {3725, "01:02:05"},    {0, "00:00:00"},  {-1, "-"},          {QVariant(), "-"},
        {360000, "100:00:00"}, {59, "00:00:59"}, {86399, "23:59:59"}};
    for (const auto& [v, text] : durations)
        EXPECT_EQ(DurationText(v), text) << v.toString().toStdString();
}

TEST(RecordSearchStatement, DatesAreBoundAsDatabaseTextWhateverTheLocale) {
    // Even under a locale that writes dates its own way, the bound values must be the database's
    // "yyyy-MM-dd HH:mm:ss" text.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const TRecordSearchCriteria c{At("2026-03-04 00:00:01"), At("2026-03-05 23:59:59"), {}, {}};
    const TSqlStatement st = BuildRecordSearch(c, false, std::nullopt, 10);
    EXPECT_EQ(st.values.value(":from").toString(), "2026-03-04 00:00:01");
    EXPECT_EQ(st.values.value(":to").toString(), "2026-03-05 23:59:59");
    // The year does not appear in the statement text, which shows the dates are bound and never
    // spliced into the SQL.
    EXPECT_FALSE(st.text.contains("2026"));
    // Restores the C locale so later tests do not inherit English (US).
    QLocale::setDefault(QLocale::c());
}

// The first hint field, the longest call in seconds, caps the end time at the end bound plus that
// many seconds: 23:59:59 plus 3601 s is 01:00:00 the next day. A negative value is clamped, which
// leaves the cap at the bound itself. Without the hint, or with the second argument true, no cap
// is bound.
TEST(RecordSearchStatement, EndTimesAreBoundedByTheLongestCall) {
    const TRecordSearchCriteria c{{}, At("2026-03-10 23:59:59"), {}, {}};
    EXPECT_FALSE(BuildRecordSearch(c, false, std::nullopt, 10).values.contains(":endCap"));
    EXPECT_EQ(BuildRecordSearch(c, false, std::nullopt, 10, {3601, {}}).values.value(":endCap"),
              "2026-03-11 01:00:00");
    EXPECT_EQ(BuildRecordSearch(c, false, std::nullopt, 10, {-5, {}}).values.value(":endCap"),
              "2026-03-10 23:59:59");
    EXPECT_FALSE(
        BuildRecordSearch(c, true, std::nullopt, 10, {3601, {}}).values.contains(":endCap"));
}

TEST_F(RecordSearchTest, LongestCallIsReadThroughItsIndex) {
    QSqlQuery q(db_);
    // In SQLite's explain query plan output, column 3 holds the detail text, which names any index
    // used.
    ASSERT_TRUE(q.exec("explain query plan " + LongestCallSql()));
    QString plan;
    while (q.next()) plan += q.value(3).toString();
    EXPECT_TRUE(plan.contains("Record_Table_Span")) << plan.toStdString();
    ASSERT_TRUE(q.exec(LongestCallSql()) && q.next());
    // id8's 172800 seconds is the largest seeded duration.
    EXPECT_EQ(q.value(0).toLongLong(), 172800);
}

}  // namespace

namespace {

// A database from before the number index: its rows are found once the index is added.
TEST(RecordNumberIndex, IsFilledFromTheRowsAlreadyThereOnce) {
    QTemporaryDir dir;
    // This test uses a connection with its own name, outside the fixture, so the schema can be
    // built without the number index first.
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "number-index");
    {
        db.setDatabaseName(dir.filePath("old.db"));
        ASSERT_TRUE(db.open());
        NullLogSink log;
        // Only the schema is created here and not the number index, which matches a database from
        // before the index existed.
        ASSERT_TRUE(UpgradeSchema(db, MainDbSchema(), log).Ok());
        QSqlQuery q(db);
        ASSERT_TRUE(
            q.exec("insert into Record_Table (Caller, Called) values ('13911112222', '8001'), "
                   "('8002', '13911113333')"));
        ASSERT_TRUE(EnsureRecordNumberIndex(db, log).Ok());
        // The counts below still show each row once after this second call.
        ASSERT_TRUE(EnsureRecordNumberIndex(db, log).Ok());  // a second start changes nothing
        const auto count = [&q](const char* match) {
            q.prepare("select count(*) from Record_Numbers where Record_Numbers match ?");
            q.addBindValue(QString::fromUtf8(match));
            return q.exec() && q.next() ? q.value(0).toInt() : -1;
        };
        // A column-qualified term matches one column: 139111 is only row one's caller, but
        // unqualified it also matches row two's called number 13911113333, giving 2. Called 800
        // matches row one's 8001.
        EXPECT_EQ(count("Caller : \"139111\""), 1);
        EXPECT_EQ(count("\"139111\""), 2);
        EXPECT_EQ(count("Called : \"800\""), 1);
        ASSERT_TRUE(q.exec("delete from Record_Table where Caller = '8002'"));
        // Deleting row two from Record_Table removes it from the index too.
        EXPECT_EQ(count("\"139111\""), 1);
        // The query is finished and the connection closed, then the handle is dropped, all before
        // removeDatabase, so no object still uses the connection.
        q.finish();
        db.close();
    }
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("number-index");
}

}  // namespace
