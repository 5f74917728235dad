// The voice benchmark's burst mode: the simulated exchange starts every channel in one write, the
// audio follows 20 ms later at real-time pace, and every channel is stopped in one write; with
// and without another process keeping the disk busy (appending 1 MB and fsyncing in a loop).
// Reports the bytes lost (every file is checked byte for byte against the whole stream sent after
// the starts), the time from the starts' write to the last channel recording, the longest
// main-thread stall of the server, and the time to store the rows after the stops' write.
//
//   voice_bench burst [--seconds 5] [--channels 512] [--dir DIR]
#include "VoiceBurst.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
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
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../records/BackupSeed.h"
#include "BenchChild.h"
#include "ServerChain.h"
#include "core/HostParam.h"
#include "core/SysDM.h"
#include "fakepbx/FakePbx.h"
#include "fakepbx/VoiceSender.h"
#include "platform/Clock.h"
#include "platform/LogSink.h"
#include "platform/Prompter.h"
#include "recording/RecordLink.h"
#include "recording/RecordStore.h"
#include "recording/RecordStoreDb.h"
#include "recording/RecordingSettings.h"
#include "recording/UdpVoiceReceiver.h"
#include "recording/VoicePipeline.h"
#include "records/AutoBackup.h"
#include "support/WaitUntil.h"

namespace {

int64_t RealNs() { return recording::TUdpVoiceReceiver::NowNs(); }

int64_t SteadyUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The settings file as the program writes it: whole file, fsync, rename.
bool WriteCounterFile(const QString& dir, int count) {
    const QByteArray path = QFile::encodeName(dir + QStringLiteral("/sys.ini"));
    const QByteArray tmp = path + ".tmp";
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    QByteArray text = "[Record]\r\nVoiceFileCount=" + QByteArray::number(count) + "\r\n";
    text += QByteArray(3000, ';');  // about the size of a real sys.ini
    const bool ok =
        ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size() &&
        ::fsync(fd) == 0;
    ::close(fd);
    return ok && ::rename(tmp.constData(), path.constData()) == 0;
}

}  // namespace

