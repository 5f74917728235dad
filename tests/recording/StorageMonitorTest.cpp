// Tests of the storage watch: each fault gives one balloon when it begins, a status-bar state
// that stays until it clears, and error-log lines; recovery is told once.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "recording/RecordingFakes.h"
#include "recording/StorageMonitor.h"

using namespace platform;
using namespace recording;

namespace {

// A file system whose free space and writability the test sets.
struct FakeProbe final : IStorageProbe {
    qint64 free = 50LL << 30;
    QString writeError;
    qint64 FreeBytes(const QString&) override { return free; }
    QString WriteCheck(const QString&) override { return writeError; }
    bool dbExists = true;
    bool Exists(const QString&) override { return dbExists; }
};

class StorageMonitorTest : public ::testing::Test {
  public:
    StorageMonitorTest() {
        TStorageMonitorConfig c;
        c.voiceRoot = "/data/voiceFile";
        c.dbFile = "/data/Notes_DB.db";
        monitor = std::make_unique<TStorageMonitor>(c, probe, notifier, errors,
                                                    [this](const QString& text, bool failing) {
                                                        state = text;
                                                        stateFailing = failing;
                                                    });
    }
    FakeProbe probe;
    FakeNotifier notifier;
    CaptureLog errors;
    QString state;
    bool stateFailing = false;
    std::unique_ptr<TStorageMonitor> monitor;
};

TEST_F(StorageMonitorTest, EachFaultIsToldOnceShownUntilItClearsAndLogged) {
    struct Case {
        const char* name;
        std::function<void(StorageMonitorTest&, bool on)> set;
        const char* text;
    };
    const Case cases[] = {
        {"disk nearly full",
         [](StorageMonitorTest& t, bool on) {
             t.probe.free = on ? 200LL << 20 : 50LL << 30;
             t.monitor->Check();
         },
         "磁盘空间不足:"},
        {"voice folder not writable",
         [](StorageMonitorTest& t, bool on) {
             t.probe.writeError = on ? "create /data/voiceFile: Permission denied" : "";
             t.monitor->Check();
         },
         "录音文件夹无法写入:create /data/voiceFile: Permission denied"},
        {"database not writable",
         [](StorageMonitorTest& t, bool on) {
             t.monitor->SetDatabaseError(on ? "attempt to write a readonly database" : "");
         },
         "数据库无法写入,通话记录暂存待写:attempt to write a readonly database"},
        {"database deleted, seen by the store",
         [](StorageMonitorTest& t, bool on) {
             t.monitor->SetDatabaseError(on ? "database file /data/Notes_DB.db was deleted" : "");
         },
         "数据库文件已被删除:/data/Notes_DB.db"},
        {"spool file not writable",
         [](StorageMonitorTest& t, bool on) {
             t.monitor->SetSpoolError(
                 on ? "write /data/ini/record_spool.jsonl: No space left on device" : "");
         },
         "通话记录暂存文件无法写入"},
        {"database deleted, seen by the check",
         [](StorageMonitorTest& t, bool on) {
             t.probe.dbExists = !on;
             t.monitor->Check();
         },
         "数据库文件已被删除:/data/Notes_DB.db"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notifier.balloons.clear();
        errors.lines.clear();
        c.set(*this, true);
        c.set(*this, true);  // still failing: no second balloon
        ASSERT_EQ(notifier.balloons.size(), 1u);
        EXPECT_TRUE(notifier.balloons[0].text.startsWith(QString::fromUtf8(c.text)))
            << notifier.balloons[0].text.toStdString();
        EXPECT_EQ(notifier.balloons[0].icon, BoxIcon::Error);
        EXPECT_TRUE(monitor->Failing());
        EXPECT_TRUE(stateFailing);
        EXPECT_TRUE(state.startsWith(QStringLiteral("存储故障:") + QString::fromUtf8(c.text)))
            << state.toStdString();
        EXPECT_TRUE(monitor->Summary().startsWith(QString::fromUtf8(c.text)));
        EXPECT_FALSE(errors.lines.isEmpty());

        c.set(*this, false);
        EXPECT_FALSE(monitor->Failing());
        EXPECT_FALSE(stateFailing);
        EXPECT_EQ(state, QStringLiteral("存储正常"));
        EXPECT_EQ(monitor->Summary(), QString());
        ASSERT_EQ(notifier.balloons.size(), 2u);
        EXPECT_EQ(notifier.balloons[1].text, QStringLiteral("录音存储已恢复正常"));
        EXPECT_TRUE(errors.lines.last().startsWith(QStringLiteral("已恢复:")));
    }
}

TEST_F(StorageMonitorTest, RecoveryIsToldOnlyWhenEveryFaultHasCleared) {
    probe.free = 1;
    monitor->Check();
    monitor->SetDatabaseError("database or disk is full");
    probe.free = 50LL << 30;
    monitor->Check();
    EXPECT_TRUE(monitor->Failing());
    EXPECT_EQ(notifier.CountStartingWith("录音存储已恢复正常"), 0);
    monitor->SetDatabaseError("");
    EXPECT_EQ(notifier.CountStartingWith("录音存储已恢复正常"), 1);
}

TEST(PosixStorageProbe, FreeSpaceAndWritableFolder) {
    QTemporaryDir dir;
    TPosixStorageProbe probe;
    EXPECT_GT(probe.FreeBytes(dir.path()), 0);
    EXPECT_GT(probe.FreeBytes(dir.path() + "/not/made/yet"), 0);
    EXPECT_EQ(probe.WriteCheck(dir.path() + "/voiceFile"), QString());
    EXPECT_TRUE(QDir(dir.path() + "/voiceFile").isEmpty());
}

// Rows the database refused for good and a worker thread's fault stay shown until the program
// ends: the operator must look at the rejected file or the error log. A growing count updates the
// state and the log without another balloon.
TEST_F(StorageMonitorTest, RefusedRowsAndThreadFaultsStayShownAndAreLogged) {
    monitor->SetRejected(0, "/data/ini/record_rejected.jsonl", "");
    EXPECT_FALSE(monitor->Failing());
    monitor->SetRejected(1, "/data/ini/record_rejected.jsonl", "caller 8002 refused");
    ASSERT_EQ(notifier.balloons.size(), 1u);
    EXPECT_TRUE(state.contains("1 条通话记录被数据库拒绝")) << state.toStdString();
    EXPECT_TRUE(state.contains("/data/ini/record_rejected.jsonl"));
    monitor->SetRejected(2, "/data/ini/record_rejected.jsonl", "caller 8003 refused");
    EXPECT_EQ(notifier.balloons.size(), 1u);
    EXPECT_TRUE(state.contains("2 条")) << state.toStdString();
    EXPECT_TRUE(errors.lines.last().contains("caller 8003 refused"));

    monitor->NoteThreadFault("Thread_Recv_UDP", "std::bad_alloc");
    ASSERT_EQ(notifier.balloons.size(), 2u);
    EXPECT_TRUE(notifier.balloons[1].text.contains("Thread_Recv_UDP"));
    EXPECT_TRUE(monitor->Summary().contains("std::bad_alloc"));
    monitor->Check();  // the file-system checks clear neither
    EXPECT_TRUE(monitor->Failing());
    EXPECT_EQ(notifier.CountStartingWith("录音存储已恢复正常"), 0);
}

}  // namespace
