// Benchmark of the recording path: the simulated exchange logs the server's recording link in,
// starts a call on every channel, streams every channel's audio at real-time pace, and stops the
// calls. The server runs the whole chain (recording link, processing, UDP receiver, channel rings,
// WAV writer, call-record store); a bare baseline receives the same datagrams and only appends
// them to files. Reports bytes lost, CPU time per second of load and resident memory of both,
// checks every file byte for byte and every row's duration.
//
//   voice_bench run [--seconds 60] [--channels 512] [--dir DIR]
//   voice_bench burst [--seconds 5] [--channels 512] [--dir DIR]   (VoiceBurst.cpp)
//   voice_bench handover [--minutes 8] [--channels 120] [--dir DIR]   (VoiceHandover.cpp)
// Without --dir a run works in a fresh folder of its own under TMPDIR (voice_bench.XXXXXX), removed
// at its end, so that two runs at once never share one; --dir DIR is emptied at the start and kept.
//   voice_bench idle [--seconds 40] [--channels 512] [--keep-seconds 4]   (memory of idle channels)
// (the "server" and "baseline" modes are the two measured child processes). --help lists the modes
// and options; a command line it cannot run ends it with exit code 2.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchChild.h"
#include "BenchCommandLine.h"
#include "ServerChain.h"
#include "VoiceBurst.h"
#include "VoiceHandover.h"
#include "core/SysDM.h"
#include "fakepbx/FakePbx.h"
#include "fakepbx/VoiceSender.h"
#include "platform/Clock.h"
#include "platform/LogSink.h"
#include "platform/Prompter.h"
#include "recording/RecordLink.h"
#include "recording/RecordStore.h"
#include "recording/RecordStoreDb.h"
#include "recording/VoicePipeline.h"
#include "recording/VoiceRing.h"
#include "recording/WaveWriteThread.h"
#include "support/WaitUntil.h"

namespace {
using voicebench::Child;
using voicebench::LineReader;
using voicebench::Spawn;

struct Report {
    double cpuSeconds = 0;
    long maxRssKb = 0;
    long rssKb = 0;
    unsigned long long audioBytes = 0;
    unsigned long long lostInProcess = 0;
    long long rows = 0;
    long long durationSum = 0;
};

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

long RssKb(const char* key) {
    FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    long v = 0;
    while (f && std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, std::strlen(key)) == 0) v = std::atol(line + std::strlen(key));
    if (f) std::fclose(f);
    return v;
}

void PrintReport(const Report& r) {
    std::printf("REPORT cpu=%.3f maxrss=%ld rss=%ld audio=%llu lost=%llu rows=%lld dur=%lld\n",
                r.cpuSeconds, r.maxRssKb, r.rssKb, r.audioBytes, r.lostInProcess, r.rows,
                r.durationSum);
    std::fflush(stdout);
}

// Waits for "stop" on stdin; tells the driver the port first.
void AnnouncePortAndWait(uint16_t port) {
    std::printf("PORT %u\n", port);
    std::fflush(stdout);
    char buf[16];
    while (std::fgets(buf, sizeof buf, stdin) && std::strncmp(buf, "stop", 4) != 0) {
    }
}

// Waits until a counter stops moving: the datagrams still queued in the socket are in.
template <typename F>
void Settle(F count) {
    auto last = count();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto now = count();
        if (now == last) return;
        last = now;
    }
}