// The server child: the recording chain as the program wires it, with a watch of its main
// thread. Prints "PORT", then "ALLREC <ns>" when every channel records, "ALLSTOPPED <ns>",
// "STORED <ns>" once every row is in the database, and "BURSTREPORT ...".
int BurstServer(int channels, const QString& dir, uint16_t pbxPort) {
    int counter = 0;
    recording::TCoalescedSave save(
        [&] { return [&dir, n = counter] { return WriteCounterFile(dir, n); }; });
    voicebench::ServerChain chain(dir, pbxPort, [&](recording::TRecordCtrlParams& cp) {
        cp.noteVoiceFileCount = [&](int n) {
            counter = n;
            save.Note();
        };
    });
    const uint16_t voicePort = chain.Start();
    if (voicePort == 0) return 1;
    // With BURST_BACKUP=<rows>, a backup pass (backup, then delete) over that many older calls
    // with 64 KB voice files runs through the burst, its copies on the backup worker.
    platform::SystemClock clock;
    platform::NullLogSink quiet;
    voicebench::QuietNotifier notifier;
    core::THostParam backupParam;
    core::TUiSettings backupUi;
    std::unique_ptr<records::TAutoBackup> backup;
    if (const char* n = std::getenv("BURST_BACKUP")) {
        if (!benchseed::SeedOldCalls(chain.Dm(), std::atoi(n), clock.Now())) return 1;
        backupUi.RadioGroup_BakeupMode = int(records::TBackupMode::BackupThenDelete);
        backup = std::make_unique<records::TAutoBackup>(chain.Dm(), backupParam, backupUi, clock,
                                                        quiet, quiet, notifier, nullptr);
        if (!backup->StartPass(clock.Now())) return 1;
    }
    recording::TProcessRecordMsg& proc = chain.Processing();
    recording::TVoicePipeline& voice = chain.Voice();
    std::printf("PORT %u\n", voicePort);
    std::fflush(stdout);

    // The main thread's watch: a 5 ms timer whose late ticks are the stalls.
    int64_t lastTick = SteadyUs();
    int64_t longestStallUs = 0;
    long long longestStallAt = 0;  // realtime ns at its end
    QTimer watch;
    watch.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const int64_t now = SteadyUs();
        if (now - lastTick - 5000 > longestStallUs) {
            longestStallUs = now - lastTick - 5000;
            longestStallAt = RealNs();
        }
        lastTick = now;
    });
    watch.start(5);

    bool allStarted = false;
    bool allStopped = false;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const int n = proc.RecordingChannels();
        if (!allStarted && n == channels) {
            allStarted = true;
            std::printf("ALLREC %lld\n", static_cast<long long>(RealNs()));
            std::fflush(stdout);
        } else if (allStarted && !allStopped && n == 0) {
            allStopped = true;
            std::printf("ALLSTOPPED %lld\n", static_cast<long long>(RealNs()));
            std::fflush(stdout);
        }
        if (!allStopped) return;
        // The writer finishes the files on its thread; the rows follow its results, which come
        // back through this loop.
        for (int ch = 0; ch < voice.Rings().Count(); ++ch)
            if (voice.Writer().Recording(ch)) return;
        voice.DeliverFinished();
        QCoreApplication::quit();
    });
    poll.start(1);
    QCoreApplication::exec();
    chain.Store().WaitIdle(600000);
    if (backup)
        std::printf("BACKUP running=%d handled=%d failed=%d\n", int(backup->Running()),
                    backup->Stats().Rows, backup->Stats().Failed);
    std::printf("STORED %lld\n", static_cast<long long>(RealNs()));
    std::printf("STALLAT %lld\n", longestStallAt);
    std::fflush(stdout);

    const recording::TUdpVoiceReceiver::Counters rc = voice.Receiver().Stats();
    const recording::TWaveWriteThread::Counters wc = voice.Writer().Stats();
    long long rows = 0;
    QSqlQuery q(chain.Dm().MainConnection().Db());
    q.exec(
        QStringLiteral("select count(*) from Record_Table where voiceFileName not like 'old\\_%' "
                       "escape '\\'"));
    if (q.next()) rows = q.value(0).toLongLong();
    chain.Link().Shutdown();
    save.Flush();
    voice.Stop();
    std::printf(
        "BURSTREPORT stall_us=%lld lost=%llu idle=%llu discarded=%llu failures=%llu rows=%lld "
        "saves=%d uncertain=%llu placed=%llu\n",
        static_cast<long long>(longestStallUs),
        static_cast<unsigned long long>(rc.lostBytes + wc.lostAtStop),
        static_cast<unsigned long long>(rc.idleBytes),
        static_cast<unsigned long long>(wc.discardedBytes),
        static_cast<unsigned long long>(wc.writeFailures), rows, save.Saves(),
        static_cast<unsigned long long>(wc.uncertainHandovers),
        static_cast<unsigned long long>(wc.handoverDatagrams));
    std::fflush(stdout);
    return 0;
}

