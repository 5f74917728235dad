// Searches whose number text cannot use the number index: read by the list's page reader on its
// own thread, they return at once and bring the same rows as a plain query of the table.
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QThread>
#include <atomic>

#include "RecordsFixture.h"
#include "platform/DateTime.h"
#include "platform/RecordingLogSink.h"
#include "records/RecordListModel.h"

using namespace platform;
using namespace records;

namespace {

TEST(RecordSearchStatement, OnlyNumberTextsWithoutAnIndexableRunCannotUseTheIndex) {
    struct Case {
        std::optional<QString> caller, called;
        bool cannot;
    };
    const Case cases[] = {
        {QString("9_9_9_9"), {}, true},
        {QString("9%9"), {}, true},
        {{}, QString("_5"), true},
        {QString("9_"), QString("%"), true},
        {QString("%"), {}, false},  // wildcards only: every row matches
        {QString("__%"), QString(""), false},
        {QString("999"), {}, false},  // a run of three: the index helps
        {QString("9_9"), QString("800"), false},
        {{}, {}, false},
    };
    for (const Case& c : cases) {
        const TRecordSearchCriteria criteria{{}, {}, c.caller, c.called};
        EXPECT_EQ(NumberSearchCannotUseIndex(criteria), c.cannot)
            << c.caller.value_or("-").toStdString() << " " << c.called.value_or("-").toStdString();
    }
}

class RecordPageReaderTest : public RecordsFixture {
  protected:
    void SetUp() override {
        RecordsFixture::SetUp();
        // Calls over three days with random numbers, ties of end times, and some without an end.
        QRandomGenerator rng(20260310);
        const QDateTime first(QDate(2026, 3, 8), QTime(0, 0, 0));
        ASSERT_TRUE(db_.transaction());
        for (int i = 0; i < 900; ++i) {
            const QDateTime start = first.addSecs(rng.bounded(3 * 86400));
            const int duration = rng.bounded(4) == 0 ? 60 : 1 + rng.bounded(900);
            const bool undated = rng.bounded(20) == 0;
            Seed({QString::number(rng.bounded(100000, 99999999)),
                  QString::number(8000 + rng.bounded(300)), platform::ToDbText(start),
                  undated ? QVariant() : QVariant(platform::ToDbText(start.addSecs(duration))),
                  undated ? QVariant() : QVariant(duration), start.toString("yyyyMMdd"),
                  QStringLiteral("%1.wav").arg(i)});
        }
        ASSERT_TRUE(db_.commit());
    }

    // The rows of a search by a plain query of the whole table, in the list's order.
    std::vector<qint64> Reference(const TRecordSearchCriteria& c) {
        QString sql = "select ID from Record_Table where 1";
        QVariantList values;
        if (c.from) {
            sql += " and connectTime >= ?";
            values << platform::ToDbText(*c.from);
        }
        if (c.to) {
            sql += " and startTime <= ?";
            values << platform::ToDbText(*c.to);
        }
        if (c.caller) {
            sql += " and Caller like ?";
            values << "%" + *c.caller + "%";
        }
        if (c.called) {
            sql += " and Called like ?";
            values << "%" + *c.called + "%";
        }
        sql += " order by connectTime is null, connectTime desc, ID desc";
        QSqlQuery q(db_);
        EXPECT_TRUE(q.prepare(sql));
        for (const QVariant& v : values) q.addBindValue(v);
        EXPECT_TRUE(q.exec()) << q.lastError().text().toStdString();
        std::vector<qint64> ids;
        while (q.next()) ids.push_back(q.value(0).toLongLong());
        return ids;
    }

    static std::vector<qint64> Listed(const TRecordListModel& m) {
        std::vector<qint64> ids;
        for (int i = 0; i < m.rowCount(); ++i) ids.push_back(m.Row(i).id);
        return ids;
    }

    static bool IsPrefix(const std::vector<qint64>& part, const std::vector<qint64>& all) {
        return part.size() <= all.size() && std::equal(part.begin(), part.end(), all.begin());
    }

