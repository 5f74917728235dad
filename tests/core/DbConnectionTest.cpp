// Tests of the per-thread SQLite connection: how files are opened, how values bind, who may use it.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <thread>

#include "core/DbConnection.h"
#include "support/DbFixtures.h"

using namespace core;

namespace {

TEST(DbConnectionTest, ReadOnlyAndReadWriteNeverCreateAFile) {
    QTemporaryDir dir;
    for (const auto mode : {TDbConnection::Mode::ReadOnly, TDbConnection::Mode::ReadWrite}) {
        TDbConnection c(QStringLiteral("t"));
        const QString path = dir.filePath(QStringLiteral("missing.db"));
        EXPECT_FALSE(c.Open(path, mode).Ok());
        EXPECT_FALSE(c.IsOpen());
        EXPECT_FALSE(QFileInfo::exists(path));
    }
}

// An existing file opened read-write, also one whose name needs escaping in a URI.
TEST(DbConnectionTest, ReadWriteOpensAnExistingFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("disk #1 ?%/b.db"));
    {
        TDbConnection made(QStringLiteral("made"));
        ASSERT_TRUE(made.Open(path, TDbConnection::Mode::ReadWriteCreate).Ok());
    }
    TDbConnection c(QStringLiteral("t"));
    ASSERT_TRUE(c.Open(path, TDbConnection::Mode::ReadWrite).Ok());
    EXPECT_TRUE(RunSql(c.Db(), QStringLiteral("create table t (x integer)")).Ok());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 0);  // nothing beside the folder
}

TEST(DbConnectionTest, ReadWriteCreatesTheFolderAndTheFile) {
    QTemporaryDir dir;
    TDbConnection c(QStringLiteral("t"));
    const QString path = dir.filePath(QStringLiteral("a/b/new.db"));
    ASSERT_TRUE(c.Open(path, TDbConnection::Mode::ReadWriteCreate).Ok());
    EXPECT_TRUE(QFileInfo(path).isFile());
}

// Texts are stored as text even when empty; only an invalid QVariant becomes NULL.
TEST(DbConnectionTest, EmptyTextIsNotNull) {
    QTemporaryDir dir;
    TDbConnection c(QStringLiteral("t"));
    ASSERT_TRUE(
        c.Open(dir.filePath(QStringLiteral("t.db")), TDbConnection::Mode::ReadWriteCreate).Ok());
    ASSERT_TRUE(RunSql(c.Db(), QStringLiteral("create table t (a text, b text, c text)")).Ok());
    ASSERT_TRUE(RunSql(c.Db(), QStringLiteral("insert into t values (?, ?, ?)"),
                       {QString(), QStringLiteral(""), QVariant()})
                    .Ok());
    EXPECT_EQ(QueryRows(c.Db(), QStringLiteral("select a is null, b is null, c is null from t"))[0],
              (QStringList{"0", "0", "1"}));
}

TEST(DbConnectionTest, ErrorsNameTheStatement) {
    QTemporaryDir dir;
    TDbConnection c(QStringLiteral("t"));
    ASSERT_TRUE(
        c.Open(dir.filePath(QStringLiteral("t.db")), TDbConnection::Mode::ReadWriteCreate).Ok());
    const DbStatus s = RunSql(c.Db(), QStringLiteral("insert into nowhere values (1)"));
    EXPECT_FALSE(s.Ok());
    EXPECT_TRUE(s.Error.contains(QStringLiteral("insert into nowhere"))) << s.Error.toStdString();
    EXPECT_TRUE(s.Error.contains(QStringLiteral("no such table"))) << s.Error.toStdString();
}

// A connection belongs to the thread that opened it; any other thread using it is a bug.
TEST(DbConnectionDeathTest, UseFromAnotherThreadAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.db"));
    EXPECT_DEATH(
        {
            TDbConnection c(QStringLiteral("t"));
            (void)c.Open(path, TDbConnection::Mode::ReadWriteCreate);
            std::thread other([&c] { c.Db(); });
            other.join();
        },
        "does not own the connection");
}

}  // namespace
