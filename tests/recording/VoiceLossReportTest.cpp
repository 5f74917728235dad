// Loss is never silent: one summary line at most once a minute, the window's notice only for audio
// lost from a call, and the traffic summarised instead of logged per datagram.
#include <gtest/gtest.h>

#include <vector>

#include "VoiceIntake.h"
#include "recording/VoiceLossReport.h"

using namespace recording;

namespace {

// The voice path's front with the report over it; what the report shows lands in `shown`.
struct LossFixture : VoiceIntake {
    LossFixture()
        : VoiceIntake(4096),
          report(
              receiver, writer, log, [this](const QString& t) { shown.push_back(t); },
              [this] { return logDropped; }) {}
    // A datagram of `audio` bytes for channel `ch` from the exchange.
    void Send(int ch, int audio) { VoiceIntake::Send(ch, QByteArray(audio, 0x55)); }
    int Lines(const QString& prefix) const {
        int n = 0;
        for (const QString& l : log.lines) n += l.startsWith(prefix);
        return n;
    }
    uint64_t logDropped = 0;
    std::vector<QString> shown;
    TVoiceLossReport report;
};

}  // namespace

TEST(VoiceLossReport, LossIsReportedAtOnceThenAtMostOnceAMinute) {
    LossFixture f;
    f.writer.BeginRecording(3, QStringLiteral("/v/3.wav"));
    f.writer.RunCycle();                          // the writer takes the start
    for (int i = 0; i < 3; ++i) f.Send(3, 2000);  // the third does not fit in 4,096 bytes
    EXPECT_EQ(f.receiver.ChannelStats(3).lostBytes, 2000u);
    f.report.Tick(1000);
    ASSERT_EQ(f.Lines(QStringLiteral("录音丢失统计")), 1);
    ASSERT_EQ(f.shown.size(), 1u);
    EXPECT_TRUE(f.shown[0].contains(QStringLiteral("通话音频丢失 2000 字节")))
        << f.shown[0].toStdString();
    EXPECT_TRUE(f.shown[0].contains(QStringLiteral("CH:3 2000")));

    f.Send(3, 2000);  // more loss within the minute: counted, not yet reported
    f.report.Tick(30000);
    EXPECT_EQ(f.Lines(QStringLiteral("录音丢失统计")), 1);
    f.report.Tick(61000);
    EXPECT_EQ(f.Lines(QStringLiteral("录音丢失统计")), 2);
    ASSERT_EQ(f.shown.size(), 2u);
    EXPECT_TRUE(f.shown[1].contains(QStringLiteral("通话音频丢失 2000 字节")));  // since the last
    f.report.Tick(200000);  // nothing new: no line
    EXPECT_EQ(f.Lines(QStringLiteral("录音丢失统计")), 2);
}

TEST(VoiceLossReport, AudioOnAChannelNotRecordingIsLoggedButNotShownAndLogDropsAreShown) {
    LossFixture f;
    f.accept.store(false);  // the link is down and nothing records
    f.Send(5, 160);
    f.report.Tick(0);
    EXPECT_EQ(f.Lines(QStringLiteral("录音丢失统计")), 1);
    EXPECT_TRUE(f.log.HasStartingWith(QStringLiteral("录音丢失统计: 通话音频丢失 0 字节")));
    EXPECT_TRUE(f.shown.empty());
    f.logDropped = 12;
    f.report.Tick(70000);
    ASSERT_EQ(f.shown.size(), 1u);
    EXPECT_TRUE(f.shown[0].contains(QStringLiteral("日志丢行 12")));
}

// A voice file that stayed unwritable is shown to the operator with the count.
TEST(VoiceLossReport, ABlockedVoiceFileIsShown) {
    TVoiceLossTotals d;
    EXPECT_FALSE(d.HasLoss());
    d.blockedFiles = 2;
    EXPECT_TRUE(d.HasLoss());
    EXPECT_TRUE(TVoiceLossReport::SummaryLine(d, QString())
                    .contains(QStringLiteral("录音文件长时间无法写入 2 次")));
}

// A handover whose boundary was uncertain (a datagram that came after the stop, before the next
// start's stamp, yet after the earliest that start can have come) is counted and logged with the
// datagrams put into the new call; no audio was lost, so the operator is not shown it.
TEST(VoiceLossReport, AnUncertainHandoverIsLoggedNotShown) {
    LossFixture f;
    f.writer.BeginRecording(3, QStringLiteral("/v/a.wav"), OrderingNowNs());
    f.writer.RunCycle();
    f.Send(3, 160);
    const int64_t stopNs = OrderingNowNs();
    f.writer.FinishRecording(3, stopNs, {});
    f.writer.RunCycle();
    f.Send(3, 160);  // the new call's first datagram, stamped before its start
    f.writer.BeginRecording(3, QStringLiteral("/v/b.wav"), OrderingNowNs(), stopNs, {});
    f.writer.RunCycle();
    EXPECT_EQ(f.writer.ChannelStats(3).uncertainHandovers, 1u);
    EXPECT_EQ(f.writer.ChannelStats(3).handoverDatagrams, 1u);
    f.report.Tick(1000);
    ASSERT_EQ(f.Lines(QStringLiteral("录音丢失统计")), 1);
    EXPECT_TRUE(f.log.lines.back().contains(
        QStringLiteral("通话交接边界不确定 1 次(链路按时读取时每次至多 1 包语音可能归入另一通话), "
                       "停止后、开始前到达的语音归入新通话 1 包")))
        << f.log.lines.back().toStdString();
    EXPECT_TRUE(f.shown.empty());
    EXPECT_EQ(f.writer.Stats().discardedBytes, 0u);
}

