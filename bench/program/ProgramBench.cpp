// Benchmark of the whole program: pbxrec runs as it does in service (headless, its windows, HTTP
// server and client service up, diagnostics log off) against the simulated exchange, which logs
// it in, starts a call on every channel, streams every channel's audio at real-time pace and stops
// the calls. Reports bytes lost, the program's CPU time per second of load and its resident
// memory, checks every WAV file byte for byte against what was sent, every row's duration, and
// that the program ends in order on SIGTERM.
//
//   program_bench [--seconds 60] [--channels 512] [--binary PATH] [--fresh]
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "BenchCommandLine.h"
#include "fakepbx/FakePbx.h"
#include "fakepbx/VoiceSender.h"
#include "support/FreePort.h"
#include "support/WaitUntil.h"

namespace {

// CPU seconds (user + system) the process has used so far.
double ProcessCpuSeconds(qint64 pid) {
    // Returns -1 when the file cannot be opened, for example once the process has ended.
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray stat = f.readAll();
    // Fields after the command name (which may hold blanks) start after the last ')'.
    const QList<QByteArray> w = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (w.size() < 13) return -1;
    // After the cut, index 0 is the state field, so indices 11 and 12 are utime and stime in clock
    // ticks; for example, 250 + 50 ticks at 100 ticks a second gives 3.0 s.
    return (w[11].toDouble() + w[12].toDouble()) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A "VmRSS"/"VmHWM" line of /proc/PID/status, in kB.
long StatusKb(qint64 pid, const char* key) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key) + 1).trimmed().split(' ')[0].toLong();
    return -1;
}

// [Record] VoiceFileCount of a settings file.
int VoiceFileCount(const QString& iniFile) {
    QFile f(iniFile);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray text = f.readAll();
    const qsizetype at = text.indexOf("VoiceFileCount=");
    if (at < 0) return -1;
    // 15 is the length of "VoiceFileCount=", so for "VoiceFileCount=37\r\n" the text up to the
    // newline trims to 37. A value that is not a number reads as 0.
    return text.mid(at + 15, text.indexOf('\n', at) - at - 15).trimmed().toInt();
}

// The start and the stop of a channel are both built here, so they carry the same numbers. telNo1
// is 10000 + ch, and Rows subtracts 10000 from Called: channel 7 gives 10007 and then 7.
fakepbx::FakeCall Call(int ch) {
    fakepbx::FakeCall c;
    c.channel = ch;
    c.telNo1 = QByteArray::number(10000 + ch);
    c.telNo2 = "6120";
    // Each call is stamped with the time it is built, so a stop carries a later time than its
    // start.
    c.At(QDateTime::currentDateTime());
    return c;
}

// One recording row: the channel read back from the number, the duration compared with the
// requested seconds, and the file path under Database/voiceFile.
struct Row {
    int ch;
    int duration;
    QString file;
};

