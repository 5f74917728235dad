// Tests of the database module: which files it opens or creates, the built-in account, the CRM
// lookups and the backup of one call.
#include <gtest/gtest.h>
#include <sodium.h>

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "core/DbSchema.h"
#include "core/SysDM.h"
#include "core/UsersTable.h"
#include "support/DbFixtures.h"

using namespace core;
using namespace platform;

namespace {

class SysDMTest : public ::testing::Test {
  protected:
    QString App(const QString& rel) const { return dir_.filePath(rel); }

    QTemporaryDir dir_;
    RecordingLogSink log_;
};

TEST_F(SysDMTest, MissingMainDatabaseIsCreatedUnderTheProgramFolderAndLogged) {
    TSysDMOptions o = TestOptions(dir_.path());
    o.MainDbFile = App(QStringLiteral("gone/Elsewhere.db"));
    TSys_DM dm(o, log_);
    ASSERT_TRUE(dm.Open().Ok());
    EXPECT_EQ(dm.MainDbFile(), App(QStringLiteral("Database/Notes_DB.db")));
    EXPECT_EQ(dm.DBDir(), App(QStringLiteral("Database/")));
    EXPECT_TRUE(QFileInfo(dm.MainDbFile()).isFile());
    EXPECT_FALSE(QFileInfo::exists(o.MainDbFile));
    EXPECT_TRUE(log_.Contains(QStringLiteral("Created a new main database")));
    EXPECT_TRUE(log_.Contains(o.MainDbFile));
    EXPECT_EQ(dm.BackupDbFile(), App(QStringLiteral("BackupDB/RecordBak_DB.db")));
    EXPECT_EQ(dm.BackupDir(), App(QStringLiteral("BackupDB/")));
    EXPECT_TRUE(QFileInfo(dm.BackupDbFile()).isFile());
}

TEST_F(SysDMTest, ExistingConfiguredFilesAreUsedAndNotRecreated) {
    const QString mainFile = App(QStringLiteral("data/calls.db"));
    const QString backupFile = App(QStringLiteral("bak/b.db"));
    ExecOnFile(mainFile, {QStringLiteral("create table marker (x integer)")});
    ExecOnFile(backupFile, {QStringLiteral("create table marker (x integer)")});
    TSysDMOptions o = TestOptions(dir_.path());
    o.MainDbFile = mainFile;
    o.BackupDbFile = backupFile;
    TSys_DM dm(o, log_);
    ASSERT_TRUE(dm.Open().Ok());
    EXPECT_EQ(dm.MainDbFile(), mainFile);
    EXPECT_EQ(dm.BackupDbFile(), backupFile);
    EXPECT_TRUE(TableExists(dm.MainConnection().Db(), QStringLiteral("marker")).Value);
    EXPECT_TRUE(TableExists(dm.BackupConnection().Db(), QStringLiteral("marker")).Value);
    EXPECT_FALSE(log_.Contains(QStringLiteral("Created a new")));
}

// A backup database that is set but gone (an unmounted disk) is not replaced by one in the program
// folder: the backup stays closed and still names the file set. None set: the built-in one.
TEST_F(SysDMTest, MissingConfiguredBackupDatabaseIsNeverReplaced) {
    TSysDMOptions o = TestOptions(dir_.path());
    o.BackupDbFile = App(QStringLiteral("mnt/backupdisk/RecordBak_DB.db"));
    TSys_DM dm(o, log_);
    ASSERT_TRUE(dm.Open().Ok());
    EXPECT_FALSE(dm.BackupConnection().IsOpen());
    EXPECT_EQ(dm.BackupDbFile(), o.BackupDbFile);
    EXPECT_EQ(dm.MissingConfiguredBackupDb(), o.BackupDbFile);
    EXPECT_FALSE(QFileInfo::exists(App(QStringLiteral("BackupDB"))));
    EXPECT_FALSE(QFileInfo::exists(App(QStringLiteral("mnt"))));
    EXPECT_EQ(dm.BackupRecord(TBackupRecord{}).Outcome, TBackupOutcome::Failed);

    // The disk is back: the next question says so.
    ExecOnFile(o.BackupDbFile, {QStringLiteral("create table marker (x integer)")});
    EXPECT_TRUE(dm.MissingConfiguredBackupDb().isEmpty());

    // The built-in file, set in the settings after a first start, is made again when gone.
    TSysDMOptions builtIn = TestOptions(dir_.path());
    builtIn.BackupDbFile = App(QStringLiteral("BackupDB/RecordBak_DB.db"));
    TSys_DM second(builtIn, log_);
    ASSERT_TRUE(second.Open().Ok());
    EXPECT_TRUE(second.MissingConfiguredBackupDb().isEmpty());
    EXPECT_TRUE(second.BackupConnection().IsOpen());
}

// A file that is not a database stops the set-up with an error; nothing after it is opened.
TEST_F(SysDMTest, DamagedMainDatabaseFailsTheSetUp) {
    const QString mainFile = App(QStringLiteral("Database/Notes_DB.db"));
    QDir().mkpath(App(QStringLiteral("Database")));
    QFile f(mainFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
    f.close();
    TSys_DM dm(TestOptions(dir_.path()), log_);
    const DbStatus s = dm.Open();
    EXPECT_FALSE(s.Ok());
    EXPECT_TRUE(s.Error.contains(mainFile)) << s.Error.toStdString();
    EXPECT_FALSE(dm.MainConnection().IsOpen());
    EXPECT_FALSE(dm.BackupConnection().IsOpen());
}

// Files of an older installation: the main database lacks the later columns and tables and the
// backup database lacks shortDir. The first start completes both and adds the built-in account;
// the second start finds nothing to do.
TEST_F(SysDMTest, OlderFilesAreCompletedOnceAtStart) {
    TSysDMOptions o = TestOptions(dir_.path());
    ExecOnFile(o.MainDbFile,
               {QStringLiteral("create table Record_Table (ID integer primary key autoincrement, "
                               "Caller text, Called text, startTime text, connectTime text, "
                               "voiceFileName text, IOFlag integer, Deleted integer, "
                               "ThirdUser text)"),
                QStringLiteral("insert into Record_Table (Caller) values ('8001')")});
    ExecOnFile(o.BackupDbFile,
               {QStringLiteral("create table Record_Table (ID integer primary key autoincrement, "
                               "Caller text, Called text, startTime text, connectTime text, "
                               "voiceFileName text, IOFlag integer, Deleted integer, "
                               "ThirdUser text, DivertSource text, DivertTarget text, "
                               "DurationTime integer, RecordID integer)")});
    for (int start = 0; start < 2; ++start) {
        RecordingLogSink log;
        TSys_DM dm(o, log);
        ASSERT_TRUE(dm.Open().Ok());
        EXPECT_EQ(log.Contains(QStringLiteral("added column Record_Table.shortDir")), start == 0);
        EXPECT_EQ(log.Contains(QStringLiteral("Users_Table")), start == 0);
        EXPECT_FALSE(log.Contains(QStringLiteral("Created a new")));
        EXPECT_EQ(QueryRows(dm.MainConnection().Db(),
                            QStringLiteral("select ID, UserName from Users_Table")),
                  (std::vector<QStringList>{{"1", "admin"}}));
        EXPECT_EQ(QueryRows(dm.MainConnection().Db(),
                            QStringLiteral("select Caller, Users_ID from Record_Table")),
                  (std::vector<QStringList>{{"8001", ""}}));
        EXPECT_TRUE(TableColumns(dm.BackupConnection().Db(), QStringLiteral("Record_Table"))
                        .Value.contains(QStringLiteral("shortDir")));
        EXPECT_TRUE(
            dm.Users().ValidateUser(QStringLiteral("admin"), QStringLiteral("qelup")).Value.Valid);
    }
}

// The built-in account: one row with ID 1, its password stored only as a hash, and a second
// start adds nothing.
TEST_F(SysDMTest, DefaultAccountExistsOnceWithAHashedPassword) {
    for (int start = 0; start < 2; ++start) {
        TSys_DM dm(TestOptions(dir_.path()), log_);
        ASSERT_TRUE(dm.Open().Ok());
        const auto rows =
            QueryRows(dm.MainConnection().Db(),
                      QStringLiteral("select ID, UserName, Password from Users_Table"));
        ASSERT_EQ(rows.size(), 1u) << "start " << start;
        EXPECT_EQ(rows[0][0], QStringLiteral("1"));
        EXPECT_EQ(rows[0][1], QStringLiteral("admin"));
        EXPECT_TRUE(rows[0][2].startsWith(QStringLiteral("$argon2id$")))
            << rows[0][2].toStdString();
        EXPECT_FALSE(rows[0][2].contains(QStringLiteral("qelup")));
    }
}

// User names ignore letter case; passwords do not; nothing outside the pair gets in.
TEST_F(SysDMTest, ValidateUserAcceptsOnlyTheRightPassword) {
    TSys_DM dm(TestOptions(dir_.path()), log_);
    ASSERT_TRUE(dm.Open().Ok());
    TUsersTable& users = dm.Users();
    struct Case {
        const char* user;
        const char* password;
        bool valid;
    };
    for (const Case c :
         {Case{"admin", "qelup", true}, Case{"ADMIN", "qelup", true}, Case{"Admin", "qelup", true},
          Case{"admin", "QELUP", false}, Case{"admin", "qelup ", false}, Case{"admin", "", false},
          Case{"admin2", "qelup", false}, Case{"", "", false},
          Case{"admin\" or \"1\"=\"1", "\" or \"1\"=\"1", false}, Case{"admin' --", "x", false}}) {
        const DbResult<TUserCheck> r =
            users.ValidateUser(QString::fromUtf8(c.user), QString::fromUtf8(c.password));
        ASSERT_TRUE(r.Ok()) << r.Error.toStdString();
        EXPECT_EQ(r.Value.Valid, c.valid) << c.user << " / " << c.password;
        EXPECT_EQ(r.Value.ID, c.valid ? 1 : 0) << c.user << " / " << c.password;
    }
}

// The default password is the one handed in; the built-in value then no longer opens the account.
TEST_F(SysDMTest, DefaultPasswordComesFromTheOptions) {
    TSysDMOptions o = TestOptions(dir_.path());
    o.DefaultAdminUser = QStringLiteral("root");
    o.DefaultAdminPassword = QStringLiteral("密码-Secret");
    TSys_DM dm(o, log_);
    ASSERT_TRUE(dm.Open().Ok());
    TUsersTable& users = dm.Users();
    EXPECT_TRUE(
        users.ValidateUser(QStringLiteral("ROOT"), QStringLiteral("密码-Secret")).Value.Valid);
    EXPECT_FALSE(users.ValidateUser(QStringLiteral("root"), QStringLiteral("qelup")).Value.Valid);
    EXPECT_FALSE(
        users.ValidateUser(QStringLiteral("root"), QStringLiteral("密码-secret")).Value.Valid);
}

// Two accounts with the same name and password: the lowest ID wins. A clear-text password left by
// an old file never matches.
// An older installation's clear-text password still logs in (exactly, never an empty one) and is
// replaced by its hash at that login.
TEST_F(SysDMTest, ValidateUserPicksTheLowestIDAndMigratesClearText) {
    TSys_DM dm(TestOptions(dir_.path()), log_);
    ASSERT_TRUE(dm.Open().Ok());
    const QString hash = HashPassword(QStringLiteral("pw"), TPasswordHashCost::Minimum());
    ASSERT_FALSE(hash.isEmpty());
    QSqlDatabase& db = dm.MainConnection().Db();
    const QString insert =
        QStringLiteral("insert into Users_Table (UserName, Password) values (?, ?)");
    ASSERT_TRUE(RunSql(db, insert, {QStringLiteral("plain"), QStringLiteral("pw")}).Ok());
    ASSERT_TRUE(RunSql(db, insert, {QStringLiteral("twin"), hash}).Ok());
    ASSERT_TRUE(RunSql(db, insert, {QStringLiteral("TWIN"), hash}).Ok());
    ASSERT_TRUE(RunSql(db, insert, {QStringLiteral("empty"), QString()}).Ok());
    TUsersTable& users = dm.Users();
    EXPECT_FALSE(users.ValidateUser(QStringLiteral("plain"), QStringLiteral("PW")).Value.Valid);
    EXPECT_FALSE(users.ValidateUser(QStringLiteral("empty"), QString()).Value.Valid);
    const DbResult<TUserCheck> plain =
        users.ValidateUser(QStringLiteral("plain"), QStringLiteral("pw"));
    ASSERT_TRUE(plain.Value.Valid);
    EXPECT_TRUE(plain.Value.NeedsHash);
    EXPECT_EQ(plain.Value.ID, 2);
    ASSERT_TRUE(users.MigratePassword(plain.Value.ID, QStringLiteral("pw")).Ok());
    const std::vector<QStringList> stored =
        QueryRows(db, QStringLiteral("select Password from Users_Table where UserName='plain'"));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(IsPasswordHash(stored[0][0]));
    const DbResult<TUserCheck> again =
        users.ValidateUser(QStringLiteral("plain"), QStringLiteral("pw"));
    EXPECT_TRUE(again.Value.Valid);
    EXPECT_FALSE(again.Value.NeedsHash);
    const DbResult<TUserCheck> twin =
        users.ValidateUser(QStringLiteral("twin"), QStringLiteral("pw"));
    EXPECT_TRUE(twin.Value.Valid);
    EXPECT_EQ(twin.Value.ID, 3);
}

TEST_F(SysDMTest, ValidateUserReportsADatabaseErrorAsAnError) {
    TSys_DM dm(TestOptions(dir_.path()), log_);
    ASSERT_TRUE(dm.Open().Ok());
    ASSERT_TRUE(RunSql(dm.MainConnection().Db(), QStringLiteral("drop table Users_Table")).Ok());
    TUsersTable& users = dm.Users();
    const DbResult<TUserCheck> r =
        users.ValidateUser(QStringLiteral("admin"), QStringLiteral("qelup"));
    EXPECT_FALSE(r.Ok());
    EXPECT_FALSE(r.Value.Valid);
}

// A refusal of an unknown user name must cost what a real account's verification costs: the
// dummy hash carries exactly the cost asked for, and no password matches it.
TEST(DummyPasswordHash, HasTheCostAskedForAndMatchesNoPassword) {
    ASSERT_GE(sodium_init(), 0);
    for (const TPasswordHashCost& cost :
         {TPasswordHashCost::Interactive(), TPasswordHashCost::Minimum()}) {
        const QString dummy = DummyPasswordHash(cost);
        ASSERT_TRUE(IsPasswordHash(dummy)) << dummy.toStdString();
        EXPECT_EQ(crypto_pwhash_str_needs_rehash(dummy.toLatin1().constData(), cost.OpsLimit,
                                                 cost.MemLimit),
                  0)
            << dummy.toStdString();
        for (const char* pw : {"", "admin", "qelup", "no account has this password"})
            EXPECT_FALSE(VerifyPassword(dummy, QString::fromUtf8(pw))) << pw;
    }
}

// ---- CRM lookups -----------------------------------------------------------------------------

TEST_F(SysDMTest, WithoutCrmTheLookupsAnswerTheAbsentValues) {
    for (const QString& crmFile : {QString(), App(QStringLiteral("no/crm.db"))}) {
        TSysDMOptions o = TestOptions(dir_.path());
        o.CrmDbFile = crmFile;
        TSys_DM dm(o, log_);
        ASSERT_TRUE(dm.Open().Ok());
        EXPECT_FALSE(dm.CrmConnected());
        const DbResult<TExtUser> user = dm.GetExtUser(QStringLiteral("8001"));
        EXPECT_TRUE(user.Ok());
        EXPECT_EQ(user.Value.ID, -1);
        EXPECT_TRUE(user.Value.Name.isEmpty() && user.Value.WorkNo.isEmpty());
        const DbResult<QString> cls = dm.GetCustomerClass(QStringLiteral("13900000000"));
        EXPECT_TRUE(cls.Ok());
        EXPECT_TRUE(cls.Value.isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(App(QStringLiteral("no/crm.db"))));
    EXPECT_TRUE(log_.Contains(QStringLiteral("CRM database not used")));
}

TEST_F(SysDMTest, CrmLookupsFindTheLoggedInUserAndTheNewestContact) {
    CreateCrmFixture(App(QStringLiteral("crm.db")));
    TSysDMOptions o = TestOptions(dir_.path());
    o.CrmDbFile = QStringLiteral("crm.db");  // relative to the program folder
    TSys_DM dm(o, log_);
    ASSERT_TRUE(dm.Open().Ok());
    ASSERT_TRUE(dm.CrmConnected());

    struct UserCase {
        const char* ext;
        int id;
        const char* name;
        const char* workNo;
    };
    for (const UserCase c : {UserCase{"8001", 7, "张三", "W7"}, UserCase{"8002", 9, "Li", "W9"},
                             UserCase{"8009", -1, "", ""}, UserCase{"' or '1'='1", -1, "", ""}}) {
        const DbResult<TExtUser> u = dm.GetExtUser(QString::fromUtf8(c.ext));
        ASSERT_TRUE(u.Ok()) << u.Error.toStdString();
        EXPECT_EQ(u.Value.ID, c.id) << c.ext;
        EXPECT_EQ(u.Value.Name, QString::fromUtf8(c.name)) << c.ext;
        EXPECT_EQ(u.Value.WorkNo, QString::fromUtf8(c.workNo)) << c.ext;
    }
    struct ClassCase {
        const char* number;
        const char* name;
    };
    for (const ClassCase c : {ClassCase{"13900000000", "VIP"}, ClassCase{"555", ""},
                              ClassCase{"777", ""}, ClassCase{"' or ''='", ""}}) {
        const DbResult<QString> r = dm.GetCustomerClass(QString::fromUtf8(c.number));
        ASSERT_TRUE(r.Ok()) << r.Error.toStdString();
        EXPECT_EQ(r.Value, QString::fromUtf8(c.name)) << c.number;
    }
}

// A CRM file without the expected tables is connected, but its lookups fail with the absent values.
TEST_F(SysDMTest, CrmLookupFailureCarriesTheAbsentValues) {
    ExecOnFile(App(QStringLiteral("crm.db")), {QStringLiteral("create table other (x integer)")});
    TCrmLookup crm(log_);
    crm.Connect(App(QStringLiteral("crm.db")));
    ASSERT_TRUE(crm.Connected());
    const DbResult<TExtUser> u = crm.GetExtUser(QStringLiteral("8001"));
    EXPECT_FALSE(u.Ok());
    EXPECT_EQ(u.Value.ID, -1);
    const DbResult<QString> c = crm.GetCustomerClass(QStringLiteral("1"));
    EXPECT_FALSE(c.Ok());
    EXPECT_TRUE(c.Value.isEmpty());
}

}  // namespace