TEST(VoiceLossReport, TrafficIsOneLineEveryTenSecondsNeverOnePerDatagram) {
    LossFixture f;
    for (int i = 0; i < 500; ++i) f.Send(i % 50, 160);
    EXPECT_TRUE(f.log.lines.isEmpty());
    f.report.Tick(10000);
    ASSERT_EQ(f.log.lines.size(), 1);
    EXPECT_EQ(
        f.log.lines[0],
        QStringLiteral(
            "UDP-> 500 datagrams, 80000 bytes of audio on 50 channels (in total 500 datagrams)"));
    f.report.Tick(15000);
    EXPECT_EQ(f.log.lines.size(), 1);
}

// Voice from a second address is dropped as before, but counted per sender and named with the
// configured address: the first datagram of each sender at once, then at most once a minute per
// sender while it goes on.
TEST(VoiceLossReport, VoiceFromAnotherAddressIsCountedAndNamed) {
    LossFixture f;
    std::vector<QString> notices;
    f.report.SetForeignNotice([&](const QString& t) { notices.push_back(t); });
    uint32_t card = 0;
    uint32_t other = 0;
    inet_pton(AF_INET, "127.0.0.2", &card);
    inet_pton(AF_INET, "127.0.0.3", &other);
    const auto from = [&](uint32_t addr, int n) {
        for (int i = 0; i < n; ++i) f.SendFrom(addr, 4, QByteArray(160, 0x55));
    };
    from(card, 3);
    f.Send(4, 160);  // the exchange's own audio still goes in
    EXPECT_EQ(f.rings[4].Pending(), 160);

    f.report.Tick(1000);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].contains(QStringLiteral("127.0.0.2"))) << notices[0].toStdString();
    EXPECT_TRUE(notices[0].contains(QStringLiteral("3 包")));
    EXPECT_TRUE(notices[0].contains(QStringLiteral("PBX地址 127.0.0.1")));

    from(card, 5);
    from(other, 1);  // a new sender is named at once
    f.report.Tick(30000);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_TRUE(notices[1].contains(QStringLiteral("127.0.0.3")));
    f.report.Tick(60999);  // 127.0.0.2 again only a minute after its last notice
    EXPECT_EQ(notices.size(), 2u);
    f.report.Tick(61000);
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_TRUE(notices[2].contains(QStringLiteral("127.0.0.2")));
    EXPECT_TRUE(notices[2].contains(QStringLiteral("5 包(共 8 包)"))) << notices[2].toStdString();
    f.report.Tick(200000);  // nothing new from either: silent
    EXPECT_EQ(notices.size(), 3u);

    const auto senders = f.receiver.ForeignSenders();
    ASSERT_EQ(senders.size(), 2u);
    EXPECT_EQ(senders[0].datagrams, 8u);
    EXPECT_EQ(senders[1].datagrams, 1u);
    EXPECT_EQ(f.receiver.Stats().datagrams, 1u);  // only the exchange's are taken
}

// No voice at all from the exchange while a call is recorded (its voice sent to another port or
// address) is told once after kSilenceNoticeMs, naming the port; voice that comes ends the spell,
// and a silence while nothing is recorded is nothing to tell.
TEST(VoiceLossReport, NoVoiceWhileACallIsRecordedIsToldOncePerSpell) {
    LossFixture f;
    std::vector<QString> notices;
    f.report.SetSilenceNotice([&](const QString& t) { notices.push_back(t); },
                              [] { return uint16_t{5010}; });
    constexpr int64_t kWait = TVoiceLossReport::kSilenceNoticeMs;
    f.report.Tick(1000);
    f.report.Tick(1000 + 3 * kWait);  // nothing recorded
    EXPECT_TRUE(notices.empty());

    f.writer.BeginRecording(2, QStringLiteral("/v/2.wav"));
    f.writer.RunCycle();
    for (int64_t t = 100000; t <= 100000 + 2 * kWait; t += 1000) {  // voice comes: all is well
        f.Send(2, 160);
        f.report.Tick(t);
    }
    EXPECT_TRUE(notices.empty());

    const int64_t quiet = 200000;  // from here on nothing comes
    f.report.Tick(quiet);
    f.report.Tick(quiet + kWait - 1);
    EXPECT_TRUE(notices.empty());
    f.report.Tick(quiet + kWait);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].contains(QStringLiteral("UDP 5010"))) << notices[0].toStdString();
    EXPECT_TRUE(notices[0].contains(QStringLiteral("交换机 127.0.0.1")));
    f.report.Tick(quiet + 10 * kWait);  // the same spell: told once
    EXPECT_EQ(notices.size(), 1u);

    f.Send(2, 160);  // voice again ends the spell; a new silence is told again
    f.report.Tick(400000);
    f.report.Tick(401000);
    f.report.Tick(401000 + kWait);
    EXPECT_EQ(notices.size(), 2u);
}