// The server's recording chain as the program wires it, on a database and voice folder of its own.
// Ends by itself once every call it recorded has been stopped by the exchange.
int Server(int channels, const QString& dir, uint16_t pbxPort) {
    voicebench::ServerChain chain(dir, pbxPort);
    const uint16_t voicePort = chain.Start();
    if (voicePort == 0) return 1;
    recording::TProcessRecordMsg& proc = chain.Processing();
    std::printf("PORT %u\n", voicePort);
    std::fflush(stdout);

    const auto recording = [&] {
        int n = 0;
        for (int ch = 0; ch < channels; ++ch) n += proc.Channel(ch).Recording ? 1 : 0;
        return n;
    };
    bool allStarted = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const int n = recording();
        if (!allStarted && n == channels) {
            allStarted = true;
            std::printf("RECORDING\n");
            std::fflush(stdout);
        } else if (allStarted && n == 0) {
            QCoreApplication::quit();
        }
    });
    poll.start(50);
    QCoreApplication::exec();

    // The writer finishes the last files and hands their results (and so the rows) over.
    chain.Voice().Stop();
    chain.Store().WaitIdle(600000);  // every row of the calls just stopped is in the database
    Report rep;
    rep.lostInProcess = chain.Voice().Receiver().Stats().lostBytes;
    rep.rssKb = RssKb("VmRSS:");
    QSqlQuery q(chain.Dm().MainConnection().Db());
    q.exec(QStringLiteral("select count(*), sum(DurationTime) from Record_Table"));
    if (q.next()) {
        rep.rows = q.value(0).toLongLong();
        rep.durationSum = q.value(1).toLongLong();
    }
    chain.Link().Shutdown();
    chain.Voice().Stop();
    rep.cpuSeconds = CpuSeconds();
    rep.maxRssKb = RssKb("VmHWM:");
    PrintReport(rep);
    return 0;
}

// The bare minimum: one datagram read, one write to the channel's open file.
int Baseline(int channels, const QString& dir) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    int buf = 4 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 1;
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<int> files(static_cast<size_t>(channels));
    for (int ch = 0; ch < channels; ++ch)
        files[static_cast<size_t>(ch)] =
            ::open(QFile::encodeName(dir + QStringLiteral("/ch%1.raw").arg(ch)).constData(),
                   O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    std::atomic<unsigned long long> bytes{0};
    std::atomic<bool> stop{false};
    timeval tv{0, 100000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::thread rx([&] {
        uint8_t d[2048];
        while (!stop.load()) {
            const ssize_t n = ::recv(fd, d, sizeof d, 0);
            if (n < 28) continue;
            const int ch = static_cast<int16_t>(d[24] | d[25] << 8);
            if (ch < 0 || ch >= channels) continue;
            if (::write(files[static_cast<size_t>(ch)], d + 28, static_cast<size_t>(n - 28)) > 0)
                bytes.store(bytes.load() + static_cast<unsigned long long>(n - 28));
        }
    });
    AnnouncePortAndWait(ntohs(a.sin_port));
    Settle([&] { return bytes.load(); });
    stop.store(true);
    rx.join();
    Report rep;
    rep.audioBytes = bytes.load();
    rep.rssKb = RssKb("VmRSS:");
    for (int f : files) ::close(f);
    rep.cpuSeconds = CpuSeconds();
    rep.maxRssKb = RssKb("VmHWM:");
    PrintReport(rep);
    return 0;
}

uint16_t ReadPort(Child& c) {
    char line[128];
    unsigned port = 0;
    while (std::fgets(line, sizeof line, c.out))
        if (std::sscanf(line, "PORT %u", &port) == 1) break;
    return static_cast<uint16_t>(port);
}

bool ParseReport(const char* line, Report& r) {
    return std::sscanf(line,
                       "REPORT cpu=%lf maxrss=%ld rss=%ld audio=%llu lost=%llu rows=%lld dur=%lld",
                       &r.cpuSeconds, &r.maxRssKb, &r.rssKb, &r.audioBytes, &r.lostInProcess,
                       &r.rows, &r.durationSum) == 7;
}

Report StopAndRead(Child& c) {
    std::fputs("stop\n", c.in);
    std::fflush(c.in);
    Report r;
    char line[256];
    while (std::fgets(line, sizeof line, c.out))
        if (ParseReport(line, r)) break;
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    return r;
}

// The file each channel's audio went to: the server names it after the call's numbers.
std::vector<QString> ServerFiles(const QString& voiceRoot, int channels) {
    std::vector<QString> files(static_cast<size_t>(channels));
    for (const QFileInfo& day : QDir(voiceRoot).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QFileInfo& f : QDir(day.filePath()).entryInfoList(QDir::Files)) {
            const QStringList parts = f.fileName().split(QLatin1Char('_'));
            const int ch = parts.size() > 2 ? parts[2].toInt() - 10000 : -1;
            if (ch >= 0 && ch < channels) files[static_cast<size_t>(ch)] = f.filePath();
        }
    return files;
}

// Compares every file with the stream the exchange sent; returns the bytes missing or wrong.
unsigned long long CheckFiles(const std::vector<QString>& files, int header, uint64_t perChannel) {
    unsigned long long bad = 0;
    for (size_t ch = 0; ch < files.size(); ++ch) {
        QFile f(files[ch]);
        QByteArray all = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        const QByteArray data = all.mid(header);
        const auto expected = fakepbx::VoiceBytes(static_cast<int>(ch), 0, perChannel);
        const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(data.size()), perChannel);
        bad += perChannel - n;
        for (uint64_t i = 0; i < n; ++i)
            if (static_cast<uint8_t>(data[static_cast<qsizetype>(i)]) != expected[i]) ++bad;
    }
    return bad;
}

