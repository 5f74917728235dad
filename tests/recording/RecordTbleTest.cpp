// Tests of the call-record store: the rows it writes, the calls it refuses, and the CRM columns.
#include <gtest/gtest.h>

#include <QSqlQuery>

#include "recording/RecordTble.h"
#include "support/DbFixtures.h"

using namespace core;
using namespace platform;
using namespace recording;

namespace {

// Every call built by Call starts here, so each stored startTime is 2024-01-05 09:30:15 and each
// connectTime is this plus the duration.
const QDateTime kStart(QDate(2024, 1, 5), QTime(9, 30, 15));

// A CRM that answers from fixed values and remembers which numbers were asked, or fails.
class FakeCrm final : public ICrmLookup {
  public:
    // When set, both lookups return an empty value with an error text instead of a result.
    bool fail = false;
    // Each extension passed to GetExtUser, in call order, so a test can see which party was
    // treated as the extension.
    QStringList extensionsAsked;
    QStringList numbersAsked;
    // Answers user ID 42 with a name and work number built from the extension, e.g. 8001 gives
    // "Name of 8001" and "W8001".
    DbResult<TExtUser> GetExtUser(const QString& extension) override {
        extensionsAsked << extension;
        if (fail) return {{}, QStringLiteral("no such table: users")};
        return {{42, QStringLiteral("Name of ") + extension, QStringLiteral("W") + extension}, {}};
    }
    // Records the other party's number and answers "class of " plus it, so the stored class shows
    // which number was looked up.
    DbResult<QString> GetCustomerClass(const QString& number) override {
        numbersAsked << number;
        if (fail) return {{}, QStringLiteral("no such table: Contacts")};
        return {QStringLiteral("class of ") + number, {}};
    }
};

// Builds a call with the fixed start time, voice file name and folder; the direction flag defaults
// to 0 and the duration to 30 seconds.
TRecordRecord Call(QString caller, QString called, qint16 ioFlag = 0, qint32 seconds = 30) {
    TRecordRecord r;
    r.Caller = std::move(caller);
    r.Called = std::move(called);
    r.StartTime = kStart;
    r.IOFlag = ioFlag;
    r.DurationTime = seconds;
    r.VoiceFileName = QStringLiteral("03_A_8001_6120_20240105_09_30_15.wav");
    r.ShortDir = QStringLiteral("20240105");
    return r;
}

class RecordTbleTest : public ::testing::Test {
  protected:
    // Opening the database under ASSERT_NO_FATAL_FAILURE stops the test at once if the fixture
    // cannot open it.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(db_.Open()); }

    // The stored row's columns by name.
    QStringList Row(int id, const char* columns) {
        // Selects the given columns of the row with this ID, returning an empty list when no such
        // row exists, e.g. for an ID of -1.
        const auto rows = QueryRows(
            db_.Dm().MainConnection().Db(),
            QStringLiteral("select %1 from Record_Table where ID=?").arg(QLatin1String(columns)),
            {id});
        return rows.empty() ? QStringList() : rows[0];
    }
    // Counts all rows, so a refused call can be shown to add none.
    int RowCount() {
        return QueryRows(db_.Dm().MainConnection().Db(),
                         QStringLiteral("select count(*) from Record_Table"))[0][0]
            .toInt();
    }

