// Reading rows back on the store's own connection: rows that end on a read error (a damaged page,
// an I/O error) are a failure, never a shorter answer that looks whole.
#include <sqlite3.h>

#include <QSqlDatabase>
#include <QSqlDriver>
#include <functional>
#include <utility>

#include "recording/RecordStoreFixture.h"

namespace {

class RecordStoreDbReadTest : public RecordStoreFixture {
  protected:
    // The engine of the store's connection (the newest one the store opened on this thread).
    static sqlite3* StoreConnection() {
        QString newest;
        for (const QString& name : QSqlDatabase::connectionNames())
            if (name.startsWith(QLatin1String("pbxrec-recordstore-"))) newest = name;
        const QVariant v = QSqlDatabase::database(newest, false).driver()->handle();
        return *static_cast<sqlite3* const*>(v.constData());
    }

    // Stops every statement of the connection with an error once `budget` steps of its engine
    // have run (a budget below 0: never), as a read error in the middle of the rows would.
    static int CountOrStop(void* budget) { return --*static_cast<int*>(budget) == 0 ? 1 : 0; }
};

TEST_F(RecordStoreDbReadTest, RowsCutShortByAReadErrorAreAFailureNotFewerRows) {
    TSqliteRecordStoreDb db(mainDb_, QString(), log_);
    ASSERT_TRUE(db.Open().Ok());
    constexpr int kCalls = 300;  // calls in progress (journal entries) and stored calls (rows)
    for (int i = 0; i < kCalls; ++i) {
        TRecordOp start{TRecordOp::Kind::Start, Key(i), Call(i), QStringLiteral("s%1").arg(i)};
        TRecordOp finish{TRecordOp::Kind::Finish,
                         {},
                         Call(kCalls + i, QStringLiteral("20240106")),
                         QStringLiteral("f%1").arg(i)};
        ASSERT_TRUE(db.Apply(start).Ok());
        ASSERT_TRUE(db.Apply(finish).Ok());
    }
    sqlite3* engine = StoreConnection();
    const QString day = QStringLiteral("20240106");

    struct Read {
        const char* what;
        std::function<std::pair<bool, int>()> run;  // ok, rows
    };
    const Read reads[] = {
        {"journal",
         [&] {
             const auto r = db.JournalCalls();
             return std::make_pair(r.Ok(), static_cast<int>(r.Value.size()));
         }},
        {"voice names",
         [&] {
             const auto r = db.VoiceNamesIn(day);
             return std::make_pair(r.Ok(), static_cast<int>(r.Value.size()));
         }},
    };
    for (const Read& read : reads) {
        SCOPED_TRACE(read.what);
        // Whole: every row, and how many engine steps that takes.
        int steps = -1;
        sqlite3_progress_handler(engine, 1, CountOrStop, &steps);
        const auto whole = read.run();
        EXPECT_TRUE(whole.first);
        EXPECT_EQ(whole.second, kCalls);
        const int total = -1 - steps;
        ASSERT_GT(total, 100);

        // Stopped half-way through the same rows: a failure, not half the rows.
        int budget = total / 2;
        sqlite3_progress_handler(engine, 1, CountOrStop, &budget);
        const auto cut = read.run();
        EXPECT_LE(budget, 0);  // it was stopped
        EXPECT_FALSE(cut.first);
        EXPECT_EQ(cut.second, 0);
        sqlite3_progress_handler(engine, 0, nullptr, nullptr);
    }
}

}  // namespace
