// The loss report of the voice path: counters in, one summary line a minute at most out.
#include "recording/VoiceLossReport.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <QStringList>
#include <algorithm>

#include "platform/LogSink.h"
#include "recording/UdpVoiceReceiver.h"
#include "recording/VoiceRing.h"
#include "recording/WaveWriteThread.h"

namespace recording {

namespace {
constexpr int kChannels = TVoiceRings::kChannels;

// Each counter of `a` minus the same counter of `b`. With `b` an earlier snapshot of the same
// totals, the result is what happened in between.
TVoiceLossTotals Minus(const TVoiceLossTotals& a, const TVoiceLossTotals& b) {
    TVoiceLossTotals d;
    d.datagrams = a.datagrams - b.datagrams;
    d.audioBytes = a.audioBytes - b.audioBytes;
    d.lostBytes = a.lostBytes - b.lostBytes;
    d.idleBytes = a.idleBytes - b.idleBytes;
    d.discardedBytes = a.discardedBytes - b.discardedBytes;
    d.writeFailures = a.writeFailures - b.writeFailures;
    d.lostAtStop = a.lostAtStop - b.lostAtStop;
    d.blockedFiles = a.blockedFiles - b.blockedFiles;
    d.logLinesDropped = a.logLinesDropped - b.logLinesDropped;
    d.uncertainHandovers = a.uncertainHandovers - b.uncertainHandovers;
    d.handoverDatagrams = a.handoverDatagrams - b.handoverDatagrams;
    return d;
}
}  // namespace

// The per-channel baselines start at zero, so the first worst-channel list and the first traffic
// line count from construction.
TVoiceLossReport::TVoiceLossReport(const TUdpVoiceReceiver& receiver,
                                   const TWaveWriteThread& writer, platform::ILogSink& log,
                                   std::function<void(const QString&)> show,
                                   std::function<uint64_t()> logDropped)
    : receiver_(receiver),
      writer_(writer),
      log_(log),
      show_(std::move(show)),
      logDropped_(std::move(logDropped)),
      reportedLoss_(kChannels, 0),
      trafficDatagrams_(kChannels, 0) {}

// The receiver's and the writer's counters are read one after the other. The log's dropped lines
// count as 0 when no `logDropped` was given.
TVoiceLossTotals TVoiceLossReport::Totals() const {
    TVoiceLossTotals t;
    const TUdpVoiceReceiver::Counters r = receiver_.Stats();
    t.datagrams = r.datagrams;
    t.audioBytes = r.audioBytes;
    t.lostBytes = r.lostBytes;
    t.idleBytes = r.idleBytes;
    const TWaveWriteThread::Counters w = writer_.Stats();
    t.discardedBytes = w.discardedBytes;
    t.writeFailures = w.writeFailures;
    t.lostAtStop = w.lostAtStop;
    t.blockedFiles = w.blockedFiles;
    t.uncertainHandovers = w.uncertainHandovers;
    t.handoverDatagrams = w.handoverDatagrams;
    t.logLinesDropped = logDropped_ ? logDropped_() : 0;
    return t;
}

// The six base counts always appear, even at zero. The blocked-file and handover parts are added
// only when nonzero, and the channel list only when non-empty.
QString TVoiceLossReport::SummaryLine(const TVoiceLossTotals& d, const QString& worstChannels) {
    QString line = QStringLiteral(
                       "录音丢失统计: 通话音频丢失 %1 字节(缓冲区满), 写入失败 %2 次, "
                       "停止时未写入 %3 字节, 日志丢行 %4; 未录音通道丢弃 %5 字节, "
                       "开始前音频丢弃 %6 字节")
                       .arg(d.lostBytes)
                       .arg(d.writeFailures)
                       .arg(d.lostAtStop)
                       .arg(d.logLinesDropped)
                       .arg(d.idleBytes)
                       .arg(d.discardedBytes);
    if (d.blockedFiles > 0)
        line += QStringLiteral("; 录音文件长时间无法写入 %1 次(音频保留在缓冲区中重试)")
                    .arg(d.blockedFiles);
    if (d.uncertainHandovers > 0 || d.handoverDatagrams > 0)
        line += QStringLiteral(
                    "; 通话交接边界不确定 %1 次(链路按时读取时每次至多 1 包语音可能归入另一通话), "
                    "停止后、开始前到达的语音归入新通话 %2 包")
                    .arg(d.uncertainHandovers)
                    .arg(d.handoverDatagrams);
    if (!worstChannels.isEmpty()) line += QStringLiteral("; ") + worstChannels;
    return line;
}

// A channel's loss is its full-ring bytes plus its bytes lost at a stop, taken as a difference
// since the previous call. Each call moves the baselines, so it belongs only where a report is
// really written. Sorting by pair, descending, puts larger losses first, and on a tie the higher
// channel first. For example, channel 3 losing 400 and channel 9 losing 1200 gives "CH:9 1200,
// CH:3 400". Past 8 channels, the list ends with the total number of channels.
QString TVoiceLossReport::WorstChannels() {
    std::vector<std::pair<uint64_t, int>> lost;
    for (int ch = 0; ch < kChannels; ++ch) {
        const uint64_t now =
            receiver_.ChannelStats(ch).lostBytes + writer_.ChannelStats(ch).lostAtStop;
        const uint64_t d = now - reportedLoss_[static_cast<size_t>(ch)];
        reportedLoss_[static_cast<size_t>(ch)] = now;
        if (d > 0) lost.emplace_back(d, ch);
    }
    std::sort(lost.begin(), lost.end(), std::greater<>());
    QStringList parts;
    for (size_t i = 0; i < lost.size() && i < 8; ++i)
        parts << QStringLiteral("CH:%1 %2").arg(lost[i].second).arg(lost[i].first);
    if (lost.size() > 8) parts << QStringLiteral("...(%1 个通道)").arg(lost.size());
    return parts.join(QStringLiteral(", "));
}

// A sender seen for the first time is always noticed; its baseline is 0, so all its datagrams are
// counted. After that, a notice needs both new datagrams and at least kReportPeriodMs since the
// sender's last notice.
void TVoiceLossReport::NoticeForeign(int64_t nowMs) {
    if (!foreignNotice_) return;
    for (const TUdpVoiceReceiver::ForeignSender& f : receiver_.ForeignSenders()) {
        auto [it, first] = foreign_.try_emplace(f.address);
        Noticed& n = it->second;
        if (!first && (f.datagrams == n.datagrams || nowMs - n.atMs < kReportPeriodMs)) continue;
        in_addr a{};
        a.s_addr = f.address;
        // inet_ntoa's text is copied into the QString at once. Address 0 gets a fixed text
        // instead.
        const QString sender =
            f.address != 0 ? QString::fromLatin1(::inet_ntoa(a)) : QStringLiteral("其他地址");
        foreignNotice_(QStringLiteral("丢弃来自 %1 的语音数据 %2 包(共 %3 包):不是配置的PBX地址 %4")
                           .arg(sender)
                           .arg(f.datagrams - n.datagrams)
                           .arg(f.datagrams)
                           .arg(receiver_.PbxAddressText()));
        n.datagrams = f.datagrams;
        n.atMs = nowMs;
    }
}

QString TVoiceLossReport::SilenceText(int64_t seconds, const QString& pbxAddress, uint16_t port) {
    // The address and the port first: a status line cut short at its end still names them.
    return QStringLiteral(
               "交换机 %1 无语音数据到达 UDP %2 端口(录音中已 %3 秒):"
               "请检查交换机的语音目标地址是否为本机、端口是否为 %2")
        .arg(pbxAddress)
        .arg(port)
        .arg(seconds);
}

// For example, while recording with no new datagram, the spell starts at 1000 ms and the notice
// goes out at 6000 ms reading 5 seconds. silenceNoticed_ is cleared only by new datagrams, so a
// pause in recording restarts the timer but gives no second notice in the same spell.
void TVoiceLossReport::NoticeSilence(int64_t nowMs, uint64_t datagrams) {
    if (!silenceNotice_) return;
    if (datagrams != silenceDatagrams_) {  // voice came: the spell, if any, is over
        silenceDatagrams_ = datagrams;
        silentSinceMs_ = -1;
        silenceNoticed_ = false;
        return;
    }
    bool recording = false;
    // The loop stops at the first channel that is recording.
    for (int ch = 0; ch < kChannels && !recording; ++ch) recording = writer_.Recording(ch);
    if (!recording) {  // silence counts only while calls are recorded
        silentSinceMs_ = -1;
        return;
    }
    if (silentSinceMs_ < 0) silentSinceMs_ = nowMs;
    if (silenceNoticed_ || nowMs - silentSinceMs_ < kSilenceNoticeMs) return;
    silenceNotice_(SilenceText((nowMs - silentSinceMs_) / 1000, receiver_.PbxAddressText(),
                               silencePort_ ? silencePort_() : 0));
    silenceNoticed_ = true;
}

// The foreign and silence notices run on every tick. The traffic line and the loss report have
// their own periods, and both work from the same one snapshot of totals.
void TVoiceLossReport::Tick(int64_t nowMs) {
    NoticeForeign(nowMs);
    const TVoiceLossTotals now = Totals();
    NoticeSilence(nowMs, now.datagrams);

    // The traffic, summarised (the diagnostics log keeps it only with Debug on).
    if (nowMs - lastTrafficMs_ >= kTrafficPeriodMs) {
        const TVoiceLossTotals d = Minus(now, traffic_);
        if (d.datagrams > 0) {
            int channels = 0;
            for (int ch = 0; ch < kChannels; ++ch) {
                const uint64_t n = receiver_.ChannelStats(ch).datagrams;
                channels += n != trafficDatagrams_[static_cast<size_t>(ch)];
                trafficDatagrams_[static_cast<size_t>(ch)] = n;
            }
            log_.DebugLog(QStringLiteral("UDP-> %1 datagrams, %2 bytes of audio on %3 channels "
                                         "(in total %4 datagrams)")
                              .arg(d.datagrams)
                              .arg(d.audioBytes)
                              .arg(channels)
                              .arg(now.datagrams));
        }
        traffic_ = now;
        lastTrafficMs_ = nowMs;
    }

    // Loss: one line at most once a minute, and the window's notice.
    const TVoiceLossTotals d = Minus(now, reported_);
    // reported_ is left where it is, so later drops add to the same difference.
    if (!d.HasDrops()) return;
    // The first report goes out at once. After that, drops wait out the minute. For example, a
    // drop at 10 s is reported then, and a drop at 30 s is held until 70 s.
    if (everReported_ && nowMs - lastReportMs_ < kReportPeriodMs) return;
    const QString line = SummaryLine(d, WorstChannels());
    log_.DebugLog(line);
    // Only the window's notice is limited to real loss. Idle, discarded and handover counts reach
    // the log alone.
    if (d.HasLoss() && show_) show_(line);
    reported_ = now;
    lastReportMs_ = nowMs;
    everReported_ = true;
    ++reports_;
}

}  // namespace recording