std::vector<Row> Rows(const QString& dbFile) {
    std::vector<Row> rows;
    {
        // The connection name is added and removed on every call, so Rows can be polled over and
        // over in a wait.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "bench");
        db.setDatabaseName(dbFile);
        // Opened read-only so that polling cannot write to the database the running program uses.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        // If the open fails, the list comes back empty, which the wait below treats as no rows
        // yet.
        if (db.open()) {
            QSqlQuery q(db);
            q.exec(
                QStringLiteral("select Called, DurationTime, shortDir, voiceFileName "
                               "from Record_Table"));
            while (q.next())
                rows.push_back({q.value(0).toInt() - 10000, q.value(1).toInt(),
                                q.value(2).toString() + "/" + q.value(3).toString()});
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Benchmark of the whole program: pbxrec, started headless in a folder of its own, records "
        "a call on every channel of the simulated exchange, streamed at real-time pace."));
    const QCommandLineOption secondsOption(QStringLiteral("seconds"),
                                           QStringLiteral("Length of the calls (default 60)."),
                                           QStringLiteral("N"));
    const QCommandLineOption channelsOption(QStringLiteral("channels"),
                                            QStringLiteral("Channels, 1 to 512 (default 512)."),
                                            QStringLiteral("N"));
    const QCommandLineOption binaryOption(
        QStringLiteral("binary"),
        QStringLiteral("The pbxrec to measure (default the one of this build)."),
        QStringLiteral("PATH"), QStringLiteral(PBXREC_BINARY));
    const QCommandLineOption freshOption(
        QStringLiteral("fresh"),
        QStringLiteral("Measure the very first start, which makes the database (default: a "
                       "start on a database made before)."));
    parser.addOptions({secondsOption, channelsOption, binaryOption, freshOption});
    benchcli::ParseOrExit(parser, 0);
    // Out-of-range or non-numeric values end the process with kBadCommandLineExitCode before
    // anything is started.
    const int seconds = int(benchcli::OptionNumberOrExit(parser, secondsOption, 60, 1, 86400));
    const int channels = int(benchcli::OptionNumberOrExit(parser, channelsOption, 512, 1, 512));
    const QString binary = parser.value(binaryOption);
    const bool fresh = parser.isSet(freshOption);
    using testsupport::FreePort;
    using testsupport::WaitUntil;

    // The copied binary and all its files live in this folder, which is deleted when home goes out
    // of scope at any return.
    QTemporaryDir home;
    const QString copy = home.filePath(QStringLiteral("pbxrec"));
    if (!QFile::copy(binary, copy)) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(binary));
        return 1;
    }
    // Adds the owner's execute bit so the copy can be started.
    QFile::setPermissions(copy, QFile::permissions(copy) | QFile::ExeOwner);
    QDir().mkpath(home.filePath(QStringLiteral("ini")));
    QFile ini(home.filePath(QStringLiteral("ini/sys.ini")));
    ini.open(QIODevice::WriteOnly);
    // RemotePort gets a free TCP port so the program's listener does not clash with other
    // listeners on the host.
    ini.write("[host]\r\nIP=127.0.0.1\r\n[system]\r\nDebug=0\r\nRemotePort=" +
              QByteArray::number(FreePort(SOCK_STREAM)) + "\r\n");
    ini.close();

    // The offscreen platform lets the program's windows come up with no display.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (!fresh) {
        // A site in service starts on its database: the first start makes it, with the
        // administrator's password hash (argon2id, 64 MiB for a moment), which a later start
        // never computes. So the measured copy is the second start on the folder.
        QProcess first;
        first.setProcessEnvironment(env);
        first.setProcessChannelMode(QProcess::ForwardedChannels);
        // --quit-after-ms ends this start by itself. Every port is a fresh free one, so this start
        // cannot clash with the measured one.
        first.start(copy,
                    {"--home", home.path(), "--pbx-port", QString::number(FreePort(SOCK_STREAM)),
                     "--udp-port", QString::number(FreePort(SOCK_DGRAM)), "--http-port",
                     QString::number(FreePort(SOCK_STREAM)), "--quit-after-ms", "2000"});
        // Fails on a 60 s timeout or a nonzero exit code.
        if (!first.waitForFinished(60000) || first.exitCode() != 0) {
            std::fprintf(stderr, "the first start on the folder failed\n");
            return 1;
        }
    }

    fakepbx::FakePbx pbx;
    pbx.Listen();
    pbx.SetAnswerKeepAlive(true);
    // Picked here because the same UDP port is passed to pbxrec and given to the voice sender as
    // its target.
    const quint16 udpPort = FreePort(SOCK_DGRAM);
    QProcess proc;
    proc.setProcessEnvironment(env);
    proc.setProcessChannelMode(QProcess::ForwardedChannels);
    proc.start(copy,
               {"--home", home.path(), "--pbx-port", QString::number(pbx.Port()), "--udp-port",
                QString::number(udpPort), "--http-port", QString::number(FreePort(SOCK_STREAM)),
                "--link-up-delay-ms", "10", "--auto-login-ms", "500", "--pulse-ms", "5000"});
    // A recorded login plus an empty send queue means pbxrec is logged in and has read all it was
    // sent before any call starts.
    if (!proc.waitForStarted(60000) ||
        !WaitUntil([&] { return !pbx.Logins().empty() && pbx.SendQueueEmpty(); },
                   std::chrono::seconds(60))) {
        std::fprintf(stderr, "pbxrec did not log in\n");
        return 1;
    }
    // Used for the /proc reads of CPU time and memory.
    const qint64 pid = proc.processId();

    fakepbx::VoiceSender voice;
    voice.Open("127.0.0.1");
    voice.AddTarget(udpPort);
    std::vector<int> chs;
    for (int ch = 0; ch < channels; ++ch) {
        chs.push_back(ch);
        pbx.SendStart(Call(ch));
    }
    // The voice-file counter in sys.ini counts the starts processed (each new voice file saves it).
    const auto s0 = std::chrono::steady_clock::now();
    // Polls the counter until it reaches the channel count or 300 s pass, so startsSeconds
    // measures from just after the last start was sent.
    WaitUntil([&] { return VoiceFileCount(ini.fileName()) >= channels; },
              std::chrono::seconds(300));
    const double startsSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - s0).count();
    testsupport::RunEventsFor(
        std::chrono::milliseconds(500));  // the last start's stale-audio discard is behind us
    // Records each channel's sender offset before the measured stream. VoiceBytes later rebuilds
    // the expected audio from this offset.
    std::vector<uint64_t> from(static_cast<size_t>(channels));
    for (int ch = 0; ch < channels; ++ch) from[static_cast<size_t>(ch)] = voice.Offset(ch);

    // Sampled just before streaming, so (cpu1 - cpu0) / wall covers only the streaming load.
    const double cpu0 = ProcessCpuSeconds(pid);
    std::atomic<bool> done{false};
    uint64_t datagrams = 0;
    const auto t0 = std::chrono::steady_clock::now();
    // Streaming runs on its own thread while this thread keeps running events inside WaitUntil.
    std::thread streamer([&] {
        datagrams = voice.Stream(chs, static_cast<int64_t>(seconds) * 1000, 20, 1.0);
        done = true;
    });
    WaitUntil([&] { return done.load(); },
              std::chrono::seconds(seconds + 600));  // the link stays served
    streamer.join();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu1 = ProcessCpuSeconds(pid);
    const long rssKb = StatusKb(pid, "VmRSS:");
    const long hwmKb = StatusKb(pid, "VmHWM:");

    testsupport::RunEventsFor(std::chrono::seconds(1));  // the last datagrams reach the rings
    // Stops are sent only after the last datagrams have had a second to arrive.
    for (int ch = 0; ch < channels; ++ch) pbx.SendStop(Call(ch));
    const QString db = home.filePath(QStringLiteral("Database/Notes_DB.db"));
    // Rows reopens the database on each poll until there is a row for every channel or 120 s pass.
    WaitUntil([&] { return static_cast<int>(Rows(db).size()) >= channels; },
              std::chrono::seconds(120));
    // cpuStops - cpu1 is reported as the CPU spent on the stops and their rows.
    const double cpuStops = ProcessCpuSeconds(pid);

    ::kill(static_cast<pid_t>(pid), SIGTERM);
    // The exit state is checked only after waiting up to 120 s for the process to end.
    const bool ended = proc.waitForFinished(120000);

    const std::vector<Row> rows = Rows(db);
    // 8000 bytes per second of audio, so 60 s gives 480000 bytes per channel, and a correct
    // duration is perChannel / 8000 = 60.
    const uint64_t perChannel = static_cast<uint64_t>(seconds) * 8000;
    uint64_t written = 0, wrongBytes = 0, wrongDurations = 0;
    for (const Row& r : rows) {
        QFile f(home.filePath(QStringLiteral("Database/voiceFile/")) + r.file);
        // A missing file or a channel outside 0 to channels - 1 counts as not exact and adds
        // nothing to written.
        if (!f.open(QIODevice::ReadOnly) || r.ch < 0 || r.ch >= channels) {
            ++wrongBytes;
            continue;
        }
        // Skips the 44-byte WAV header so only the audio is compared.
        const QByteArray audio = f.readAll().mid(44);
        written += static_cast<uint64_t>(audio.size());
        const std::vector<uint8_t> sent =
            fakepbx::VoiceBytes(r.ch, from[static_cast<size_t>(r.ch)], audio.size());
        // A file is not exact when its length differs from perChannel or its bytes differ from
        // what was sent from the recorded offset.
        if (static_cast<uint64_t>(audio.size()) != perChannel ||
            std::memcmp(audio.constData(), sent.data(), sent.size()) != 0)
            ++wrongBytes;
        if (r.duration != static_cast<int>(perChannel / 8000)) ++wrongDurations;
    }
    // For example, 512 channels × 480000 bytes gives 245760000 bytes expected.
    const uint64_t expected = perChannel * static_cast<uint64_t>(channels);
    std::printf("channels %d, %d s of audio each at real-time pace, %llu datagrams in %.1f s\n",
                channels, seconds, static_cast<unsigned long long>(datagrams), wall);
    std::printf(
        "rows %zu of %d; audio bytes written %llu of %llu (lost %lld); files not exact %llu; "
        "wrong durations %llu\n",
        rows.size(), channels, static_cast<unsigned long long>(written),
        static_cast<unsigned long long>(expected),
        static_cast<long long>(expected) - static_cast<long long>(written),
        static_cast<unsigned long long>(wrongBytes),
        static_cast<unsigned long long>(wrongDurations));
    std::printf("%d starts processed in %.2f s (each saves the voice-file counter)\n", channels,
                startsSeconds);
    std::printf("pbxrec CPU %.3f s per second of load; %.2f s for the %d stops and rows\n",
                (cpu1 - cpu0) / wall, cpuStops - cpu1, channels);
    std::printf("pbxrec resident memory %ld kB at the end of the stream, peak %ld kB\n", rssKb,
                hwmKb);
    std::printf("SIGTERM: %s, exit code %d\n", ended ? "ended" : "did not end", proc.exitCode());
    // Exits with 0 only when every row, byte and duration check passes and the process ended.
    // Otherwise it exits with 2, while setup failures above return 1.
    return ended && rows.size() == static_cast<size_t>(channels) && written == expected &&
                   wrongBytes == 0 && wrongDurations == 0
               ? 0
               : 2;
}
