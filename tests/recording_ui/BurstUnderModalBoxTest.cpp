// No head loss by design: a burst of starts in one write, every channel's audio beginning at once
// after it, while a modal message box is open on the main window and the main thread is busy
// (as behind a slow disk) for a moment: every file holds exactly the audio sent after its start.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "fakepbx/FakePbx.h"
#include "fakepbx/VoiceSender.h"
#include "platform/Clock.h"
#include "recording/RecordLink.h"
#include "recording/RecordingFakes.h"
#include "recording/VoicePipeline.h"
#include "support/ExchangeCalls.h"
#include "support/LoopbackVoicePath.h"
#include "support/WaitUntil.h"

using namespace platform;
using namespace recording;
using namespace testsupport;
using namespace std::chrono_literals;

TEST(BurstUnderModalBox, EveryFileHoldsExactlyTheAudioSentAfterItsStart) {
    constexpr int kCalls = 64;
    constexpr int kFirst = 20;
    constexpr int64_t kStreamMs = 800;
    QTemporaryDir dir;
    CaptureLog log;
    FakeRecordSink sink;
    const QString voiceFileRoot = dir.path() + "/voiceFile";
    testsupport::LoopbackVoicePath chain(log, sink, {voiceFileRoot, /*writerCycleMs=*/10});
    ASSERT_NO_FATAL_FAILURE(chain.Start());
    fakepbx::FakePbx& pbx = chain.pbx;
    TVoicePipeline& voice = chain.voice;
    TProcessRecordMsg& proc = chain.proc;
    fakepbx::VoiceSender& sender = chain.sender;
    chain.link->SetStopPeek(
        [&voice](int ch, int64_t ns) { voice.Writer().NoteStopArrived(ch, ns); });
    chain.link->SetReadHorizon(
        [writer = &voice.Writer()](int64_t ns) { writer->SetReadHorizon(ns); });
    ASSERT_NO_FATAL_FAILURE(chain.LinkUp(30s));

    std::vector<int> channels;
    for (int ch = kFirst; ch < kFirst + kCalls; ++ch) channels.push_back(ch);
    // Audio before the starts (a previous call's tail, stray datagrams) never reaches a file.
    for (int ch : channels) ASSERT_TRUE(sender.SendNext(ch, 320));
    std::map<int, uint64_t> from;
    for (int ch : channels) from[ch] = sender.Offset(ch);
    ASSERT_TRUE(voice.Receiver().WaitPushedUpTo(TUdpVoiceReceiver::NowNs(), 30000));

    QWidget window;
    window.show();
    std::thread stream;
    std::atomic<bool> streamed{false};
    int startsSeenBusy = -1;
    QTimer::singleShot(0, &window, [&] {
        QMessageBox box(QMessageBox::Warning, "pbxrec", "modal", QMessageBox::Ok, &window);
        QTimer::singleShot(20, &box, [&] {
            QByteArray burst;
            for (int ch : channels)
                burst +=
                    fakepbx::FakePbx::RecordControl(pbx::RecordSubType::Start, ChannelCall(ch, 1));
            pbx.SendBytes(burst);  // one write, in the kernel when this returns
            // The audio begins at once after the starts went out ...
            stream = std::thread([&] {
                sender.Stream(channels, kStreamMs, 20, 1.0);
                streamed = true;
            });
            // ... while the main thread is held up, as behind a slow disk.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            startsSeenBusy = proc.RecordingChannels();
        });
        QTimer::singleShot(100, &box, [&] {
            WaitUntil([&] { return streamed.load(); }, 30s);
            box.done(QMessageBox::Ok);
        });
        box.exec();
    });
    ASSERT_TRUE(WaitUntil([&] { return streamed.load() && stream.joinable(); }, 30s));
    stream.join();
    EXPECT_EQ(startsSeenBusy, 0);  // no start had been processed while the audio began
    ASSERT_TRUE(WaitUntil([&] { return proc.RecordingChannels() == kCalls; }, 30s));

    QByteArray stops;
    for (int ch : channels)
        stops += fakepbx::FakePbx::RecordControl(pbx::RecordSubType::Stop, ChannelCall(ch, 1));
    pbx.SendBytes(stops);
    ASSERT_TRUE(WaitUntil([&] { return sink.records.size() == static_cast<size_t>(kCalls); }, 30s));

    const size_t bytes = static_cast<size_t>(kStreamMs) * 8;
    for (const TRecordRecord& rec : sink.records) {
        const int ch = rec.Caller.toInt() - 8000;
        SCOPED_TRACE(ch);
        ASSERT_TRUE(from.count(ch));
        const QString path = voiceFileRoot + "/" + rec.ShortDir + "/" + rec.VoiceFileName;
        QFile wav(path);
        ASSERT_TRUE(wav.open(QIODevice::ReadOnly)) << path.toStdString();
        const QByteArray got = wav.readAll();
        ASSERT_EQ(got.size(), static_cast<qsizetype>(44 + bytes));
        const auto expected = fakepbx::VoiceBytes(ch, from[ch], bytes);
        EXPECT_TRUE(got.mid(44) == QByteArray(reinterpret_cast<const char*>(expected.data()),
                                              static_cast<qsizetype>(expected.size())));
    }
    EXPECT_EQ(voice.Receiver().Stats().lostBytes, 0u);
    chain.link->Shutdown();
    voice.Stop();
}
