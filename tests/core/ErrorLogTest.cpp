// The error log's writer: a report never waits for the disk, the lines keep their order and their
// time, every queued line is written by the end, and the file rolls over at its size.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/ErrorLog.h"
#include "platform/Clock.h"
#include "support/WaitUntil.h"

using namespace core;
using namespace platform;
using testsupport::PollUntil;

namespace {

const QDateTime kNoon(QDate(2024, 1, 31), QTime(14, 5, 9));

QStringList FileLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
    return lines;
}

// A disk that does not answer until released: the first write waits at the gate, every write is
// kept in order.
class StalledDisk {
  public:
    TErrorLog::Output Output() {
        return [this](const QByteArray& text) {
            std::unique_lock lk(mu_);
            entered_ = true;
            open_.wait(lk, [this] { return released_; });
            written_ << QString::fromUtf8(text);
        };
    }
    void Release() {
        {
            std::lock_guard lk(mu_);
            released_ = true;
        }
        open_.notify_all();
    }
    bool Entered() {
        std::lock_guard lk(mu_);
        return entered_;
    }
    QStringList Written() {
        std::lock_guard lk(mu_);
        return written_;
    }

  private:
    std::mutex mu_;
    std::condition_variable open_;
    bool entered_ = false;
    bool released_ = false;
    QStringList written_;
};

// A thread that reports faults (the WAV writer's) while error.log's disk is stalled goes on at
// once; the disk, once it answers, gets every line in the order given, each with the time it was
// reported.
TEST(ErrorLogTest, AReportNeverWaitsForAStalledDiskAndItsLinesFollowInOrder) {
    StalledDisk disk;
    FakeClock clock(kNoon);
    auto log = std::make_unique<TErrorLog>("unused", clock, TErrorLog::kRollBytes, disk.Output());
    log->DebugLog("first");
    ASSERT_TRUE(PollUntil([&] { return disk.Entered(); }));  // the writer is stuck in the disk

    clock.AdvanceMs(2000);
    std::atomic<bool> reported{false};
    std::thread recorder([&] {
        for (int i = 1; i <= 3; ++i) log->DebugLog(QStringLiteral("voice file fault %1").arg(i));
        reported = true;
    });
    const bool wentOn = PollUntil([&] { return reported.load(); });
    disk.Release();  // also frees a recorder that waited, so that the test ends either way
    recorder.join();
    EXPECT_TRUE(wentOn) << "a report waited for the disk";

    ASSERT_TRUE(PollUntil([&] { return disk.Written().size() == 4; })) << disk.Written().size();
    EXPECT_EQ(disk.Written(), (QStringList{"2024-01-31 14:05:09 first\n",
                                           "2024-01-31 14:05:11 voice file fault 1\n",
                                           "2024-01-31 14:05:11 voice file fault 2\n",
                                           "2024-01-31 14:05:11 voice file fault 3\n"}));
}

// The program's end writes every line still queued, in order, to the file.
TEST(ErrorLogTest, TheEndWritesEveryQueuedLine) {
    QTemporaryDir dir;
    const QString file = dir.filePath("logs/error.log");  // a folder that does not exist yet
    FakeClock clock(kNoon);
    QStringList expected;
    {
        TErrorLog log(file, clock);
        for (int i = 0; i < 200; ++i) {
            log.DebugLog(QStringLiteral("line %1").arg(i));
            expected << QStringLiteral("2024-01-31 14:05:09 line %1").arg(i);
        }
    }
    EXPECT_EQ(FileLines(file), expected);
}

// A file past the roll size is kept as "<file>.1" (replacing the previous one) and a new one is
// begun, so the log never fills a disk and the newest lines are always in the file.
TEST(ErrorLogTest, AFilePastItsSizeIsKeptAsDotOneAndStartedAnew) {
    QTemporaryDir dir;
    const QString file = dir.filePath("error.log");
    FakeClock clock(kNoon);
    const QString stamp = QStringLiteral("2024-01-31 14:05:09 ");
    {
        // Each line is 20 + 30 bytes: the file passes 100 bytes with its third line.
        TErrorLog log(file, clock, 100);
        for (int i = 0; i < 7; ++i) log.DebugLog(QString(29, QChar('a' + i)));
    }
    const auto line = [&](int i) { return stamp + QString(29, QChar('a' + i)); };
    EXPECT_EQ(FileLines(file + ".1"), (QStringList{line(3), line(4), line(5)}));
    EXPECT_EQ(FileLines(file), (QStringList{line(6)}));
}

}  // namespace
