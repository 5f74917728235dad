// The record list when the database fails while the rows of a search are read (an I/O error, a
// damaged page, a lock held past its busy time-out): the list says it stopped short and the error
// log says why, never a shorter list that looks whole. A search superseded while it is read (its
// statement interrupted by the list itself) stays silent.
#include <functional>

#include "RecordsFixture.h"
#include "platform/DateTime.h"
#include "platform/RecordingLogSink.h"
#include "records/RecordListModel.h"
#include "support/EngineSeam.h"

using namespace platform;
using namespace records;

namespace {

// A list whose diagnostics and error logs are kept and whose ReadFailed signals are counted.
struct ToldList {
    explicit ToldList(const QSqlDatabase& db) : model(db, false, log) {
        model.SetErrorLog(&errorLog);
        QObject::connect(&model, &TRecordListModel::ReadFailed, [this] { ++failures; });
    }
    RecordingLogSink log;
    RecordingLogSink errorLog;
    TRecordListModel model;
    int failures = 0;
};

class RecordListReadErrorTest : public RecordsFixture {
  protected:
    static constexpr int kRows = 500;  // two whole pages and a part
    void SetUp() override {
        RecordsFixture::SetUp();
        // Every caller matches "9_9"; the called numbers 8000..8099 by turns.
        ASSERT_TRUE(db_.transaction());
        const QDateTime first(QDate(2026, 3, 8), QTime(0, 0, 0));
        for (int i = 0; i < kRows; ++i) {
            const QDateTime start = first.addSecs(60 * i);
            Seed({QStringLiteral("9%1").arg(i % 10) + QStringLiteral("9%1").arg(10000 + i),
                  QString::number(8000 + i % 100), platform::ToDbText(start),
                  platform::ToDbText(start.addSecs(30)), 30, start.toString("yyyyMMdd"),
                  QStringLiteral("%1.wav").arg(i)});
        }
        ASSERT_TRUE(db_.commit());
    }

    // Runs the search and fetches pages until `pages` pages were asked for.
    static bool Read(TRecordListModel& m, const TRecordSearchCriteria& c, int pages) {
        m.Search(c);
        if (!WaitWhileSearching(m)) return false;
        for (int p = 1; p < pages && m.canFetchMore(); ++p) {
            m.fetchMore();
            if (!WaitWhileSearching(m)) return false;
        }
        return true;
    }
};

// The search read on the list's own connection (any criteria the number index serves) and the one
// read by the page reader on its own (a number text it cannot serve); the first page cut short,
// or the second after a whole first page.
TEST_F(RecordListReadErrorTest, RowsCutShortByAReadErrorAreToldNotListedAsWhole) {
    struct Case {
        const char* what;
        TRecordSearchCriteria criteria;
        bool background;
        int failingPage;  // 1 or 2
    };
    const Case cases[] = {
        {"first page, list's connection", {}, false, 1},
        {"second page, list's connection", {}, false, 2},
        {"first page, page reader", {{}, {}, QString("9_9"), {}}, true, 1},
        {"second page, page reader", {{}, {}, QString("9_9"), {}}, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineSeam seam;
        if (c.background)
            seam.WatchNew();
        else
            seam.Watch(db_);
        NullLogSink quiet;
        {
            // Whole: the steps of the pages before the failing one, and of that one, counted
            // from the same start as the run below.
            seam.ResetSteps();
            TRecordListModel whole(db_, false, quiet);
            ASSERT_TRUE(Read(whole, c.criteria, 1));
            long before = 0;
            if (c.failingPage == 2) {
                before = seam.Steps();
                whole.fetchMore();
                ASSERT_TRUE(WaitWhileSearching(whole));
            }
            ASSERT_EQ(whole.rowCount(), c.failingPage * TRecordListModel::kPageSize);
            ASSERT_TRUE(whole.LastError().isEmpty());
            const long after = seam.Steps();
            ASSERT_GT(after - before, 2 * TRecordListModel::kPageSize);
            // The same search again, the engine failing half-way through the failing page's rows.
            seam.FailAt(before + (after - before) / 2);
        }
        ToldList told(db_);
        TRecordListModel& m = told.model;
        ASSERT_TRUE(Read(m, c.criteria, c.failingPage));
        EXPECT_TRUE(seam.Failed());
        const int listed = (c.failingPage - 1) * TRecordListModel::kPageSize;
        EXPECT_EQ(m.rowCount(), listed);  // the pages before it, nothing of the failing one
        EXPECT_FALSE(m.LastError().isEmpty());
        EXPECT_FALSE(m.canFetchMore());
        EXPECT_EQ(told.failures, 1);
        const QStringList lines = told.errorLog.Lines();
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith(
            QStringLiteral("录音记录查询失败,列表不完整(已列出 %1 条):").arg(listed)))
            << lines[0].toStdString();
        ASSERT_EQ(told.log.Lines().size(), 1);
        EXPECT_TRUE(told.log.Lines()[0].startsWith("OpenRecordQuery ExceptMsg:"));

        // The next search after the fault is whole again and says nothing.
        ASSERT_TRUE(Read(m, c.criteria, 3));
        EXPECT_EQ(m.rowCount(), kRows);
        EXPECT_TRUE(m.LastError().isEmpty());
        EXPECT_EQ(told.errorLog.Lines().size(), 1);
    }
}

// A search read by the page reader is superseded while its statement runs: the list interrupts
// that statement, which then ends with an error of the engine. That is the list's own doing, not a
// fault: nothing is told, and the newer search lists its rows.
TEST_F(RecordListReadErrorTest, ASearchSupersededWhileItsRowsAreReadStaysSilent) {
    const TRecordSearchCriteria first{{}, {}, QString("9_9"), {}};
    const TRecordSearchCriteria second{{}, {}, {}, QString("8_0")};  // 8000 to 8009
    EngineSeam seam;
    seam.WatchNew();
    long steps = 0;
    {
        NullLogSink quiet;
        TRecordListModel whole(db_, false, quiet);
        seam.ResetSteps();
        ASSERT_TRUE(Read(whole, first, 1));
        steps = seam.Steps();
        ASSERT_EQ(whole.rowCount(), TRecordListModel::kPageSize);
    }
    ToldList told(db_);
    TRecordListModel& m = told.model;
    seam.PauseAt(steps / 2);
    ASSERT_TRUE(m.Search(first));
    ASSERT_TRUE(seam.WaitPaused());  // the reader is inside the first search's statement
    ASSERT_TRUE(m.Search(second));   // interrupts it
    seam.Resume();
    ASSERT_TRUE(FetchAll(m));
    EXPECT_EQ(m.rowCount(), kRows / 10);
    for (int i = 0; i < m.rowCount(); ++i) EXPECT_TRUE(m.Row(i).called.startsWith("800"));
    EXPECT_TRUE(m.LastError().isEmpty());
    EXPECT_EQ(told.failures, 0);
    EXPECT_TRUE(told.errorLog.Lines().isEmpty()) << told.errorLog.Lines().join('\n').toStdString();
    EXPECT_TRUE(told.log.Lines().isEmpty()) << told.log.Lines().join('\n').toStdString();
}

}  // namespace
