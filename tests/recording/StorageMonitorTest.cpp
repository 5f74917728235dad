// Tests of the storage watch: each fault gives one balloon when it begins, a status-bar state
// that stays until it clears, and error-log lines; recovery is told once.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>
#include <thread>
#include <vector>

#include "recording/RecordingFakes.h"
#include "recording/RecordingSettings.h"
#include "recording/StorageMonitor.h"
#include "support/WaitUntil.h"

using namespace platform;
using namespace recording;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

const char* const kSaveFailure =
    "警告:无法保存系统配置文件 /data/ini/sys.ini:No space left on device";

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
        {"settings file not saved",
         [](StorageMonitorTest& t, bool on) {
             t.monitor->SetSettingsSaveError(on ? kSaveFailure : "");
         },
         "设置无法保存,录音文件计数未写入:"},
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

// A spell of low disk space is one error-log line and one balloon however the free space moves
// while calls are recorded (checked every few seconds); the status bar shows the latest figure.
// Its end is one line. Another folder running short is another fault's detail and is logged.
TEST_F(StorageMonitorTest, LowDiskSpaceIsOneLinePerSpellWhateverTheFigureDoes) {
    for (const qint64 mb : {900, 850, 700, 400, 420, 100}) {
        probe.free = mb << 20;
        monitor->Check();
        EXPECT_TRUE(state.contains(QStringLiteral("只剩 %1 MB").arg(mb))) << state.toStdString();
    }
    EXPECT_EQ(notifier.balloons.size(), 1u);
    ASSERT_EQ(errors.lines.size(), 1) << errors.lines.join('\n').toStdString();
    EXPECT_TRUE(errors.lines[0].contains("只剩 900 MB")) << errors.lines[0].toStdString();
    probe.free = 50LL << 30;
    monitor->Check();
    EXPECT_FALSE(monitor->Failing());
    ASSERT_EQ(errors.lines.size(), 2);
    EXPECT_TRUE(errors.lines[1].startsWith(QStringLiteral("已恢复:磁盘空间不足")));
    probe.free = 10LL << 20;  // a new spell is told again
    monitor->Check();
    EXPECT_EQ(errors.lines.size(), 3);
    EXPECT_EQ(notifier.balloons.size(), 3u);  // fault, recovery, fault
}

// The database file deleted, then back but refusing writes (or the reverse): the fault changes,
// storage never recovers in between, so no recovery is told.
TEST_F(StorageMonitorTest, ADatabaseFaultTurningIntoAnotherIsNoRecovery) {
    monitor->SetDatabaseError("database file /data/Notes_DB.db was deleted");
    monitor->SetDatabaseError("begin immediate: attempt to write a readonly database");
    monitor->SetDatabaseError("database file /data/Notes_DB.db was replaced while open");
    EXPECT_EQ(notifier.CountStartingWith("录音存储已恢复正常"), 0);
    EXPECT_TRUE(monitor->Failing());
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

// A worker thread's fault is one error-log line, written at once on the faulting thread (so it is
// there whatever the main thread does); the operator sees it once the main thread turns, without
// a second line.
TEST_F(StorageMonitorTest, AThreadFaultIsOneErrorLogLineThenShownOnTheMainThread) {
    QObject context;
    const ThreadFaultHandler report = monitor->ThreadFaultHandler(&context);
    std::thread([&] { report("Thread_Recv_UDP", "std::bad_alloc"); }).join();
    const QString line = QStringLiteral("线程 Thread_Recv_UDP 出现异常,已继续运行:std::bad_alloc");
    EXPECT_EQ(errors.lines, QStringList{line});
    EXPECT_TRUE(notifier.balloons.empty());  // the window is the main thread's
    ASSERT_TRUE(WaitUntil([&] { return notifier.balloons.size() == 1; }, 5s));
    EXPECT_EQ(notifier.balloons[0].text, line);
    EXPECT_EQ(state, QStringLiteral("存储故障:") + line);
    EXPECT_EQ(errors.lines, QStringList{line});

    // Another fault: its own line, the state shows it, no second balloon.
    std::thread([&] { report("RecordStore", "disk I/O error"); }).join();
    ASSERT_TRUE(WaitUntil([&] { return state.contains("RecordStore"); }, 5s));
    EXPECT_EQ(errors.lines.size(), 2);
    EXPECT_EQ(notifier.balloons.size(), 1u);
}

// The voice-file counter's saver tells the operator of its failures as a storage fault: a spell
// of failed saves is one error-log line, one balloon and the status bar until a save succeeds,
// which is told once; the next spell is told again. The saves run on the saver's thread.
TEST_F(StorageMonitorTest, AFailingCounterSaveIsToldOncePerSpellAndItsRecoveryOnce) {
    const std::vector<bool> outcomes = {false, false, false, true, true, false, false, true};
    std::atomic<int> tries{0};
    TCoalescedSave save(
        [&] {
            return [&] {
                const int i = tries++;
                return i < static_cast<int>(outcomes.size()) && outcomes[size_t(i)];
            };
        },
        10);
    int told = 0;
    save.SetSpellHandler([&](bool failing) {
        ++told;
        monitor->SetSettingsSaveError(failing ? kSaveFailure : "");
    });
    const QString fault = QStringLiteral("设置无法保存,录音文件计数未写入:") + kSaveFailure;
    const QString recovered = QStringLiteral("录音存储已恢复正常");
    // One new voice file per save: each waits until its save has run (results arrive in order).
    auto saveOnce = [&](int n) {
        save.Note();
        ASSERT_TRUE(WaitUntil([&] { return tries == n; }, 5s)) << "save " << n;
    };
    saveOnce(1);
    ASSERT_TRUE(WaitUntil([&] { return notifier.balloons.size() == 1; }, 5s));
    EXPECT_EQ(notifier.balloons[0].text, fault);
    EXPECT_TRUE(stateFailing);
    EXPECT_EQ(state, QStringLiteral("存储故障:") + fault);
    saveOnce(2);
    saveOnce(3);
    saveOnce(4);  // succeeds
    ASSERT_TRUE(WaitUntil([&] { return notifier.Count(recovered) == 1; }, 5s));
    EXPECT_FALSE(stateFailing);
    EXPECT_EQ(errors.lines, (QStringList{fault, QStringLiteral("已恢复:") + fault}));
    EXPECT_EQ(notifier.balloons.size(), 2u);
    EXPECT_EQ(told, 2);

    saveOnce(5);  // still sound: nothing told
    saveOnce(6);  // a new spell
    ASSERT_TRUE(WaitUntil([&] { return notifier.balloons.size() == 3; }, 5s));
    EXPECT_TRUE(stateFailing);
    // The orderly stop saves on the calling thread: it fails once more (still the same spell),
    // then the stop after it succeeds and ends the spell.
    save.Note();
    save.Flush();
    EXPECT_EQ(tries, 7);
    EXPECT_TRUE(save.Dirty());
    save.Flush();
    EXPECT_EQ(tries, 8);
    RunEventsFor(50ms);  // nothing queued is left to tell
    EXPECT_FALSE(stateFailing);
    EXPECT_EQ(notifier.Count(recovered), 2);
    EXPECT_EQ(notifier.balloons.size(), 4u);
    EXPECT_EQ(errors.lines.size(), 4);
    EXPECT_EQ(told, 4);
}

}  // namespace
