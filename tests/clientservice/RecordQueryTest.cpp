// The client's record search: parameters, bound statements against a seeded database, replies.
#include <gtest/gtest.h>

#include <QJsonArray>

#include "ServiceFixture.h"
#include "clientservice/RecordQuery.h"
#include "support/EngineSeam.h"

using namespace clientservice;
using namespace core;

namespace {

// Four calls are seeded for every test; Ids runs one search and returns the first column (ID) of
// each row, in the order they came back.
class RecordQueryTest : public ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        Seed("8001", "13900000001", "2026-01-01 10:00:00", "2026-01-01 10:05:00");  // 1
        Seed("8002", "13900000002", "2026-01-02 09:00:00", "2026-01-02 09:01:00");  // 2
        Seed("8001", "8003", "2026-01-03 08:00:00", "2026-01-03 08:00:30");         // 3
        // Row 4 has a start but no end; every expected order below puts it after all rows that
        // have an end.
        Seed("8004", "8001", "2026-01-03 07:00:00", QVariant());                    // 4, no end
    }
    // A parameter list that fails to parse fails the test and returns no IDs, so a case that
    // expects {} cannot pass through a parse error; more, when given, receives the data set's more
    // flag.
    std::vector<qint64> Ids(const TParamList& params, bool* more = nullptr) {
        QString error;
        const auto search = ParseClientSearch(params, TRowLimits{}, error);
        EXPECT_TRUE(search) << error.toStdString();
        if (!search) return {};
        const DbResult<TDataSet> r = RunClientSearch(db_.Dm().MainConnection().Db(), *search);
        EXPECT_TRUE(r.Ok()) << r.Error.toStdString();
        if (more) *more = r.Value.more;
        std::vector<qint64> ids;
        for (const QVariantList& row : r.Value.rows) ids.push_back(row.at(0).toLongLong());
        return ids;
    }
};

TEST_F(RecordQueryTest, SearchesByTimeRangeAndNumbers) {
    struct Case {
        const char* name;
        TParamList params;
        std::vector<qint64> ids;
    };
    // Rows with an end are ordered by end, latest first: row 3 ends latest and row 1 earliest,
    // giving 3, 2, 1, then 4. "from" keeps rows ending at or after it (row 4 has no end, so it
    // drops out); "to" keeps rows starting at or before it. An underscore the client types matches
    // any one character (80_3 finds 8003), and quotes and dashes are only matched as text.
    const Case cases[] = {
        {"everything, newest end first, calls without an end last", {}, {3, 2, 1, 4}},
        {"caller part", {{"caller", "8001"}}, {3, 1}},
        {"called part", {{"called", "1390000000"}}, {2, 1}},
        {"overlap: ended at or after from", {{"from", "2026-01-02 09:01:00"}}, {3, 2}},
        {"overlap: started at or before to", {{"to", "2026-01-02 09:00:00"}}, {2, 1}},
        {"date only", {{"from", "2026-01-02"}, {"to", "2026-01-02 23:59:59"}}, {2}},
        {"wildcard typed by the client", {{"called", "80_3"}}, {3}},
        {"quote and colon are only text", {{"caller", "' or 1=1 --"}}, {}},
        {"limit", {{"limit", "2"}}, {3, 2}},
        {"limit reaching into the calls without an end", {{"limit", "4"}}, {3, 2, 1, 4}},
    };
    for (const Case& c : cases) EXPECT_EQ(Ids(c.params), c.ids) << c.name;
}

