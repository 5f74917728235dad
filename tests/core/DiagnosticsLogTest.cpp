/*
 * Tests a debug log that queues lines only while its gate is on and a writer that drains the queue
 * into files, plus the file writer's naming and roll-over rules. A fake clock fixed at one moment
 * makes the folder name (yyyy_MM_dd) and the file name (LogyyyyMMdd_HH_mm_ss.ini) predictable.
 * Lines reach the file from a writer thread, so tests either poll until the file shows them or
 * call Stop, which flushes whatever is still queued. The roll-over tests drive TLogFileWriter
 * directly and set file sizes by hand.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "core/DiagnosticsLog.h"
#include "platform/Clock.h"
#include "support/WaitUntil.h"

using namespace core;
using namespace platform;
using namespace testsupport;

namespace {

// Every file and folder name in these tests is derived from this moment until a test moves the
// clock.
const QDateTime kNoon(QDate(2024, 1, 31), QTime(14, 5, 9));

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Splits on CRLF and drops the empty piece after the final terminator, so the count equals the
// number of lines written.
QStringList Lines(const QString& path) {
    QStringList lines = QString::fromUtf8(ReadAll(path)).split("\r\n");
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
    return lines;
}

class DiagnosticsLogTest : public testing::Test {
  protected:
    QTemporaryDir dir_;
    FakeClock clock_{kNoon};
    // The day folder as the writer names it for the clock's date.
    QString DayDir() const { return dir_.filePath("2024_01_31"); }
};

// With the gate never switched on, DebugLog drops the line before it is queued, and not even the
// day folder is made.
TEST_F(DiagnosticsLogTest, GateOffQueuesNothingAndCreatesNoFile) {
    {
        TDiagnosticsLog log(dir_.path(), clock_, 1);
        log.Start();
        log.DebugLog("not written");
        EXPECT_EQ(log.Pending(), 0);
    }
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
}

TEST_F(DiagnosticsLogTest, GateOnWritesDatedFileWithTimeStampAndCrLf) {
    TDiagnosticsLog log(dir_.path(), clock_, 1);
    log.SetDebug(1);
    log.Start();
    log.DebugLog("first");
    log.DebugLog(QString::fromUtf8("第二"));
    const QString file = DayDir() + "/Log20240131_14_05_09.ini";
    // The writer thread writes asynchronously, so the test waits until the queue is empty and both
    // lines are in the file.
    ASSERT_TRUE(PollUntil(
        [&] { return log.Pending() == 0 && QFile(file).size() > 0 && Lines(file).size() == 2; }));
    EXPECT_EQ(log.LogFileName(), file);
    // Each line is the clock's time, a colon, the text in UTF-8, then CRLF.
    EXPECT_EQ(ReadAll(file), QString::fromUtf8("2024-01-31 14:05:09:first\r\n"
                                               "2024-01-31 14:05:09:第二\r\n")
                                 .toUtf8());
    // Switching the gate off stops further lines.
    log.SetDebug(0);
    log.DebugLog("dropped");
    log.Stop();
    EXPECT_EQ(Lines(file).size(), 2);
}

TEST_F(DiagnosticsLogTest, RingKeeps999LinesAndStopFlushesThem) {
    // The ring holds 999 lines: the 1000th push is refused rather than displacing the oldest, so
    // the file runs from 1 to 999.
    TDiagnosticsLog log(dir_.path(), clock_);  // never started: nothing is written before Stop
    log.SetDebug(1);
    for (int i = 1; i <= 1000; ++i) log.DebugLog(QString::number(i));
    EXPECT_EQ(log.Pending(), 999);
    log.Stop();
    const QStringList lines = Lines(log.LogFileName());
    ASSERT_EQ(lines.size(), 999);
    EXPECT_TRUE(lines.front().endsWith(":1"));
    EXPECT_TRUE(lines.back().endsWith(":999"));
}

TEST_F(DiagnosticsLogTest, RunningWriterIsFlushedAtStop) {
    // Only Stop can write here, so all 50 lines in the file prove that Stop drains the ring while
    // the writer is running.
    TDiagnosticsLog log(dir_.path(), clock_, 60000);  // the period never elapses in this test
    log.SetDebug(1);
    log.Start();
    for (int i = 0; i < 50; ++i) log.DebugLog("line");
    log.Stop();
    EXPECT_EQ(Lines(log.LogFileName()).size(), 50);
}

// Two threads push straight into the ring and retry while it is full, as the writer drains it; 800
// lines that stay 800 after removing duplicates show none were lost or written twice.
TEST_F(DiagnosticsLogTest, TwoProducersLoseAndDuplicateNothing) {
    TDiagnosticsLog log(dir_.path(), clock_, 1);
    log.SetDebug(1);
    log.Start();
    auto produce = [&](const char* tag) {
        for (int i = 0; i < 400; ++i) {
            const QString line = QStringLiteral("%1-%2").arg(QLatin1String(tag)).arg(i);
            while (!log.Ring().Push(line)) std::this_thread::yield();  // wait out a full ring
        }
    };
    std::thread a(produce, "a"), b(produce, "b");
    a.join();
    b.join();
    log.Stop();
    QStringList lines = Lines(log.LogFileName());
    ASSERT_EQ(lines.size(), 800);
    lines.sort();
    lines.removeDuplicates();
    EXPECT_EQ(lines.size(), 800);
}

class LogFileWriterTest : public DiagnosticsLogTest {
  protected:
    // Overwrites the file with the given number of bytes, so the next write meets a file of a
    // known size.
    void Fill(const QString& path, qint64 bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(bytes, 'x'));
    }
};

// The limit is 1048576 bytes and only a larger file rolls over: at exactly that size "b\r\n" still
// goes into the same file, making it 1048579 bytes.
TEST_F(LogFileWriterTest, FileOfExactlyTheLimitStillTakesTheNextLine) {
    TLogFileWriter writer(dir_.path(), clock_);
    ASSERT_TRUE(writer.WriteLogLine("a"));
    const QString first = writer.LogFileName();
    Fill(first, 1048576);
    ASSERT_TRUE(writer.WriteLogLine("b"));
    EXPECT_EQ(writer.LogFileName(), first);
    EXPECT_EQ(QFile(first).size(), 1048576 + 3);
}

// At 1048577 bytes the writer rolls over; the new name for the same second is taken, so it gets
// the suffix _1, and the full file is left untouched.
TEST_F(LogFileWriterTest, RollOverInTheSameSecondNeverTruncates) {
    TLogFileWriter writer(dir_.path(), clock_);
    ASSERT_TRUE(writer.WriteLogLine("a"));
    const QString first = writer.LogFileName();
    Fill(first, 1048577);
    ASSERT_TRUE(writer.WriteLogLine("b"));
    EXPECT_EQ(writer.LogFileName(), DayDir() + "/Log20240131_14_05_09_1.ini");
    EXPECT_EQ(QFile(first).size(), 1048577);  // the full file is kept as it was
    EXPECT_EQ(ReadAll(writer.LogFileName()), QByteArray("b\r\n"));

    // A later roll-over takes the current date and time, in the folder of the current date.
    Fill(writer.LogFileName(), 1048577);
    // After the clock moves to the next day the writer uses that day's folder, and the free name
    // needs no suffix.
    clock_.Set(QDateTime(QDate(2024, 2, 1), QTime(0, 0, 1)));
    ASSERT_TRUE(writer.WriteLogLine("c"));
    EXPECT_EQ(writer.LogFileName(), dir_.filePath("2024_02_01/Log20240201_00_00_01.ini"));
}

// A file from an earlier run with the same time stamp is not appended to or truncated; the new run
// takes the _1 name.
TEST_F(LogFileWriterTest, FileOfAnEarlierRunInTheSameSecondIsKept) {
    QDir().mkpath(DayDir());
    Fill(DayDir() + "/Log20240131_14_05_09.ini", 10);
    TLogFileWriter writer(dir_.path(), clock_);
    ASSERT_TRUE(writer.WriteLogLine("new"));
    EXPECT_EQ(writer.LogFileName(), DayDir() + "/Log20240131_14_05_09_1.ini");
    EXPECT_EQ(QFile(DayDir() + "/Log20240131_14_05_09.ini").size(), 10);
}

// A deleted file, and then a deleted folder, are made again under the same name instead of a
// suffixed one, and hold only the new line.
TEST_F(LogFileWriterTest, DeletedFileAndFolderAreCreatedAgain) {
    TLogFileWriter writer(dir_.path(), clock_);
    ASSERT_TRUE(writer.WriteLogLine("a"));
    const QString name = writer.LogFileName();
    QFile::remove(name);
    ASSERT_TRUE(writer.WriteLogLine("b"));
    EXPECT_EQ(writer.LogFileName(), name);
    EXPECT_EQ(ReadAll(name), QByteArray("b\r\n"));
    QDir(DayDir()).removeRecursively();
    ASSERT_TRUE(writer.WriteLogLine("c"));
    EXPECT_EQ(ReadAll(name), QByteArray("c\r\n"));
}

}  // namespace
