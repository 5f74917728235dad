// Tests of the database layout: a fresh file gets every table and column, older files are
// upgraded step by step, and a second upgrade changes nothing.
#include <gtest/gtest.h>

#include <QSqlQuery>
#include <QTemporaryDir>

#include "core/DbSchema.h"
#include "support/DbFixtures.h"

using namespace core;
using namespace platform;

namespace {

// Keeps the given order, so comparisons against these lists also check column order.
QStringList Names(std::initializer_list<const char*> names) {
    QStringList out;
    for (const char* n : names) out << QString::fromLatin1(n);
    return out;
}

// The full column order of the main Record_Table; the fresh and the upgraded layout are both
// checked against it, so missing columns must be added in exactly this order.
const QStringList kMainRecordColumns =
    Names({"ID", "Caller", "Called", "startTime", "connectTime", "voiceFileName", "IOFlag",
           "Deleted", "ThirdUser", "DivertSource", "DivertTarget", "DurationTime", "shortDir",
           "Users_ID", "Users_Name", "Users_WorkNo", "Customer_Class_Str", "Note", "CallKey"});

// Each test gets its own temporary folder and a log sink that records lines, so tests can check
// what an upgrade logged.
class DbSchemaTest : public ::testing::Test {
  protected:
    QTemporaryDir dir_;
    RecordingLogSink log_;
    QString Path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
};

TEST_F(DbSchemaTest, FreshDatabasesHaveEveryTableAndColumn) {
    // Opening the manager creates both the main and the backup database in the temporary folder.
    TSys_DM dm(TestOptions(dir_.path()), log_);
    ASSERT_TRUE(dm.Open().Ok());
    const std::vector<std::pair<const char*, QStringList>> main = {
        {"Record_Table", kMainRecordColumns},
        {"Users_Table", Names({"ID", "UserName", "Password"})},
        {"Task_Table", Names({"ID", "title", "contacters", "context", "creater", "status",
                              "createDatetime", "finishDatetime", "lastDateTime"})},
        {"Maininfo", Names({"ID", "Name", "BranchTel", "phone1", "MobilePhone", "Address",
                            "Company", "E_Mail", "Web", "QQ", "MSN", "Duty", "Birthday", "Fax",
                            "Postalcode", "IDCard", "Memo", "GroupType", "GrpName"})},
        {"conRecords", Names({"ID", "TelNos", "State", "DateTime"})},
    };
    // The lists are compared whole and in order, so an extra, missing or moved column fails.
    for (const auto& [table, columns] : main) {
        const DbResult<QStringList> have =
            TableColumns(dm.MainConnection().Db(), QString::fromLatin1(table));
        ASSERT_TRUE(have.Ok());
        EXPECT_EQ(have.Value, columns) << table;
    }
    // The backup's Record_Table has its own layout: it has RecordID and none of the Users_
    // columns.
    const DbResult<QStringList> backup =
        TableColumns(dm.BackupConnection().Db(), QStringLiteral("Record_Table"));
    EXPECT_EQ(backup.Value,
              Names({"ID", "Caller", "Called", "startTime", "connectTime", "voiceFileName",
                     "IOFlag", "Deleted", "ThirdUser", "DivertSource", "DivertTarget",
                     "DurationTime", "RecordID", "shortDir"}));
    // The backup holds only the record table, not the user table.
    EXPECT_FALSE(TableExists(dm.BackupConnection().Db(), QStringLiteral("Users_Table")).Value);
}

TEST_F(DbSchemaTest, TableNamesCompareWithoutCase) {
    // The table is made with plain SQL, so only TableExists's own lookup is under test: any case
    // matches, but a prefix of the name does not.
    ExecOnFile(Path("t.db"), {QStringLiteral("create table Record_Table (ID integer)")});
    TDbConnection c(QStringLiteral("t"));
    ASSERT_TRUE(c.Open(Path("t.db"), TDbConnection::Mode::ReadWriteCreate).Ok());
    EXPECT_TRUE(TableExists(c.Db(), QStringLiteral("record_table")).Value);
    EXPECT_TRUE(TableExists(c.Db(), QStringLiteral("RECORD_TABLE")).Value);
    EXPECT_FALSE(TableExists(c.Db(), QStringLiteral("Record")).Value);
}

// An early layout: Record_Table with its base columns (and only half of the divert pair, as a
// run that stopped between the two additions leaves it), an older Maininfo, and none of the
// later tables. The rows in it must survive.
TEST_F(DbSchemaTest, OldLayoutIsCompletedAndSecondUpgradeChangesNothing) {
    // Built with plain SQL so that the upgrade meets a file it did not create.
    const QString file = Path("old.db");
    ExecOnFile(file, {QStringLiteral("create table Record_Table (ID integer primary key "
                                     "autoincrement, Caller text, Called text, startTime text, "
                                     "connectTime text, voiceFileName text, IOFlag integer, "
                                     "Deleted integer, ThirdUser text, DivertSource text)"),
                      QStringLiteral("insert into Record_Table (Caller, Called, startTime) "
                                     "values ('8001', '6120', '2024-01-05 09:30:15')"),
                      QStringLiteral("create table Maininfo (ID integer primary key "
                                     "autoincrement, Name text, phone1 text)"),
                      QStringLiteral("insert into Maininfo (Name, phone1) values ('王', '123')")});

    TDbConnection c(QStringLiteral("t"));
    ASSERT_TRUE(c.Open(file, TDbConnection::Mode::ReadWriteCreate).Ok());
    TSchemaChanges first;
    // The first upgrade creates the four absent tables and appends the missing columns to the two
    // existing ones.
    ASSERT_TRUE(UpgradeSchema(c.Db(), MainDbSchema(), log_, &first).Ok());
    EXPECT_EQ(first.CreatedTables,
              Names({"Users_Table", "Task_Table", "conRecords", "Call_Journal"}));
    EXPECT_TRUE(first.AddedColumns.contains(QStringLiteral("Record_Table.DivertTarget")));
    // DivertSource was already there, so only DivertTarget of the pair is reported as added.
    EXPECT_FALSE(first.AddedColumns.contains(QStringLiteral("Record_Table.DivertSource")));
    EXPECT_TRUE(first.AddedColumns.contains(QStringLiteral("Maininfo.GrpName")));
    EXPECT_EQ(TableColumns(c.Db(), QStringLiteral("Record_Table")).Value, kMainRecordColumns);
    EXPECT_TRUE(log_.Contains(QStringLiteral("added column Record_Table.Note")));

    // The old row keeps its ID and values, and the added shortDir column reads back empty for it.
    const auto rows = QueryRows(c.Db(), QStringLiteral("select ID, Caller, Called, startTime, "
                                                       "shortDir from Record_Table"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], Names({"1", "8001", "6120", "2024-01-05 09:30:15", ""}));
    EXPECT_EQ(QueryRows(c.Db(), QStringLiteral("select Name, phone1 from Maininfo"))[0],
              (QStringList{QStringLiteral("王"), QStringLiteral("123")}));

    TSchemaChanges second;
    // Run against the now complete file, a second upgrade finds nothing to add.
    ASSERT_TRUE(UpgradeSchema(c.Db(), MainDbSchema(), log_, &second).Ok());
    EXPECT_TRUE(second.Empty()) << second.AddedColumns.join(',').toStdString();
}

// Columns that an older file declares in another letter case count as present.
TEST_F(DbSchemaTest, ColumnsCompareWithoutCase) {
    // Table name in upper case and every column in lower case, all otherwise matching the
    // conRecords definition.
    ExecOnFile(Path("case.db"), {QStringLiteral("create table CONRECORDS (id integer primary key "
                                                "autoincrement, telnos text, state integer, "
                                                "datetime text)")});
    TDbConnection c(QStringLiteral("t"));
    ASSERT_TRUE(c.Open(Path("case.db"), TDbConnection::Mode::ReadWriteCreate).Ok());
    // Only the conRecords definition is applied, so the absence of the other tables adds no
    // changes.
    const std::vector<TDbTable> only = {*FindTable(MainDbSchema(), QStringLiteral("conRecords"))};
    TSchemaChanges changes;
    ASSERT_TRUE(UpgradeSchema(c.Db(), only, log_, &changes).Ok());
    EXPECT_TRUE(changes.Empty());
}

// A step that fails is reported and logged, and the steps after it still run.
TEST_F(DbSchemaTest, FailedStepIsReportedAndTheRestStillRuns) {
    // A view named Record_Table exists, so creating that table is skipped and adding columns to a
    // view fails.
    ExecOnFile(Path("view.db"), {QStringLiteral("create table t (x integer)"),
                                 QStringLiteral("create view Record_Table as select x from t")});
    TDbConnection c(QStringLiteral("t"));
    ASSERT_TRUE(c.Open(Path("view.db"), TDbConnection::Mode::ReadWriteCreate).Ok());
    TSchemaChanges changes;
    const DbStatus s = UpgradeSchema(c.Db(), MainDbSchema(), log_, &changes);
    EXPECT_FALSE(s.Ok());
    EXPECT_TRUE(s.Error.contains(QStringLiteral("Record_Table"))) << s.Error.toStdString();
    EXPECT_TRUE(log_.Contains(QStringLiteral("Record_Table")));
    // conRecords comes after the failed step and is still created.
    EXPECT_TRUE(changes.CreatedTables.contains(QStringLiteral("conRecords")));
}

// Keys are never handed out twice: the backup tells calls apart by the main database's ID.
TEST_F(DbSchemaTest, DeletedKeysAreNotReused) {
    TSys_DM dm(TestOptions(dir_.path()), log_);
    ASSERT_TRUE(dm.Open().Ok());
    QSqlDatabase& db = dm.MainConnection().Db();
    // Two inserts take IDs 1 and 2; after ID 2 is deleted the next insert gets 3, not 2, so the
    // table's key never reuses a number that was handed out.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(
            RunSql(db, QStringLiteral("insert into Record_Table (Caller) values ('1')")).Ok());
    ASSERT_TRUE(RunSql(db, QStringLiteral("delete from Record_Table where ID=2")).Ok());
    // A query object of its own is used so that lastInsertId can be read from it after the insert.
    QSqlQuery q(db);
    ASSERT_TRUE(RunSql(q, QStringLiteral("insert into Record_Table (Caller) values ('1')")).Ok());
    EXPECT_EQ(q.lastInsertId().toInt(), 3);
}

TEST_F(DbSchemaTest, DatabaseUsesWriteAheadLog) {
    TSys_DM dm(TestOptions(dir_.path()), log_);
    ASSERT_TRUE(dm.Open().Ok());
    EXPECT_EQ(QueryRows(dm.MainConnection().Db(), QStringLiteral("pragma journal_mode"))[0][0],
              QStringLiteral("wal"));
}

}  // namespace