    NullLogSink log_;
};

TEST_F(RecordPageReaderTest, ReturnsAtOnceSearchingThenListsTheRowsOfAPlainQuery) {
    const QDateTime from(QDate(2026, 3, 9), QTime(0, 0, 0));
    const TRecordSearchCriteria cases[] = {
        {{}, {}, QString("9_9"), {}},          {{}, {}, QString("1%3"), {}},
        {{}, {}, QString("1_"), {}},  // more than two pages
        {{}, {}, {}, QString("_0_")},          {{}, {}, QString("%5%"), QString("8_")},
        {{}, {}, QString("9_"), QString("%")}, {from, from.addSecs(86400), QString("9_9"), {}},
        {{}, {}, QString("0_0_0_0"), {}},  // nothing matches
    };
    bool pagedPastOne = false;
    for (const TRecordSearchCriteria& c : cases) {
        SCOPED_TRACE(c.caller.value_or("-").toStdString() + " " +
                     c.called.value_or("-").toStdString());
        TRecordListModel m(db_, false, log_);
        std::vector<bool> changes;
        QObject::connect(&m, &TRecordListModel::SearchingChanged,
                         [&](bool searching) { changes.push_back(searching); });
        ASSERT_TRUE(m.Search(c));
        EXPECT_TRUE(m.Searching());
        EXPECT_EQ(m.rowCount(), 0);
        EXPECT_TRUE(m.IsOpen());
        ASSERT_TRUE(WaitWhileSearching(m));
        EXPECT_EQ(changes, (std::vector<bool>{true, false}));
        const std::vector<qint64> expected = Reference(c);
        EXPECT_TRUE(IsPrefix(Listed(m), expected));
        EXPECT_EQ(m.rowCount() == 0, expected.empty());
        if (m.canFetchMore()) {
            // The next page is read in the background too, and asked for only once.
            m.fetchMore();
            EXPECT_TRUE(m.Searching());
            const int before = m.rowCount();
            m.fetchMore();
            EXPECT_EQ(m.rowCount(), before);
        }
        pagedPastOne |= expected.size() > 2 * TRecordListModel::kPageSize;
        ASSERT_TRUE(FetchAll(m));
        EXPECT_EQ(Listed(m), expected);
        EXPECT_TRUE(m.LastError().isEmpty());
    }
    EXPECT_TRUE(pagedPastOne) << "no case has more than two pages";
}

// A page of the first search that waits in the event queue when the next search comes (the test
// runs no events from the first search until the reader has queued its page) never enters the
// list.
TEST_F(RecordPageReaderTest, ANewSearchSupersedesTheOneBeingRead) {
    TRecordListModel m(db_, false, log_);
    std::atomic<int> handedOn{0};
    m.SetPageHandedOnForTest([&] { ++handedOn; });
    // Processes no events meanwhile, so the page stays queued.
    const auto queuedAPage = [&](int before) {
        return testsupport::PollUntil([&] { return handedOn > before; }, std::chrono::seconds(60));
    };
    std::vector<qint64> inserted;
    QObject::connect(&m, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int a, int b) {
        for (int i = a; i <= b; ++i) inserted.push_back(m.Row(i).id);
    });
    const TRecordSearchCriteria first{{}, {}, QString("1_1"), {}};
    const TRecordSearchCriteria second{{}, {}, QString("2_2"), {}};
    ASSERT_FALSE(Reference(first).empty());  // a stale page would bring rows
    ASSERT_TRUE(m.Search(first));
    ASSERT_TRUE(queuedAPage(0));
    ASSERT_TRUE(m.Search(second));
    ASSERT_TRUE(FetchAll(m));
    EXPECT_EQ(Listed(m), Reference(second));
    EXPECT_EQ(inserted, Reference(second));

    // A search read at once supersedes one being read as well; a later search in the background
    // then lists only its own rows, whatever the superseded page did meanwhile.
    inserted.clear();
    const int before = handedOn;
    ASSERT_TRUE(m.Search(first));
    ASSERT_TRUE(queuedAPage(before));
    const TRecordSearchCriteria atOnce{{}, {}, QString("8001"), {}};
    ASSERT_TRUE(m.Search(atOnce));
    EXPECT_FALSE(m.Searching());
    EXPECT_EQ(Listed(m), Reference(atOnce));
    const TRecordSearchCriteria third{{}, {}, {}, QString("8_9")};
    ASSERT_TRUE(m.Search(third));
    ASSERT_TRUE(FetchAll(m));
    EXPECT_EQ(Listed(m), Reference(third));
    EXPECT_EQ(inserted, Reference(third));
}

TEST_F(RecordPageReaderTest, DatabaseErrorInTheBackgroundReachesLastErrorAndTheLog) {
    RecordingLogSink log;
    ASSERT_TRUE(QSqlQuery(db_).exec("drop table Record_Table"));
    TRecordListModel m(db_, false, log);
    ASSERT_TRUE(m.Search({{}, {}, QString("9_9"), {}}));
    ASSERT_TRUE(WaitWhileSearching(m));
    EXPECT_FALSE(m.LastError().isEmpty());
    EXPECT_EQ(m.rowCount(), 0);
    EXPECT_FALSE(m.canFetchMore());
    const QStringList lines = log.Lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("OpenRecordQuery ExceptMsg:")) << lines[0].toStdString();
}

TEST_F(RecordPageReaderTest, ModelDestroyedWhileAPageIsReadLeavesNothingBehind) {
    // Enough rows that the reader is often still reading when the model goes.
    ASSERT_TRUE(db_.transaction());
    for (int i = 0; i < 20000; ++i)
        Seed({QString::number(100000 + i), "8001", "2026-03-01 00:00:00", "2026-03-01 00:01:00", 60,
              "20260301", "x.wav"});
    ASSERT_TRUE(db_.commit());
    for (int i = 0; i < 6; ++i) {
        auto m = std::make_unique<TRecordListModel>(db_, false, log_);
        ASSERT_TRUE(m->Search({{}, {}, QString("9_9_9_9"), {}}));
        QThread::msleep(i * 5);
        if (i % 2) m->Search({{}, {}, QString("1%2%3"), {}});
        m.reset();
        QCoreApplication::processEvents();
    }
}

}  // namespace
