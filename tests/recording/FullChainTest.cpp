// The whole recording chain against the simulated exchange: login over TCP, a call's start, its
// audio over UDP, its stop, and in the end a WAV file with exactly that audio and its row.
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <QFile>
#include <QTemporaryDir>

#include "RecordingFakes.h"
#include "core/DbFixtures.h"
#include "fakepbx/FakePbx.h"
#include "fakepbx/VoiceSender.h"
#include "platform/Clock.h"
#include "recording/RecordLink.h"
#include "recording/VoicePipeline.h"
#include "support/WaitUntil.h"

using namespace core;
using namespace platform;
using namespace recording;

using namespace fakepbx;
using namespace testsupport;

TEST(FullChain, CallFromExchangeBecomesWavFileAndRow) {
    QTemporaryDir dir;
    RecordingLogSink log;
    TSys_DM dm(TestOptions(dir.path()), log);
    ASSERT_TRUE(dm.Open().Ok());
    TRecordTble table(dm.MainConnection(), dm.Crm(), log);
    TRecordTbleSink sink(table);

    FakePbx pbx;
    ASSERT_TRUE(pbx.Listen());

    std::atomic<bool> acceptVoice{false};
    VoicePipelineConfig vc;
    vc.udp.port = 0;
    vc.udp.bindAddress = htonl(INADDR_LOOPBACK);
    vc.udp.stopPollMs = 20;
    vc.writer.cycleMs = 10;
    TVoicePipeline voice(acceptVoice, log, vc);
    const UdpStartResult udp = voice.Start();
    ASSERT_TRUE(udp.ok) << udp.error.toStdString();
    ASSERT_TRUE(voice.Receiver().SetPbxAddress("127.0.0.1"));

    FakeClock clock(QDateTime(QDate(2024, 1, 5), QTime(9, 31, 0)));
    FakeNotifier notifier;
    TRecordCtrlParams cp;
    cp.voiceFileRoot = dir.path() + "/Database/voiceFile";
    TProcessRecordMsg proc(cp, clock, log, notifier, voice.Recorder(), sink);
    TRecordLinkParams lp;
    lp.portText = QString::number(pbx.Port());
    lp.linkUpDelayMs = 5;
    TRecordLink link(lp, proc, acceptVoice, notifier, log);

    link.ToggleRecordService();
    ASSERT_TRUE(WaitUntil([&] { return link.ServiceState() == 1; }));
    EXPECT_TRUE(acceptVoice.load());

    FakeCall call;
    call.channel = 3;
    call.filePrefixNo = 1;
    call.ioFlag = 0;
    call.telNo1 = "8001";
    call.telNo2 = "6120";
    call.At(QDateTime(QDate(2024, 1, 5), QTime(9, 30, 15)));
    pbx.SendStart(call);
    ASSERT_TRUE(WaitUntil([&] { return proc.Channel(3).Recording; }));

    VoiceSender sender;
    ASSERT_TRUE(sender.Open("127.0.0.1"));
    sender.AddTarget(udp.port);
    const size_t total = 2 * 8000 + 1000;  // 2.125 seconds: whole pieces and a tail
    for (size_t sent = 0; sent < total; sent += 500) ASSERT_TRUE(sender.SendNext(3, 500));
    ASSERT_TRUE(WaitUntil([&] { return voice.Receiver().Stats().audioBytes == total; }));

    pbx.SendStop(call);
    ASSERT_TRUE(WaitUntil([&] { return !proc.Channel(3).Recording; }));

    const QString name = "01_A_8001_6120_20240105_09_31_00.wav";
    QFile wav(cp.voiceFileRoot + "/20240105/" + name);
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    const QByteArray bytes = wav.readAll();
    ASSERT_EQ(bytes.size(), static_cast<qsizetype>(44 + total));
    const auto expected = VoiceBytes(3, 0, total);
    EXPECT_EQ(bytes.mid(44), QByteArray(reinterpret_cast<const char*>(expected.data()),
                                        static_cast<qsizetype>(expected.size())));

    const auto rows = QueryRows(dm.MainConnection().Db(),
                                "select Caller, Called, startTime, DurationTime, voiceFileName, "
                                "shortDir from Record_Table");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (QStringList{"6120", "8001", "2024-01-05 09:30:15", "2", name, "20240105"}));

    link.Shutdown();
    EXPECT_FALSE(acceptVoice.load());
    voice.Stop();
}