TEST_F(RecordQueryTest, FiltersByIdFileDivertAndUser) {
    // Row 2 gets the divert numbers and the extension user; row 3 gets a voice file name, so each
    // filter below has exactly one row to find.
    ASSERT_TRUE(RunSql(db_.Dm().MainConnection().Db(),
                       QStringLiteral("update Record_Table set DivertSource='8009', "
                                      "DivertTarget='8010', Users_Name=?, Users_WorkNo='W07' "
                                      "where ID=2"),
                       {QStringLiteral("张三")})
                    .Ok());
    ASSERT_TRUE(RunSql(db_.Dm().MainConnection().Db(),
                       QStringLiteral("update Record_Table set voiceFileName='c3.wav' where ID=3"))
                    .Ok());
    struct Case {
        const char* name;
        TParamList params;
        std::vector<qint64> ids;
    };
    // idFrom and idTo are both inclusive, and the results keep the end-time order (idFrom 2 gives
    // 3, 2, 4). The voice file must match in full, while the divert and user fields match by part.
    // Filters combine: W07 is only on row 2 and caller 8001 is only on rows 1 and 3, so together
    // they find nothing.
    const Case cases[] = {
        {"ID from", {{"idFrom", "2"}}, {3, 2, 4}},
        {"ID to", {{"idTo", "2"}}, {2, 1}},
        {"ID range", {{"idFrom", "2"}, {"idTo", "3"}}, {3, 2}},
        {"voice file, exactly", {{"voiceFile", "c3.wav"}}, {3}},
        {"voice file, not a part", {{"voiceFile", "c3"}}, {}},
        {"divert source part", {{"divertSource", "800"}}, {2}},
        {"divert target", {{"divertTarget", "8010"}}, {2}},
        {"extension user's name", {{"user", QStringLiteral("张")}}, {2}},
        {"extension user's work number", {{"user", "W07"}}, {2}},
        {"with a number", {{"user", "W07"}, {"caller", "8001"}}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Ids(c.params), c.ids) << c.name;
}

// A client reads past the limit page by page with the "next" key; every row comes once, in the
// list's order, also across the calls without an end time.
TEST_F(RecordQueryTest, ContinuationKeyReadsPastTheLimit) {
    // Two runs: with no filter, and with caller "800", which is part of every seeded caller; both
    // must page through all four rows one at a time.
    for (const TParamList& base : {TParamList{}, TParamList{{"caller", "800"}}}) {
        std::vector<qint64> seen;
        QString after;
        // Ten pages is more than the four rows need, so a key that never ends the list shows up as
        // a wrong seen list instead of an endless loop.
        for (int page = 0; page < 10; ++page) {
            TParamList params = base;
            params.append(qMakePair(QStringLiteral("limit"), QStringLiteral("1")));
            if (!after.isEmpty()) params.append(qMakePair(QStringLiteral("after"), after));
            QString error;
            const auto search = ParseClientSearch(params, TRowLimits{}, error);
            ASSERT_TRUE(search) << error.toStdString();
            const DbResult<TDataSet> r = RunClientSearch(db_.Dm().MainConnection().Db(), *search);
            ASSERT_TRUE(r.Ok()) << r.Error.toStdString();
            for (const QVariantList& row : r.Value.rows) seen.push_back(row.at(0).toLongLong());
            // The reply carries "more" and, only when more is set, a "next" key that the following
            // page passes back as "after".
            const QJsonObject reply = DataSetReply(1, r.Value);
            if (!reply.value("more").toBool()) {
                EXPECT_FALSE(reply.contains("next"));
                break;
            }
            after = reply.value("next").toString();
            ASSERT_FALSE(after.isEmpty());
        }
        EXPECT_EQ(seen, (std::vector<qint64>{3, 2, 1, 4}));
    }
}

// There are four rows: limit 3 cuts off row 4, limit 4 returns every row and so reports no more,
// and caller 8001 matches only two rows, so limit 2 cuts nothing.
TEST_F(RecordQueryTest, TellsWhenTheLimitCutTheList) {
    bool more = false;
    Ids({{"limit", "3"}}, &more);
    EXPECT_TRUE(more);  // the call without an end is left out
    Ids({{"limit", "4"}}, &more);
    EXPECT_FALSE(more);
    Ids({{"limit", "2"}, {"caller", "8001"}}, &more);
    EXPECT_FALSE(more);
}

// The database fails half-way through the rows of a search: the client gets an error, never the
// rows read before it as if they were all.
TEST_F(RecordQueryTest, RowsCutShortByAReadErrorAreAFailureNotFewerRows) {
    // 300 extra rows make the read long enough that a failure in the middle lands while rows are
    // still being fetched.
    for (int i = 0; i < 300; ++i)
        Seed("8001", QString::number(7000 + i), "2026-02-01 10:00:00", "2026-02-01 10:01:00");
    QString error;
    const auto search = ParseClientSearch({{"limit", "250"}}, TRowLimits{}, error);
    ASSERT_TRUE(search) << error.toStdString();
    QSqlDatabase& db = db_.Dm().MainConnection().Db();
    // The seam counts the engine's steps on this connection; the first, whole run measures how
    // many steps a full search takes.
    EngineSeam seam;
    seam.Watch(db);
    const DbResult<TDataSet> whole = RunClientSearch(db, *search);
    ASSERT_TRUE(whole.Ok()) << whole.Error.toStdString();
    ASSERT_EQ(whole.Value.rows.size(), 250);
    const long steps = seam.Steps();
    ASSERT_GT(steps, 500);

    // Failing at half that count breaks the second run midway through its rows; the result must be
    // an error with no rows at all.
    seam.FailAt(steps / 2);
    const DbResult<TDataSet> cut = RunClientSearch(db, *search);
    EXPECT_TRUE(seam.Failed());
    EXPECT_FALSE(cut.Ok());
    EXPECT_TRUE(cut.Error.startsWith("record search: ")) << cut.Error.toStdString();
    EXPECT_TRUE(cut.Value.rows.isEmpty());
}

TEST_F(RecordQueryTest, RefusesStatementsAndBadValues) {
    // Raw statement keys (SQL, Param1) are refused, as are dates not in year-month-day order,
    // impossible months, limits of 0 or 10001, text where a number is due, and "after" keys not in
    // the form the reply gives.
    const TParamList cases[] = {
        {{"SQL", "select * from Users_Table"}},
        {{"Param1", "delete from Record_Table"}},
        {{"from", "01/02/2026"}},
        {{"to", "2026-13-01 00:00:00"}},
        {{"limit", "0"}},
        {{"limit", "10001"}},
        {{"limit", "ten"}},
        {{"idFrom", "two"}},
        {{"after", "2026-01-01|3"}},
        {{"after", "d|yesterday|3"}},
        // A NUL would end the pattern early and match every row; no control character is taken.
        {{"caller", QString("80") + QChar(0) + "01"}},
        {{"called", QStringLiteral("80\t01")}},
        {{"user", QStringLiteral("\x1b[2J")}},
        {{"divertTarget", QStringLiteral("1\r\n")}},
    };
    for (const TParamList& params : cases) {
        QString error;
        EXPECT_FALSE(ParseClientSearch(params, TRowLimits{}, error))
            << params[0].first.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
}

// A search that finds nothing (also one the number index serves) still names the columns.
TEST_F(RecordQueryTest, EmptyResultNamesTheColumns) {
    // "nobody" and "77" are two kinds of caller text; both find nothing, and the data set must
    // still list all 10 columns, starting with ID.
    for (const char* caller : {"nobody", "77"}) {
        QString error;
        const auto search = ParseClientSearch({{"caller", caller}}, TRowLimits{}, error);
        ASSERT_TRUE(search);
        const DbResult<TDataSet> r = RunClientSearch(db_.Dm().MainConnection().Db(), *search);
        ASSERT_TRUE(r.Ok()) << r.Error.toStdString();
        EXPECT_TRUE(r.Value.rows.isEmpty());
        EXPECT_EQ(r.Value.columns.value(0), QStringLiteral("ID")) << caller;
        EXPECT_EQ(r.Value.columns.size(), 10) << caller;
    }
}

TEST_F(RecordQueryTest, ControlCharacterErrorNamesTheParameter) {
    QString error;
    // A single NUL is enough to be refused, and the message names the parameter.
    EXPECT_FALSE(ParseClientSearch({{"caller", QString(QChar(0))}}, TRowLimits{}, error));
    EXPECT_EQ(error, QStringLiteral("caller must not hold control characters"));
}

// The search goes through the number index as the record list's does: a row the index does not
// hold (taken out of the index alone, as a seam) is not found by a number the index serves, and
// is found by a text too short for the index (which tests every row).
TEST_F(RecordQueryTest, NumberSearchGoesThroughTheNumberIndex) {
    QSqlDatabase& db = db_.Dm().MainConnection().Db();
    // These become rows 5 and 6, with the same caller; row 6 ends later, so it sorts first.
    Seed("13955551234", "8001", "2026-01-04 10:00:00", "2026-01-04 10:01:00");
    Seed("13955551234", "8002", "2026-01-05 10:00:00", "2026-01-05 10:01:00");
    const qint64 inIndex = 5, notInIndex = 6;
    // An insert of 'delete' into the column named like the table is the SQLite full-text delete
    // command: it takes row 6's terms out of Record_Numbers while Record_Table keeps the row.
    ASSERT_TRUE(RunSql(db,
                       QStringLiteral("insert into Record_Numbers (Record_Numbers, rowid, Caller, "
                                      "Called) values ('delete', ?, '13955551234', '8002')"),
                       {notInIndex})
                    .Ok());
    // "5555" is long enough for the index, so only row 5, which the index still holds, is found,
    // with or without a time bound.
    EXPECT_EQ(Ids({{"caller", "5555"}}), std::vector<qint64>{inIndex});
    EXPECT_EQ(Ids({{"caller", "5555"}, {"to", "2026-02-01 00:00:00"}}),
              std::vector<qint64>{inIndex});
    // "55" and "80" are too short for the index, so every row is tested and both 6 and 5 match.
    EXPECT_EQ(Ids({{"caller", "55"}, {"called", "80"}}),
              (std::vector<qint64>{notInIndex, inIndex}));
}

TEST(RecordQueryText, SpreadsheetFieldNeutralisesFormulas) {
    // A leading =, +, -, @, tab or CR gets an apostrophe; a quote or CR anywhere makes the field
    // quoted, with inner quotes doubled. Only the first character counts, so a=b is left as it is.
    // NUL, BEL and DEL become U+FFFD while tab stays, and this happens before the leading check:
    // NUL followed by =1 starts with U+FFFD and gets no apostrophe.
    const std::pair<QString, QString> cases[] = {
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+8613800000000", "'+8613800000000"},
        {"-1+2", "'-1+2"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tcmd", "'\tcmd"},
        {"\r=1", "\"'\r=1\""},
        {"8001", "8001"},
        {"a=b", "a=b"},
        {"", ""},
        {QStringLiteral("80") + QChar(0) + QStringLiteral("01\a"), "80\uFFFD01\uFFFD"},
        {QChar(0) + QStringLiteral("=1"), "\uFFFD=1"},
        {"a\x7f\tb", "a\uFFFD\tb"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(SpreadsheetTextField(in), out) << in.toStdString();
}

TEST(RecordQueryText, ResultTextLinesAndQuoting) {
    TDataSet empty;
    empty.columns = QStringList{"A", "B"};
    // With no rows, the text is just Start, the header with a trailing comma, and End.
    EXPECT_EQ(ResultText(empty), QStringLiteral("Start\r\nA,B,\r\nEnd\r\n"));

    TDataSet data;
    data.columns = QStringList{"ID", "Caller", "Note"};
    data.rows << QVariantList{7, QVariant(), "a,b"} << QVariantList{8, "80\"01", "x\r\ny"};
    // A null becomes an empty field; a field holding a comma, a quote or CRLF is quoted, with
    // inner quotes doubled; every line ends with a comma.
    EXPECT_EQ(ResultText(data), QStringLiteral("Start\r\nID,Caller,Note,\r\n7,,\"a,b\",\r\n"
                                               "8,\"80\"\"01\",\"x\r\ny\",\r\nEnd\r\n"));
}

// The text read back gives the values written (a null reads as empty); a text not in that form
// reads as nothing.
TEST(RecordQueryText, ResultTextReadsBack) {
    TDataSet data;
    data.columns = QStringList{"ID", "Caller", "Note"};
    data.rows << QVariantList{7, QVariant(), "a,b"} << QVariantList{8, "80\"01", "x\r\ny,\""}
              << QVariantList{9, "", "\"\""};
    // Reading back yields strings: 7 comes back as "7", and the null and the empty string both
    // come back as "".
    const std::optional<TResultText> back = ParseResultText(ResultText(data));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->columns, data.columns);
    EXPECT_EQ(back->rows, (QList<QStringList>{
                              {"7", "", "a,b"}, {"8", "80\"01", "x\r\ny,\""}, {"9", "", "\"\""}}));
    EXPECT_EQ(ParseResultText("Start\r\nA,\r\nEnd\r\n")->rows.size(), 0);
    // Refused forms: empty text, no header line, a header without its trailing comma, an unclosed
    // quote, and text with no End line.
    for (const char* bad : {"", "Start\r\nEnd\r\n", "Start\r\nA,B\r\nEnd\r\n",
                            "Start\r\nA,\r\n\"x,\r\nEnd\r\n", "Start\r\nA,\r\n1,\r\n"})
        EXPECT_FALSE(ParseResultText(QString::fromLatin1(bad))) << bad;
}

TEST(RecordQueryText, DataSetKeepsTypes) {
    TDataSet data;
    data.columns = QStringList{"ID", "Caller"};
    data.rows << QVariantList{QVariant(qint64(7)), QVariant()};
    data.more = true;
    // The reply is kind "dataset" and echoes the sequence number it was given; the number stays a
    // JSON number and the null stays JSON null, not text.
    const QJsonObject o = DataSetReply(3, data);
    EXPECT_EQ(o.value("k").toString(), "dataset");
    EXPECT_EQ(o.value("seq").toInt(), 3);
    EXPECT_EQ(o.value("columns").toArray(), (QJsonArray{"ID", "Caller"}));
    EXPECT_EQ(o.value("rows").toArray().at(0).toArray(), (QJsonArray{7, QJsonValue::Null}));
    EXPECT_TRUE(o.value("more").toBool());
}

}  // namespace
