// A temporary main database with the full schema, for the console's store tests.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/DbConnection.h"
#include "core/DbSchema.h"
#include "platform/LogSink.h"

using namespace core;
using namespace platform;

// Each test gets a fresh database file in its own temporary directory. SetUp opens it, creating it
// if needed, and upgrades it to the main schema, failing the test if either step fails.
class ConsoleDbTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(db_.Open(dir_.filePath(QStringLiteral("Notes_DB.db")),
                             TDbConnection::Mode::ReadWriteCreate)
                        .Ok());
        NullLogSink log;
        const DbStatus s = UpgradeSchema(db_.Db(), MainDbSchema(), log);
        ASSERT_TRUE(s.Ok()) << s.Error.toStdString();
    }

    QTemporaryDir dir_;
    // The connection name is fixed, so only one fixture's connection exists at a time.
    TDbConnection db_{QStringLiteral("console-test")};
};
