// Reading rows back on the store's own connection: rows that end on a read error (a damaged page,
// an I/O error) are a failure, never a shorter answer that looks whole.
#include <QSqlDatabase>
#include <functional>
#include <utility>

#include "recording/RecordStoreFixture.h"
#include "support/EngineSeam.h"

namespace {

class RecordStoreDbReadTest : public RecordStoreFixture {
  protected:
    // The store's connection (the newest one the store opened on this thread).
    static QSqlDatabase StoreConnection() {
        QString newest;
        for (const QString& name : QSqlDatabase::connectionNames())
            if (name.startsWith(QLatin1String("pbxrec-recordstore-"))) newest = name;
        return QSqlDatabase::database(newest, false);
    }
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
    const QSqlDatabase store = StoreConnection();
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
        EngineSeam seam;
        seam.Watch(store);
        // Whole: every row, and how many engine steps that takes.
        const auto whole = read.run();
        EXPECT_TRUE(whole.first);
        EXPECT_EQ(whole.second, kCalls);
        const long total = seam.Steps();
        ASSERT_GT(total, 100);

        // Stopped half-way through the same rows (a read error there): a failure, not half the
        // rows.
        seam.FailAt(total / 2);
        const auto cut = read.run();
        EXPECT_TRUE(seam.Failed());
        EXPECT_FALSE(cut.first);
        EXPECT_EQ(cut.second, 0);
    }
}

}  // namespace
