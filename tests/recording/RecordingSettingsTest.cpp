// The recording engine takes its folder, counter, time standard and login from the settings.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "recording/RecordingSettings.h"
#include "support/WaitUntil.h"

using namespace core;
using namespace recording;
using namespace testsupport;
using namespace std::chrono_literals;

TEST(RecordingSettings, ParametersComeFromTheSettingsAndTheCounterIsSaved) {
    THostParam hp;
    hp.DBDir = "/srv/rec/Database/";
    hp.VoiceFileCount = 7;
    TUiSettings ui;
    ui.RadioGroup_TimeSelect = 1;
    ui.Edit_RecordIP = "127.0.0.2";
    ui.Edit_Username = "rec";
    ui.MaskEdit_Password = "pw";
    int saves = 0;
    auto p = RecordCtrlParamsFrom(hp, ui, [&] { ++saves; });
    EXPECT_EQ(p.voiceFileRoot, "/srv/rec/Database/voiceFile");
    EXPECT_EQ(p.timeStandard, 1);
    EXPECT_EQ(p.voiceFileCount, 7);
    p.noteVoiceFileCount(8);
    EXPECT_EQ(hp.VoiceFileCount, 8);
    EXPECT_EQ(saves, 1);

    const auto l = RecordLinkParamsFrom(ui);
    EXPECT_EQ(l.hostIP, "127.0.0.2");
    EXPECT_EQ(l.portText, "5003");  // the port field's own value at every start
    EXPECT_EQ(l.userName, "rec");
    EXPECT_EQ(l.pulseMs, 25000);
    EXPECT_EQ(l.autoLoginMs, 15000);
}

TEST(RecordingSettings, CommandLineOverridesPortAndPeriods) {
    TRecordLinkParams p;
    QStringList errors;
    ApplyRecordLinkOptions(
        {"pbxrec", "--home", "/tmp/x", "--pbx-port", "40001", "--pulse-ms=50", "--auto-login-ms",
         "20", "--link-up-delay-ms", "1", "--connect-timeout-ms", "abc", "--quit-after-ms", "100",
         "--login-reply-ms", "250"},
        p, &errors);
    EXPECT_EQ(p.portText, "40001");
    EXPECT_EQ(p.pulseMs, 50);
    EXPECT_EQ(p.autoLoginMs, 20);
    EXPECT_EQ(p.linkUpDelayMs, 1);
    EXPECT_EQ(p.loginReplyMs, 250);
    EXPECT_EQ(p.connectTimeoutMs, 10000);  // "abc" leaves the default
    EXPECT_EQ(errors, QStringList{"--connect-timeout-ms abc"});

    TRecordLinkParams q;
    ApplyRecordLinkOptions({"--pbx-port", "70000", "--pulse-ms", "0"}, q);
    EXPECT_EQ(q.portText, "5003");
    EXPECT_EQ(q.pulseMs, 25000);
}

TEST(RecordingSettings, TheCounterIsWrittenAtMostOncePerPeriodAndAtTheStop) {
    std::atomic<int> writes{0};
    std::atomic<int> lastValue{0};
    int counter = 0;
    TCoalescedSave save(
        [&] {
            return [&, n = counter] {
                lastValue = n;
                return ++writes, true;
            };
        },
        100);
    for (int i = 0; i < 512; ++i) {  // a burst of 512 new voice files
        counter = i + 1;
        save.Note();
    }
    EXPECT_EQ(writes, 0);  // nothing written inside the burst
    EXPECT_TRUE(WaitUntil([&] { return writes == 1; }, 5s));
    EXPECT_EQ(lastValue, 512);  // the values as they were when the period ended
    RunEventsFor(250ms);
    EXPECT_EQ(writes, 1);  // one write for the whole burst
    counter = 513;
    save.Note();
    save.Flush();  // an orderly stop writes at once
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(lastValue, 513);
    save.Flush();  // nothing changed since: no write
    EXPECT_EQ(writes, 2);
}

TEST(RecordingSettings, AFailedCounterWriteIsTriedAgainAtTheStop) {
    std::atomic<int> tries{0};
    TCoalescedSave save([&] { return [&] { return ++tries > 1; }; }, 50);
    save.Note();
    EXPECT_TRUE(WaitUntil([&] { return tries == 1; }, 5s));
    EXPECT_TRUE(WaitUntil([&] { return save.Dirty(); }, 5s));
    save.Flush();
    EXPECT_EQ(tries, 2);
    EXPECT_FALSE(save.Dirty());
}

// The save runs on the saver's own thread: a disk that holds the save up never holds up the
// thread that noted the change, and a stop waits for the save under way, then writes the newest
// values itself.
TEST(RecordingSettings, ASlowSaveNeverHoldsUpTheMainThread) {
    std::mutex gate;
    std::unique_lock held(gate);  // the "disk": the first save waits here
    std::atomic<int> started{0};
    std::atomic<int> lastValue{0};
    const std::thread::id mainThread = std::this_thread::get_id();
    std::atomic<bool> savedOnMainThreadBeforeStop{false};
    std::atomic<bool> stopping{false};
    int counter = 1;
    TCoalescedSave save(
        [&] {
            return [&, n = counter] {
                if (std::this_thread::get_id() == mainThread && !stopping)
                    savedOnMainThreadBeforeStop = true;
                ++started;
                std::lock_guard wait(gate);
                lastValue = n;
                return true;
            };
        },
        10);
    save.Note();
    EXPECT_TRUE(WaitUntil([&] { return started == 1; }, 5s));
    // While the save waits on its "disk", the main thread goes on noting changes and turning.
    for (counter = 2; counter <= 100; ++counter) save.Note();
    counter = 100;
    RunEventsFor(100ms);
    EXPECT_EQ(started, 1);
    EXPECT_FALSE(savedOnMainThreadBeforeStop);
    held.unlock();
    stopping = true;
    save.Flush();
    EXPECT_EQ(lastValue, 100);  // the newest values are on disk after the stop
    EXPECT_FALSE(save.Dirty());
}
