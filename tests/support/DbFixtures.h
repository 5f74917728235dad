// The database fixture of the tests: a program folder with the database module opened on it
// (TestDatabase), options for the module, raw SQL on a file, a fake CRM database.
#pragma once

#include <gtest/gtest.h>

#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <functional>
#include <memory>

#include "core/DbConnection.h"
#include "core/SysDM.h"
#include "platform/LogSink.h"
#include "platform/RecordingLogSink.h"

using namespace core;

// Options for a module under `appDir`, with the quick password hash of tests.
inline TSysDMOptions TestOptions(const QString& appDir) {
    TSysDMOptions o;
    o.AppDir = appDir;
    o.MainDbFile = appDir + QStringLiteral("/Database/Notes_DB.db");
    o.BackupDbFile = appDir + QStringLiteral("/BackupDB/RecordBak_DB.db");
    o.DefaultAdminPassword = QStringLiteral("qelup");
    o.PasswordCost = TPasswordHashCost::Minimum();
    return o;
}

// Runs statements on a database file through a connection of its own (creating the file).
inline void ExecOnFile(const QString& path, const QStringList& statements) {
    TDbConnection c(QStringLiteral("fixture"));
    ASSERT_TRUE(c.Open(path, TDbConnection::Mode::ReadWriteCreate).Ok()) << path.toStdString();
    for (const QString& sql : statements) {
        const DbStatus s = RunSql(c.Db(), sql);
        ASSERT_TRUE(s.Ok()) << s.Error.toStdString();
    }
}

// Rows of a query as lists of text values.
inline std::vector<QStringList> QueryRows(QSqlDatabase& db, const QString& sql,
                                          const QVariantList& values = {}) {
    QSqlQuery q(db);
    const DbStatus s = RunSql(q, sql, values);
    EXPECT_TRUE(s.Ok()) << s.Error.toStdString();
    std::vector<QStringList> rows;
    while (q.next()) {
        QStringList row;
        for (int i = 0; i < q.record().count(); ++i) row << q.value(i).toString();
        rows.push_back(row);
    }
    return rows;
}

// A CRM database with its three tables: users at extensions 8001 (two logins; the one with the
// higher LoginState wins) and 8002, and contacts whose numbers share 13900000000 (the newest, id
// 3, is "VIP") and one contact without a state.
inline void CreateCrmFixture(const QString& path) {
    ExecOnFile(path,
               {QStringLiteral("create table users (ID integer, Ext text, LoginState integer, "
                               "Name text, WorkNo text)"),
                QStringLiteral("create table Contacts (id integer, mobile text, phone text, "
                               "mobile2 text, phone2 text, CustomerStateID integer)"),
                QStringLiteral("create table CustomerStates (ID integer, name text)"),
                QStringLiteral("insert into users values (5, '8001', 0, 'Old', 'W5')"),
                QStringLiteral("insert into users values (7, '8001', 1, '张三', 'W7')"),
                QStringLiteral("insert into users values (9, '8002', 1, 'Li', 'W9')"),
                QStringLiteral("insert into CustomerStates values (1, '普通'), (2, 'VIP')"),
                QStringLiteral("insert into Contacts values (1, '13900000000', '', '', '', 1)"),
                QStringLiteral("insert into Contacts values (3, '', '', '', '13900000000', 2)"),
                QStringLiteral("insert into Contacts values (2, '', '13900000000', '', '', 1)"),
                QStringLiteral("insert into Contacts values (4, '555', '', '', '', NULL)")});
}

// One Record_Table row as a test seeds it; a null QVariant stays NULL.
struct TSeedRow {
    QVariant caller, called, startTime, connectTime;
    QVariant durationTime;
    QString shortDir, voiceFileName;
    QVariant divertSource = QVariant(), divertTarget = QVariant();
    QVariant ioFlag = QVariant();
};

// Inserts `r` into the Record_Table of `db`; returns its ID.
inline qint64 SeedRecordRow(QSqlDatabase& db, const TSeedRow& r) {
    QSqlQuery q(db);
    const DbStatus s =
        RunSql(q,
               QStringLiteral("insert into Record_Table (Caller, Called, startTime, "
                              "connectTime, voiceFileName, DurationTime, shortDir, "
                              "DivertSource, DivertTarget, IOFlag) "
                              "values (?,?,?,?,?,?,?,?,?,?)"),
               {r.caller, r.called, r.startTime, r.connectTime, r.voiceFileName, r.durationTime,
                r.shortDir, r.divertSource, r.divertTarget, r.ioFlag});
    EXPECT_TRUE(s.Ok()) << s.Error.toStdString();
    return q.lastInsertId().toLongLong();
}

namespace testsupport {

// A program folder in a temporary directory and the database module opened on it, as the
// program's start-up opens it (the main and backup databases with every table). The module logs
// to the test's sink, which must outlive this object. Not copyable; one thread (the test's).
class TestDatabase {
  public:
    explicit TestDatabase(platform::ILogSink& log) : log_(log) {}
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    // Opens the module (closing an open one first) with TestOptions(Path()) as `adjust` changes
    // them. A failure is a fatal failure of the test: call it inside ASSERT_NO_FATAL_FAILURE.
    void Open(const std::function<void(TSysDMOptions&)>& adjust = {}) {
        Close();
        ASSERT_TRUE(dir_.isValid());
        TSysDMOptions o = TestOptions(dir_.path());
        if (adjust) adjust(o);
        dm_ = std::make_unique<TSys_DM>(o, log_);
        const DbStatus s = dm_->Open();
        ASSERT_TRUE(s.Ok()) << s.Error.toStdString();
    }
    // Closes the module and its connections; the folder and its files stay.
    void Close() { dm_.reset(); }

    // The program folder (no trailing "/"), and a path below it.
    QString Path() const { return dir_.path(); }
    QString FilePath(const QString& name) const { return dir_.filePath(name); }
    // The open module (after a successful Open()).
    TSys_DM& Dm() { return *dm_; }
    const TSys_DM& Dm() const { return *dm_; }

  private:
    QTemporaryDir dir_;
    platform::ILogSink& log_;
    std::unique_ptr<TSys_DM> dm_;
};

}  // namespace testsupport