fakepbx::FakeCall BenchCall(int ch) {
    fakepbx::FakeCall c;
    c.channel = ch;
    c.ioFlag = 0;
    c.telNo1 = QByteArray::number(10000 + ch);
    c.telNo2 = "6120";
    c.At(QDateTime::currentDateTime());
    return c;
}

int Run(const char* self, int seconds, int channels, const std::string& root) {
    using testsupport::WaitUntil;
    const std::string sdir = root + "/server", bdir = root + "/baseline";
    QDir().mkpath(QString::fromStdString(sdir));
    QDir().mkpath(QString::fromStdString(bdir));
    fakepbx::FakePbx pbx;
    pbx.SetHeartbeatPeriodMs(5000);
    pbx.SetAnswerKeepAlive(true);
    if (!pbx.Listen()) return 1;
    Child server = Spawn(self, "server", channels, sdir, pbx.Port());
    Child base = Spawn(self, "baseline", channels, bdir);
    const uint16_t sport = ReadPort(server), bport = ReadPort(base);
    if (sport == 0 || bport == 0) {
        std::fprintf(stderr, "a child did not start\n");
        return 1;
    }
    LineReader serverOut(server.out);
    if (!WaitUntil([&] { return !pbx.Logins().empty(); }, std::chrono::seconds(60))) {
        std::fprintf(stderr, "the server did not log in\n");
        return 1;
    }
    testsupport::RunEventsFor(std::chrono::milliseconds(300));  // the login reply goes out
    for (int ch = 0; ch < channels; ++ch) pbx.SendStart(BenchCall(ch));
    if (!WaitUntil([&] { return !serverOut.Find("RECORDING").empty(); },
                   std::chrono::seconds(60))) {
        std::fprintf(stderr, "the calls did not start\n");
        return 1;
    }

    fakepbx::VoiceSender voice;
    if (!voice.Open("127.0.0.1")) return 1;
    voice.AddTarget(sport);
    voice.AddTarget(bport);
    std::vector<int> chs;
    for (int ch = 0; ch < channels; ++ch) chs.push_back(ch);
    std::printf("streaming %d channels for %d s (20 ms datagrams, real-time pace) ...\n", channels,
                seconds);
    std::fflush(stdout);
    std::atomic<bool> done{false};
    uint64_t datagrams = 0;
    const auto t0 = std::chrono::steady_clock::now();
    std::thread streamer([&] {
        datagrams = voice.Stream(chs, static_cast<int64_t>(seconds) * 1000, 20, 1.0);
        done.store(true);
    });
    WaitUntil([&] { return done.load(); },
              std::chrono::seconds(seconds + 600));  // the link stays served
    streamer.join();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    testsupport::RunEventsFor(std::chrono::seconds(1));  // the last datagrams reach both receivers
    for (int ch = 0; ch < channels; ++ch) pbx.SendStop(BenchCall(ch));
    Report s;
    WaitUntil([&] { return ParseReport(serverOut.Find("REPORT").c_str(), s); },
              std::chrono::seconds(120));
    int status = 0;
    ::waitpid(server.pid, &status, 0);
    const Report b = StopAndRead(base);

    const uint64_t perChannel = voice.Offset(0);
    const unsigned long long sent = perChannel * static_cast<unsigned long long>(channels);
    const unsigned long long sBad = CheckFiles(
        ServerFiles(QString::fromStdString(sdir) + QStringLiteral("/Database/voiceFile"), channels),
        44, perChannel);
    std::vector<QString> raw;
    for (int ch = 0; ch < channels; ++ch)
        raw.push_back(QString::fromStdString(bdir) + QStringLiteral("/ch%1.raw").arg(ch));
    const unsigned long long bBad = CheckFiles(raw, 0, perChannel);

    std::printf(
        "\nsent: %llu datagrams per receiver, %llu audio bytes (%.1f s of stream in %.1f s)\n",
        static_cast<unsigned long long>(datagrams), sent, seconds * 1.0, wall);
    std::printf("%-10s %14s %12s %14s %12s %12s\n", "", "bytes lost", "CPU s", "CPU ms per s",
                "max RSS MB", "end RSS MB");
    const auto row = [&](const char* name, const Report& r, unsigned long long bad) {
        std::printf("%-10s %14llu %12.2f %14.1f %12.1f %12.1f\n", name, bad, r.cpuSeconds,
                    r.cpuSeconds * 1000.0 / seconds, r.maxRssKb / 1024.0, r.rssKb / 1024.0);
    };
    row("server", s, sBad);
    row("baseline", b, bBad);
    std::printf("CPU ratio server/baseline: %.2f\n",
                b.cpuSeconds > 0 ? s.cpuSeconds / b.cpuSeconds : 0.0);
    const long long expectedDuration = static_cast<long long>(perChannel / 8000) * channels;
    std::printf(
        "server rows: %lld (expected %d), durations %lld s (expected %lld); ring overruns: %llu "
        "bytes\n",
        s.rows, channels, s.durationSum, expectedDuration, s.lostInProcess);
    return sBad == 0 && s.rows == channels && s.durationSum == expectedDuration ? 0 : 2;
}

