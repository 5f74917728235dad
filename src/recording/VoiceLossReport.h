// Loss is never silent: the voice path's counters (per channel and in total) are looked at every
// second; any loss since the last report becomes one summary line in the diagnostics log at most
// once a minute and a notice in the main window until the operator has seen it. With Debug on,
// the datagram traffic is summarised instead of logged per datagram.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace platform {
class ILogSink;
}  // namespace platform

namespace recording {

class TUdpVoiceReceiver;
class TWaveWriteThread;

// The totals that the report watches.
struct TVoiceLossTotals {
    uint64_t datagrams = 0;        // accepted from the exchange
    uint64_t audioBytes = 0;       // appended to the rings
    uint64_t lostBytes = 0;        // dropped on a recording channel's full ring
    uint64_t idleBytes = 0;        // dropped on a channel not recording (ring full, link down)
    uint64_t discardedBytes = 0;   // arrived before a start, or aged out of an idle channel
    uint64_t writeFailures = 0;    // failed appends (retried)
    uint64_t lostAtStop = 0;       // bytes that could not be written at a stop
    uint64_t logLinesDropped = 0;  // diagnostics-log lines dropped on a full ring
    uint64_t blockedFiles = 0;     // voice files that stayed unwritable (locked, disk full)
    // Handovers whose boundary was uncertain, and the datagrams put into the new call because
    // they may have come after its start (TWaveWriteThread::Counters).
    uint64_t uncertainHandovers = 0;
    uint64_t handoverDatagrams = 0;

    // Audio of a call that did not reach its file, or log lines lost: shown to the operator.
    bool HasLoss() const {
        return lostBytes || writeFailures || lostAtStop || logLinesDropped || blockedFiles;
    }
    // Any counter of dropped audio or lines at all, or of audio whose call was uncertain:
    // written to the log.
    bool HasDrops() const {
        return HasLoss() || idleBytes || discardedBytes || uncertainHandovers || handoverDatagrams;
    }
};

// Main thread (a one-second timer calls Tick). The counters it reads are atomics of the receiver
// and writer threads.
class TVoiceLossReport {
  public:
    static constexpr int64_t kReportPeriodMs = 60000;
    static constexpr int64_t kTrafficPeriodMs = 10000;

    // `show` gets the window's notice text at each report of loss (never called otherwise);
    // `logDropped` counts the diagnostics log's dropped lines (may be empty).
    TVoiceLossReport(const TUdpVoiceReceiver& receiver, const TWaveWriteThread& writer,
                     platform::ILogSink& log, std::function<void(const QString&)> show,
                     std::function<uint64_t()> logDropped = {});

    // Datagrams from a sender other than the exchange's address are dropped (the filter stays),
    // never silently: `notice` gets a text naming the sender, its count and the configured
    // address for the first datagram of each sender, then at most once a minute per sender while
    // it goes on sending. The program writes it to the error log (and stderr) and the status bar.
    void SetForeignNotice(std::function<void(const QString&)> notice) {
        foreignNotice_ = std::move(notice);
    }

    // No voice at all while calls are recorded (the exchange's voice aimed at another address or
    // port, a firewall, the voice card down) is never silent either: `notice` gets a text naming
    // the voice port (`port()`, looked up then) once calls have been recorded for
    // kSilenceNoticeMs with no datagram from the exchange in that time; once per spell, which
    // ends when voice comes again. The program writes it where the foreign notice goes.
    static constexpr int64_t kSilenceNoticeMs = 5000;
    void SetSilenceNotice(std::function<void(const QString&)> notice,
                          std::function<uint16_t()> port) {
        silenceNotice_ = std::move(notice);
        silencePort_ = std::move(port);
    }

    // The notice of no voice from `pbxAddress` for `seconds` on the voice port `port`.
    static QString SilenceText(int64_t seconds, const QString& pbxAddress, uint16_t port);

    // Looks at the counters at monotonic time `nowMs`.
    void Tick(int64_t nowMs);
    TVoiceLossTotals Totals() const;
    int Reports() const { return reports_; }

    // The summary of the difference `d` (since the last report), with the channels that lost
    // most; pure, for tests.
    static QString SummaryLine(const TVoiceLossTotals& d, const QString& worstChannels);

  private:
    QString WorstChannels();
    void NoticeForeign(int64_t nowMs);
    void NoticeSilence(int64_t nowMs, uint64_t datagrams);

    const TUdpVoiceReceiver& receiver_;
    const TWaveWriteThread& writer_;
    platform::ILogSink& log_;
    std::function<void(const QString&)> show_;
    std::function<uint64_t()> logDropped_;

    TVoiceLossTotals reported_;           // totals at the last report
    std::vector<uint64_t> reportedLoss_;  // per channel, at the last report
    int64_t lastReportMs_ = 0;
    bool everReported_ = false;
    int reports_ = 0;
    TVoiceLossTotals traffic_;  // totals at the last traffic line
    int64_t lastTrafficMs_ = 0;
    std::vector<uint64_t> trafficDatagrams_;  // per channel, at the last traffic line

    std::function<void(const QString&)> foreignNotice_;
    struct Noticed {
        uint64_t datagrams = 0;  // the sender's count at its last notice
        int64_t atMs = 0;
    };
    std::map<uint32_t, Noticed> foreign_;  // per sender address (network order)

    std::function<void(const QString&)> silenceNotice_;
    std::function<uint16_t()> silencePort_;
    uint64_t silenceDatagrams_ = 0;  // the exchange's datagrams when the silence began
    int64_t silentSinceMs_ = -1;     // -1: not recording, or voice came at the last look
    bool silenceNoticed_ = false;    // this spell's notice is out
};

}  // namespace recording