// The other program on the disk: appends 1 MB and fsyncs, in a loop, until killed.
int DiskHog(const QString& dir) {
    const QByteArray path = QFile::encodeName(dir + QStringLiteral("/hog.bin"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    if (fd < 0) return 1;
    const std::vector<char> mb(1 << 20, 'x');
    for (long i = 0;; ++i) {
        if (::write(fd, mb.data(), mb.size()) < 0) return 1;
        ::fsync(fd);
        if (i % 256 == 255) ::ftruncate(fd, 0);  // at most 256 MB on the disk
    }
}

namespace {

fakepbx::FakeCall BurstCall(int ch) {
    fakepbx::FakeCall c;
    c.channel = ch;
    c.ioFlag = 0;
    c.telNo1 = QByteArray::number(10000 + ch);
    c.telNo2 = "6120";
    c.At(QDateTime::currentDateTime());
    return c;
}

// Bytes missing or wrong over every channel's file against the whole stream sent.
unsigned long long CheckBurstFiles(const QString& voiceRoot, int channels, uint64_t perChannel) {
    std::vector<QString> files(static_cast<size_t>(channels));
    for (const QFileInfo& day : QDir(voiceRoot).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QFileInfo& f : QDir(day.filePath()).entryInfoList(QDir::Files)) {
            const QStringList parts = f.fileName().split(QLatin1Char('_'));
            const int ch = parts.size() > 2 ? parts[2].toInt() - 10000 : -1;
            if (ch >= 0 && ch < channels) files[static_cast<size_t>(ch)] = f.filePath();
        }
    unsigned long long bad = 0;
    for (int ch = 0; ch < channels; ++ch) {
        QFile f(files[static_cast<size_t>(ch)]);
        const QByteArray data = f.open(QIODevice::ReadOnly) ? f.readAll().mid(44) : QByteArray();
        const auto expected = fakepbx::VoiceBytes(ch, 0, perChannel);
        const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(data.size()), perChannel);
        bad += perChannel - n +
               (static_cast<uint64_t>(data.size()) > perChannel ? data.size() - perChannel : 0);
        for (uint64_t i = 0; i < n; ++i)
            if (static_cast<uint8_t>(data[static_cast<qsizetype>(i)]) != expected[i]) ++bad;
    }
    return bad;
}

long long NsOf(const std::string& line, const char* key) {
    long long v = 0;
    const std::string fmt = std::string(key) + " %lld";
    std::sscanf(line.c_str(), fmt.c_str(), &v);
    return v;
}

// One burst run; returns 0 when nothing was lost and every row was stored.
int OneBurst(const char* self, int seconds, int channels, const std::string& root, bool busyDisk) {
    using testsupport::WaitUntil;
    const std::string sdir = root + (busyDisk ? "/busy" : "/idle");
    QDir(QString::fromStdString(sdir)).removeRecursively();
    QDir().mkpath(QString::fromStdString(sdir));
    fakepbx::FakePbx pbx;
    pbx.SetHeartbeatPeriodMs(5000);
    pbx.SetAnswerKeepAlive(true);
    if (!pbx.Listen()) return 1;
    // Neither child reads its stdin: it is closed at once.
    voicebench::Child hog;
    if (busyDisk) {
        hog = voicebench::Spawn(self, "diskhog", channels, sdir);
        std::fclose(hog.in);
    }
    voicebench::Child server = voicebench::Spawn(self, "burst-server", channels, sdir, pbx.Port());
    std::fclose(server.in);
    char line[128];
    unsigned port = 0;
    while (std::fgets(line, sizeof line, server.out))
        if (std::sscanf(line, "PORT %u", &port) == 1) break;
    if (port == 0) return 1;
    voicebench::LineReader out(server.out);
    if (!WaitUntil([&] { return !pbx.Logins().empty(); }, std::chrono::seconds(60))) return 1;
    testsupport::RunEventsFor(
        std::chrono::milliseconds(500));  // the login reply goes out; the disk hog gets going

    fakepbx::VoiceSender voice;
    if (!voice.Open("127.0.0.1")) return 1;
    voice.AddTarget(static_cast<uint16_t>(port));
    std::vector<int> chs;
    for (int ch = 0; ch < channels; ++ch) chs.push_back(ch);

    QByteArray starts, stops;
    for (int ch = 0; ch < channels; ++ch) {
        starts += fakepbx::FakePbx::RecordControl(pbx::RecordSubType::Start, BurstCall(ch));
        stops += fakepbx::FakePbx::RecordControl(pbx::RecordSubType::Stop, BurstCall(ch));
    }
    std::atomic<bool> done{false};
    const long long startsSent = RealNs();
    pbx.SendBytes(starts);  // one write
    std::thread streamer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        voice.Stream(chs, static_cast<int64_t>(seconds) * 1000, 20, 1.0);
        done.store(true);
    });
    WaitUntil([&] { return done.load(); }, std::chrono::seconds(seconds + 600));
    streamer.join();
    testsupport::RunEventsFor(std::chrono::milliseconds(200));
    const long long stopsSent = RealNs();
    pbx.SendBytes(stops);  // one write
    WaitUntil([&] { return !out.Find("BURSTREPORT").empty(); }, std::chrono::seconds(600));
    int status = 0;
    ::waitpid(server.pid, &status, 0);
    if (busyDisk) {
        ::kill(hog.pid, SIGKILL);
        ::waitpid(hog.pid, &status, 0);
        ::fclose(hog.out);
    }

    const std::string rep = out.Find("BURSTREPORT");
    long long stallUs = 0, rows = 0;
    unsigned long long lost = 0, idle = 0, discarded = 0, failures = 0;
    int saves = 0;
    std::sscanf(rep.c_str(),
                "BURSTREPORT stall_us=%lld lost=%llu idle=%llu discarded=%llu failures=%llu "
                "rows=%lld saves=%d",
                &stallUs, &lost, &idle, &discarded, &failures, &rows, &saves);
    const long long allRec = NsOf(out.Find("ALLREC"), "ALLREC");
    const long long stored = NsOf(out.Find("STORED"), "STORED");
    const long long allStopped = NsOf(out.Find("ALLSTOPPED"), "ALLSTOPPED");
    const uint64_t perChannel = voice.Offset(0);
    const unsigned long long bad = CheckBurstFiles(
        QString::fromStdString(sdir) + QStringLiteral("/Database/voiceFile"), channels, perChannel);
    const long long stallAt = NsOf(out.Find("STALLAT"), "STALLAT");
    if (!out.Find("BACKUP").empty()) std::printf("  %s\n", out.Find("BACKUP").c_str());
    if (std::getenv("BURST_VERBOSE"))
        std::printf(
            "  longest stall ended %.1f ms after the starts' write, %.1f ms after the stops'\n",
            (stallAt - startsSent) / 1e6, (stallAt - stopsSent) / 1e6);
    std::printf("%-22s %12llu %14.1f %14.1f %16.1f %16.1f %6lld %6d\n",
                busyDisk ? "busy disk (1 MB+fsync)" : "idle disk", bad, (allRec - startsSent) / 1e6,
                stallUs / 1000.0, (allStopped - stopsSent) / 1e6, (stored - stopsSent) / 1e6, rows,
                saves);
    std::fflush(stdout);
    if (lost || failures)
        std::printf(
            "  (in-process counters: %llu bytes lost on full rings or at stops, %llu failed "
            "writes)\n",
            lost, failures);
    return bad == 0 && rows == channels ? 0 : 2;
}

}  // namespace

int RunBurst(const char* self, int seconds, int channels, const std::string& root) {
    std::printf(
        "burst: %d starts in one write, audio from 20 ms later at real-time pace for %d s, "
        "%d stops in one write\n",
        channels, seconds, channels);
    std::printf("%-22s %12s %14s %14s %16s %16s %6s %6s\n", "", "bytes lost", "all rec. ms",
                "max stall ms", "all stopped ms", "rows stored ms", "rows", "saves");
    const int a = OneBurst(self, seconds, channels, root, false);
    const int b = OneBurst(self, seconds, channels, root, true);
    std::printf(
        "all rec. ms: from the starts' write to every channel recording (audio is kept from\n"
        "each start's arrival either way); max stall: the server's longest main-thread\n"
        "stall; rows stored ms: from the stops' write until every row is in the database;\n"
        "saves: writes of the voice-file counter.\n");
    return a != 0 ? a : b;
}