// The memory that channels hold while the exchange streams audio on them and nothing records
// (audio before the calls' starts, between calls): `seconds` of audio per channel goes through
// the rings with a writer cycle every 300 ms of audio, an idle channel keeping `keepSeconds`.
int Idle(int seconds, int channels, int keepSeconds) {
    platform::NullLogSink log;
    recording::TVoiceRings rings;
    recording::PosixVoiceFileSystem files;
    recording::WaveWriterConfig wc;
    wc.idleKeepBytes = keepSeconds * 8000;
    recording::TWaveWriteThread writer(rings, files, log, wc);
    const long before = RssKb("VmRSS:");
    std::vector<uint8_t> block(160, 0xD5);
    int64_t ns = 1;
    for (int tick = 0; tick < seconds * 50; ++tick, ns += 20000000) {
        for (int ch = 0; ch < channels; ++ch)
            rings[ch].PushArrived(block.data(), static_cast<int32_t>(block.size()), ns);
        if (tick % 15 == 14) writer.RunCycle();
    }
    std::printf(
        "idle: %d channels, %d s of audio each, idle channels keep %d s: RSS %.1f MB "
        "before, %.1f MB after (%.1f MB for the rings and marks), %.1f MB dropped\n",
        channels, seconds, keepSeconds, before / 1024.0, RssKb("VmRSS:") / 1024.0,
        (RssKb("VmRSS:") - before) / 1024.0, writer.Stats().discardedBytes / 1048576.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Benchmark of the recording path at full load: the simulated exchange starts a call on "
        "every channel, streams every channel's audio at real-time pace to the recording chain "
        "and to a bare baseline, and stops the calls.\n\n"
        "Modes:\n"
        "  run    (the default) the calls for --seconds (default 60)\n"
        "  burst  every start and every stop in one write each, calls of --seconds (default 5)\n"
        "  idle   memory of idle channels: --seconds of audio (default 40) on channels that do "
        "not record\n"
        "  handover  short calls for --minutes (default 8) on --channels (default 120), each "
        "stop and the next start in one write; datagrams dropped or misfiled at the handovers\n"
        "  server, baseline, burst-server, diskhog: the child processes that run and burst "
        "start"));
    parser.addPositionalArgument(QStringLiteral("mode"),
                                 QStringLiteral("run, burst, idle or handover"),
                                 QStringLiteral("[mode]"));
    const QCommandLineOption secondsOption(
        QStringLiteral("seconds"),
        QStringLiteral("Length of the calls, or of the audio in idle (default: run 60, burst 5, "
                       "idle 40)."),
        QStringLiteral("N"));
    const QCommandLineOption channelsOption(QStringLiteral("channels"),
                                            QStringLiteral("Channels, 1 to 512 (default 512)."),
                                            QStringLiteral("N"));
    const QCommandLineOption dirOption(
        QStringLiteral("dir"),
        QStringLiteral("run and burst work in DIR, emptied at the start and kept (default: a "
                       "fresh folder under TMPDIR, removed at the end)."),
        QStringLiteral("DIR"));
    const QCommandLineOption keepOption(
        QStringLiteral("keep-seconds"),
        QStringLiteral("idle: seconds of audio an idle channel keeps, 0 to 128 (default 4)."),
        QStringLiteral("N"));
    const QCommandLineOption pbxPortOption(
        QStringLiteral("pbx-port"),
        QStringLiteral("The child processes: the simulated exchange's port (default 0)."),
        QStringLiteral("N"));
    const QCommandLineOption minutesOption(
        QStringLiteral("minutes"), QStringLiteral("handover: minutes of calls (default 8)."),
        QStringLiteral("N"));
    parser.addOptions(
        {secondsOption, channelsOption, dirOption, keepOption, pbxPortOption, minutesOption});
    benchcli::ParseOrExit(parser, 1);
    const std::string mode =
        parser.positionalArguments().value(0, QStringLiteral("run")).toStdString();
    const QStringList modes = {"run",      "burst",        "idle",    "server",
                               "baseline", "burst-server", "diskhog", "handover"};
    if (!modes.contains(QString::fromStdString(mode)))
        benchcli::ExitBadCommandLine(
            parser, QStringLiteral("unknown mode %1").arg(QString::fromStdString(mode)));
    const int seconds = int(benchcli::OptionNumberOrExit(parser, secondsOption,
                                                         mode == "burst"  ? 5
                                                         : mode == "idle" ? 40
                                                                          : 60,
                                                         1, 86400));
    const int channels = int(benchcli::OptionNumberOrExit(parser, channelsOption,
                                                          mode == "handover" ? 120 : 512, 1, 512));
    const int minutes = int(benchcli::OptionNumberOrExit(parser, minutesOption, 8, 1, 600));
    const int keepSeconds = int(benchcli::OptionNumberOrExit(parser, keepOption, 4, 0, 128));
    const auto pbxPort =
        static_cast<uint16_t>(benchcli::OptionNumberOrExit(parser, pbxPortOption, 0, 0, 65535));
    if (parser.isSet(dirOption) && parser.value(dirOption).isEmpty())
        benchcli::ExitBadCommandLine(parser, QStringLiteral("--dir needs a folder"));
    // none given: the driver makes a folder of its own
    std::string dir = parser.value(dirOption).toStdString();
    if (mode == "server") return Server(channels, QString::fromStdString(dir), pbxPort);
    if (mode == "burst-server") return BurstServer(channels, QString::fromStdString(dir), pbxPort);
    if (mode == "diskhog") return DiskHog(QString::fromStdString(dir));
    if (mode == "baseline") return Baseline(channels, QString::fromStdString(dir));
    if (mode == "idle") return Idle(seconds, channels, keepSeconds);
    // The driver: a fresh folder each run, of its own unless one is named.
    const bool ownDir = dir.empty();
    if (ownDir) {
        std::string tmpl = QDir::tempPath().toStdString() + "/voice_bench.XXXXXX";
        if (!::mkdtemp(tmpl.data())) {
            std::perror("voice_bench: mkdtemp");
            return 1;
        }
        dir = tmpl;
    } else {
        QDir(QString::fromStdString(dir)).removeRecursively();
    }
    std::printf("voice_bench: folder %s\n", dir.c_str());
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    int rc = 1;
    if (n > 0) {
        self[n] = '\0';
        if (mode == "burst") {
            rc = RunBurst(self, seconds, channels, dir);
        } else if (mode == "handover") {
            rc = RunHandover(self, minutes, channels, dir);
        } else {
            rc = Run(self, seconds, channels, dir);
        }
    }
    if (ownDir) QDir(QString::fromStdString(dir)).removeRecursively();
    return rc;
}