    // Declared before db_ because members are built in declaration order and db_ is given this
    // sink.
    RecordingLogSink log_;
    testsupport::TestDatabase db_{log_};
};

TEST_F(RecordTbleTest, StoresEveryColumnAndReturnsTheNewID) {
    FakeCrm crm;
    TRecordTble table(db_.Dm().MainConnection(), crm, log_);
    // A duration of 75 seconds after 09:30:15 gives the connectTime 09:31:30 expected below.
    TRecordRecord r = Call(QStringLiteral("6120"), QStringLiteral("8001"), 0, 75);
    r.DivertSource = QStringLiteral("8002");
    r.DivertTarget = QStringLiteral("8003");
    const TAddRecordResult first = table.AddRecord(r);
    ASSERT_TRUE(first.Stored()) << first.Error.toStdString();
    // The first row in a fresh table gets ID 1.
    EXPECT_EQ(first.ID, 1);
    EXPECT_EQ(
        Row(first.ID,
            "Caller, Called, startTime, connectTime, voiceFileName, DivertSource, "
            "DivertTarget, DurationTime, shortDir"),
        (QStringList{"6120", "8001", "2024-01-05 09:30:15", "2024-01-05 09:31:30",
                     "03_A_8001_6120_20240105_09_30_15.wav", "8002", "8003", "75", "20240105"}));
    // The same record added again is not treated as a duplicate: it becomes a second row with ID
    // 2.
    EXPECT_EQ(table.AddRecord(r).ID, 2);
}

// The direction flag names the extension: 1 = the caller, anything else = the called number.
TEST_F(RecordTbleTest, DirectionFlagChoosesTheExtension) {
    struct Case {
        qint16 ioFlag;
        const char* extension;
        const char* otherParty;
    };
    // With caller 8001 and called 6120, only flag 1 makes 8001 the extension; 0, 2 and -1 all
    // choose 6120 and look up the class of 8001.
    for (const Case c : {Case{1, "8001", "6120"}, Case{0, "6120", "8001"}, Case{2, "6120", "8001"},
                         Case{-1, "6120", "8001"}}) {
        // A fresh fake per case, so each list holds only this call's lookup.
        FakeCrm crm;
        TRecordTble table(db_.Dm().MainConnection(), crm, log_);
        const TAddRecordResult res =
            table.AddRecord(Call(QStringLiteral("8001"), QStringLiteral("6120"), c.ioFlag));
        ASSERT_TRUE(res.Stored());
        EXPECT_EQ(crm.extensionsAsked, QStringList{c.extension}) << c.ioFlag;
        EXPECT_EQ(crm.numbersAsked, QStringList{c.otherParty}) << c.ioFlag;
        // The flag itself is stored unchanged, even for 2 and -1.
        EXPECT_EQ(Row(res.ID, "IOFlag"), QStringList{QString::number(c.ioFlag)});  // kept
        EXPECT_EQ(Row(res.ID, "Users_ID, Users_Name, Users_WorkNo, Customer_Class_Str"),
                  (QStringList{"42", QStringLiteral("Name of ") + c.extension,
                               QStringLiteral("W") + c.extension,
                               QStringLiteral("class of ") + c.otherParty}))
            << c.ioFlag;
    }
}

// "?" stands for an empty number; blanks are a number of their own; two blank numbers are no call.
TEST_F(RecordTbleTest, EmptyAndBlankNumbers) {
    struct Case {
        const char* caller;
        const char* called;
        TAddRecordStatus status;
        const char* storedCaller;
        const char* storedCalled;
    };
    FakeCrm crm;
    TRecordTble table(db_.Dm().MainConnection(), crm, log_);
    // An empty number is stored as "?", but "  " counts as a number and is stored as is; only when
    // both numbers are empty or whitespace is the call refused as NoNumber.
    for (const Case c : {Case{"", "8001", TAddRecordStatus::Stored, "?", "8001"},
                         Case{"6120", "", TAddRecordStatus::Stored, "6120", "?"},
                         Case{"  ", "8001", TAddRecordStatus::Stored, "  ", "8001"},
                         Case{"", "", TAddRecordStatus::NoNumber, "", ""},
                         Case{" ", "\t ", TAddRecordStatus::NoNumber, "", ""}}) {
        const int before = RowCount();
        // Cleared each pass so the check below sees only whether this call asked the CRM.
        crm.extensionsAsked.clear();
        const TAddRecordResult res =
            table.AddRecord(Call(QString::fromLatin1(c.caller), QString::fromLatin1(c.called)));
        EXPECT_EQ(res.Status, c.status) << c.caller << "|" << c.called;
        if (c.status == TAddRecordStatus::Stored) {
            EXPECT_EQ(Row(res.ID, "Caller, Called"), (QStringList{c.storedCaller, c.storedCalled}));
        } else {
            // A refused call returns ID -1, adds no row and asks the CRM nothing.
            EXPECT_EQ(res.ID, -1);
            EXPECT_EQ(RowCount(), before);
            EXPECT_TRUE(crm.extensionsAsked.isEmpty());
        }
    }
}

// A call may last up to 24 days; a longer one is refused and nothing is stored.
TEST_F(RecordTbleTest, TwentyFourDayGuard) {
    struct Case {
        qint32 seconds;
        TAddRecordStatus status;
        const char* connectTime;
    };
    FakeCrm crm;
    TRecordTble table(db_.Dm().MainConnection(), crm, log_);
    // 24 × 86400 = 2073600 seconds, exactly 24 days, is still stored with connectTime 2024-01-29
    // 09:30:15; one second more is TooLong and adds no row.
    for (const Case c : {Case{0, TAddRecordStatus::Stored, "2024-01-05 09:30:15"},
                         Case{24 * 86400, TAddRecordStatus::Stored, "2024-01-29 09:30:15"},
                         Case{24 * 86400 + 1, TAddRecordStatus::TooLong, ""}}) {
        const int before = RowCount();
        const TAddRecordResult res =
            table.AddRecord(Call(QStringLiteral("8001"), QStringLiteral("6120"), 1, c.seconds));
        EXPECT_EQ(res.Status, c.status) << c.seconds;
        if (c.status == TAddRecordStatus::Stored)
            EXPECT_EQ(Row(res.ID, "connectTime")[0], QString::fromLatin1(c.connectTime));
        else
            EXPECT_EQ(RowCount(), before);
    }
}

TEST_F(RecordTbleTest, WithoutCrmTheRowGetsTheAbsentValues) {
    // Dm().Crm() is the manager's own lookup, asserted here to be unconnected.
    ASSERT_FALSE(db_.Dm().CrmConnected());
    TRecordTble table(db_.Dm().MainConnection(), db_.Dm().Crm(), log_);
    const TAddRecordResult res =
        table.AddRecord(Call(QStringLiteral("8001"), QStringLiteral("6120")));
    ASSERT_TRUE(res.Stored());
    // Absent CRM values are stored as Users_ID -1 and empty text.
    EXPECT_EQ(Row(res.ID, "Users_ID, Users_Name, Users_WorkNo, Customer_Class_Str"),
              (QStringList{"-1", "", "", ""}));
}

// A failing CRM never costs the call its row: the lookup is logged and the absent values stored.
TEST_F(RecordTbleTest, FailingCrmStillStoresTheRow) {
    FakeCrm crm;
    crm.fail = true;
    TRecordTble table(db_.Dm().MainConnection(), crm, log_);
    const TAddRecordResult res =
        table.AddRecord(Call(QStringLiteral("8001"), QStringLiteral("6120")));
    ASSERT_TRUE(res.Stored());
    EXPECT_EQ(Row(res.ID, "Users_ID, Users_Name, Users_WorkNo, Customer_Class_Str"),
              (QStringList{"-1", "", "", ""}));
    // Both errors are logged, so the customer-class lookup is still made after the user lookup
    // fails.
    EXPECT_TRUE(log_.Contains(QStringLiteral("no such table: users")));
    EXPECT_TRUE(log_.Contains(QStringLiteral("no such table: Contacts")));
}

// The real CRM database: a matching extension and number, and a CRM file whose tables are missing.
TEST_F(RecordTbleTest, CrmDatabaseMatchingAndBroken) {
    const QString crmFile = db_.FilePath(QStringLiteral("crm.db"));
    CreateCrmFixture(crmFile);
    const QString brokenFile = db_.FilePath(QStringLiteral("broken.db"));
    // The broken file holds only an unrelated table, so it opens and connects but every lookup
    // fails.
    ExecOnFile(brokenFile, {QStringLiteral("create table other (x integer)")});
    for (const QString& file : {crmFile, brokenFile}) {
        TCrmLookup crm(log_);
        crm.Connect(file);
        ASSERT_TRUE(crm.Connected());
        TRecordTble table(db_.Dm().MainConnection(), crm, log_);
        const TAddRecordResult res =
            table.AddRecord(Call(QStringLiteral("8001"), QStringLiteral("13900000000"), 1));
        ASSERT_TRUE(res.Stored()) << res.Error.toStdString();
        // The fixture file yields user 7 with work number W7 and class VIP; the broken file yields
        // the absent values, and both rows are still stored.
        const QStringList expected = file == crmFile
                                         ? QStringList{"7", QStringLiteral("张三"), "W7", "VIP"}
                                         : QStringList{"-1", "", "", ""};
        EXPECT_EQ(Row(res.ID, "Users_ID, Users_Name, Users_WorkNo, Customer_Class_Str"), expected);
    }
}

// Numbers and names go in as bound values: quotes, percent signs and Chinese text come back as is.
TEST_F(RecordTbleTest, TextRoundTripsUnchanged) {
    FakeCrm crm;
    TRecordTble table(db_.Dm().MainConnection(), crm, log_);
    // Quotes, a semicolon, "--", "%" and "_" would change the statement or a LIKE pattern if they
    // were pasted into SQL text.
    TRecordRecord r = Call(QStringLiteral("80'01\""), QStringLiteral("%_61;20--"), 1);
    r.DivertSource = QStringLiteral("转接'\"");
    r.VoiceFileName = QStringLiteral("录音 100%.wav");
    const TAddRecordResult res = table.AddRecord(r);
    ASSERT_TRUE(res.Stored()) << res.Error.toStdString();
    // DivertTarget is never set, so it comes back as empty text.
    EXPECT_EQ(Row(res.ID, "Caller, Called, DivertSource, voiceFileName, DivertTarget"),
              (QStringList{r.Caller, r.Called, r.DivertSource, r.VoiceFileName, ""}));
    // No row holds NULL there: the unset text column is stored as an empty string.
    EXPECT_EQ(QueryRows(db_.Dm().MainConnection().Db(),
                        QStringLiteral(
                            "select count(*) from Record_Table where DivertTarget is null"))[0][0],
              QStringLiteral("0"));
}

// A database that refuses the row is reported as a failure, never as a stored row.
TEST_F(RecordTbleTest, DatabaseErrorIsReported) {
    // Dropping the table makes the insert fail.
    ASSERT_TRUE(
        RunSql(db_.Dm().MainConnection().Db(), QStringLiteral("drop table Record_Table")).Ok());
    FakeCrm crm;
    TRecordTble table(db_.Dm().MainConnection(), crm, log_);
    const TAddRecordResult res =
        table.AddRecord(Call(QStringLiteral("8001"), QStringLiteral("6120")));
    EXPECT_EQ(res.Status, TAddRecordStatus::Failed);
    EXPECT_EQ(res.ID, -1);
    // The error carries the database's message naming the missing table, and the log records the
    // row as not stored.
    EXPECT_TRUE(res.Error.contains(QStringLiteral("Record_Table"))) << res.Error.toStdString();
    EXPECT_TRUE(log_.Contains(QStringLiteral("not stored")));
}

}  // namespace
