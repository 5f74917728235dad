// Test fixture of call-record management: a temporary database with Record_Table and a voice-file
// folder, seeded row by row.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QVariant>

#include "core/DbSchema.h"
#include "platform/LogSink.h"
#include "records/RecordListModel.h"
#include "support/DbFixtures.h"
#include "support/WaitUntil.h"

using namespace core;
using namespace platform;

class RecordsFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        conn_ = QUuid::createUuid().toString();
        db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conn_);
        db_.setDatabaseName(dir_.filePath(QStringLiteral("Notes_DB.db")));
        ASSERT_TRUE(db_.open());
        NullLogSink log;
        const DbStatus st = UpgradeSchema(db_, MainDbSchema(), log);
        ASSERT_TRUE(st.Ok()) << st.Error.toStdString();
        const DbStatus idx = CreateIndexes(db_, MainDbIndexes(), log);
        ASSERT_TRUE(idx.Ok()) << idx.Error.toStdString();
        const DbStatus numbers = EnsureRecordNumberIndex(db_, log);
        ASSERT_TRUE(numbers.Ok()) << numbers.Error.toStdString();
        ASSERT_TRUE(QDir().mkpath(VoiceRoot()));
    }
    void TearDown() override {
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(conn_);
    }

    QString VoiceRoot() const { return dir_.filePath(QStringLiteral("Database/voiceFile")); }

    qint64 Seed(const TSeedRow& r) { return SeedRecordRow(db_, r); }

    // Writes a voice file with `bytes` as its content under the voice-file folder.
    QString WriteVoiceFile(const QString& shortDir, const QString& name, const QByteArray& bytes) {
        const QString folder = VoiceRoot() + '/' + shortDir;
        QDir().mkpath(folder);
        QFile f(folder + '/' + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }

    bool RowExists(qint64 id) {
        QSqlQuery q(db_);
        q.prepare(QStringLiteral("select count(*) from Record_Table where ID = ?"));
        q.addBindValue(id);
        return q.exec() && q.next() && q.value(0).toInt() == 1;
    }

    QTemporaryDir dir_;
    QString conn_;
    QSqlDatabase db_;
};

// Processes events until the list no longer reads a page in the background; false when it still
// does after a generous bound (a hang, not a slow machine).
inline bool WaitWhileSearching(records::TRecordListModel& m) {
    return testsupport::WaitUntil([&] { return !m.Searching(); }, std::chrono::seconds(60));
}

// Reads every page of the list's search, waiting for each page read in the background.
inline bool FetchAll(records::TRecordListModel& m) {
    if (!WaitWhileSearching(m)) return false;
    while (m.canFetchMore()) {
        m.fetchMore();
        if (!WaitWhileSearching(m)) return false;
    }
    return true;
}

// An A-law WAV file as the recorder writes it: 44-byte header, 8000 samples a second.
inline QByteArray MakeAlawWav(const QByteArray& samples, quint32 rate = 8000) {
    QByteArray b;
    auto u32 = [&b](quint32 v) {
        for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xFF));
    };
    auto u16 = [&b](quint16 v) {
        b.append(char(v & 0xFF));
        b.append(char(v >> 8));
    };
    b.append("RIFF");
    u32(quint32(36 + samples.size()));
    b.append("WAVEfmt ");
    u32(16);
    u16(6);
    u16(1);
    u32(rate);
    u32(rate);
    u16(1);
    u16(8);
    b.append("data");
    u32(quint32(samples.size()));
    b.append(samples);
    return b;
}
