// The fakepbx program: a simulated exchange driven by command-line options and lines on stdin.
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <cstdio>

#include "fakepbx/CallRunner.h"
#include "fakepbx/ConsoleSide.h"
#include "fakepbx/FakePbx.h"

using fakepbx::FakeCall;
using fakepbx::FakeCallRunner;
using fakepbx::FakePbx;

namespace {

// Printed after "? " for a malformed or unknown command and appended to the --help description, so
// it is the only place that spells out the stdin syntax that RunCommand parses; keep the two in
// step.
const char* kHelp =
    "commands (one per line on stdin):\n"
    "  call CH SECONDS [CALLER] [CALLED]\n"
    "                    a whole call on channel CH (0..511): occupied, start, SECONDS of a tone\n"
    "                    on the voice port, stop; waits for pbxrec's login; CALLER (default 8001)\n"
    "                    is stored as the caller, CALLED (default 6120) as the called number\n"
    "  occupied CH TELNO1 TELNO2 [IOFLAG]\n"
    "  start CH TELNO1 TELNO2 [IOFLAG] [PREFIX] [DIVERT]\n"
    "  stop CH TELNO1 TELNO2 [IOFLAG] [DIVERT]\n"
    "                    single call events, no audio. IOFLAG is the call's direction: 0 "
    "(default)\n"
    "                    stores TELNO2 as the caller and TELNO1 as the called number, any other\n"
    "                    value TELNO1 as the caller; PREFIX (default 1) begins the voice file's\n"
    "                    name; DIVERT is the number the call was diverted from (start) or to "
    "(stop)\n"
    "  heartbeat MS      heartbeat period after login (0: none)\n"
    "  reply STATUS      login answer (1000, 1002, ...; '-' for none)\n"
    "  drop              close the recording link\n"
    "  quit              end once every call has ended\n";

// Opens a fresh stream on stdout for each line and ends it with Qt::endl, which flushes, so a
// process reading our stdout through a pipe sees each line at once; the same function is handed to
// FakeCallRunner and FakeConsoleSide as their output.
void Out(const QString& line) { QTextStream(stdout) << line << Qt::endl; }

void RunCommand(FakePbx& pbx, FakeCallRunner& calls, fakepbx::FakeConsoleSide& console,
                const QString& line) {
    // Runs of spaces count as one separator, so "start  3 100 200" gives the same four words as
    // with single spaces.
    const QStringList w = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Blank lines are ignored, and the console side sees every line first; a command it accepts
    // never reaches the checks below, even if its name matches one of them.
    if (w.isEmpty() || console.RunCommand(w)) return;
    const QString cmd = w[0].toLower();
    // Returns word i, or def when the line is too short; for example "start 3 100 200" leaves
    // ioFlag "0", prefix "1" and an empty divert number.
    auto arg = [&](int i, const QString& def = {}) { return i < w.size() ? w[i] : def; };
    if (cmd == "occupied" || cmd == "start" || cmd == "stop") {
        // CH, TELNO1 and TELNO2 are required; returning Out(...) is allowed because both are void.
        if (w.size() < 4) return Out("? " + QString(kHelp));
        FakeCall c;
        // QString::toInt gives 0 for a word that is not a number, so a typo in CH silently sends
        // on channel 0.
        c.channel = w[1].toInt();
        c.telNo1 = w[2].toLocal8Bit();
        c.telNo2 = w[3].toLocal8Bit();
        c.ioFlag = arg(4, "0").toInt();
        if (cmd == "start") {
            c.filePrefixNo = arg(5, "1").toInt();
            // For start, word 5 is the prefix and word 6 the divert number, while for stop the
            // divert number is word 5; occupied takes neither.
            c.divertTelNo = arg(6).toLocal8Bit();
        } else if (cmd == "stop") {
            c.divertTelNo = arg(5).toLocal8Bit();
        }
        c.At(QDateTime::currentDateTime());
        // Exactly one of these three matches, because cmd was limited to these names above.
        if (cmd == "occupied") pbx.SendOccupied(c);
        if (cmd == "start") pbx.SendStart(c);
        if (cmd == "stop") pbx.SendStop(c);
        Out("sent " + cmd + " ch " + w[1]);
    } else if (cmd == "call") {
        fakepbx::CallSpec spec;
        QString error;
        // ParseCallCommand fills spec or explains the problem in error; only a complete spec is
        // handed to the call runner.
        if (!fakepbx::ParseCallCommand(w, &spec, &error)) return Out("? " + error);
        calls.Call(spec);
    } else if (cmd == "heartbeat") {
        pbx.SetHeartbeatPeriodMs(arg(1, "0").toInt());
    } else if (cmd == "reply") {
        const QString s = arg(1, "-");
        pbx.SetLoginReply(s == "-" ? QByteArray() : s.toLatin1());
    } else if (cmd == "drop") {
        pbx.DropLink();
    } else if (cmd == "quit") {
        // The quit is handed to the call runner instead of called here, so the event loop ends
        // only when calls.WhenIdle runs the callback.
        calls.WhenIdle([] { QCoreApplication::quit(); });
    } else {
        Out("? " + QString(kHelp));
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(
        QStringLiteral("Simulated exchange: pbxrec's recording link connects to it and logs in;\n"
                       "calls send their voice to pbxrec's UDP port.\n") +
        kHelp + fakepbx::FakeConsoleSide::Help());
    p.addHelpOption();
    p.addOption({"listen", "Address to listen on (default 127.0.0.1).", "address", "127.0.0.1"});
    p.addOption({"port", "Recording-link TCP port (0: a free one; default 5003).", "port", "5003"});
    p.addOption(
        {"voice-port", "pbxrec's voice UDP port on 127.0.0.1 (default 5010).", "port", "5010"});
    p.addOption({"reply", "Login answer (default 1000: accepted; '-': none).", "status", "1000"});
    p.addOption(
        {"heartbeat-ms", "Heartbeat period after login (default 5000; 0: none).", "ms", "5000"});
    fakepbx::FakeConsoleSide::AddOptions(p);
    // process() prints help and exits for --help, and reports and exits on an unknown option, so
    // the values read below come from known options.
    p.process(app);

    FakePbx pbx;
    const QString reply = p.value("reply");
    // "-" becomes an empty reply, the same rule as the reply command on stdin.
    pbx.SetLoginReply(reply == "-" ? QByteArray() : reply.toLatin1());
    pbx.SetHeartbeatPeriodMs(p.value("heartbeat-ms").toInt());
    if (!pbx.Listen(QHostAddress(p.value("listen")),
                    static_cast<quint16>(p.value("port").toUInt()))) {
        std::fprintf(stderr, "fakepbx: cannot listen on %s:%s\n", qPrintable(p.value("listen")),
                     qPrintable(p.value("port")));
        return 1;
    }
    // Prints pbx.Port() rather than the option, so with --port 0 the line shows the port actually
    // chosen.
    Out(QString("listening on %1").arg(pbx.Port()));
    FakeCallRunner calls(pbx, Out);
    QString voiceError;
    if (!calls.OpenVoice(static_cast<uint16_t>(p.value("voice-port").toUInt()), &voiceError)) {
        std::fprintf(stderr, "fakepbx: %s\n", qPrintable(voiceError));
        return 1;
    }
    fakepbx::FakeConsoleSide console(Out);
    QString consoleError;
    // The console side is also given the heartbeat period from the command line.
    if (!console.Start(p, p.value("heartbeat-ms").toInt(), &consoleError)) {
        std::fprintf(stderr, "fakepbx: %s\n", qPrintable(consoleError));
        return 1;
    }
    QObject::connect(&pbx, &FakePbx::ClientConnected, [] { Out("connected"); });
    QObject::connect(&pbx, &FakePbx::ClientDisconnected, [] { Out("disconnected"); });
    QObject::connect(&pbx, &FakePbx::KeepAliveReceived, [] { Out("keep-alive"); });
    QObject::connect(&pbx, &FakePbx::LoginReceived,
                     [](const QByteArray& user, const QByteArray& kind) {
                         Out("login user " + QString::fromLocal8Bit(user) + " kind " +
                             QString::fromLatin1(kind));
                     });

    // Stdin is watched by the event loop rather than read with a blocking stream, so the server,
    // heartbeats and calls keep running between commands.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        // On end of input or a read error the notifier is switched off so it stops firing; the
        // program keeps serving until a quit command or a signal ends it.
        if (n <= 0) {
            input.setEnabled(false);  // end of input: keep serving until killed
            return;
        }
        // pending keeps a partial line across reads; for example a read of "heartbeat 0\nrep" runs
        // heartbeat at once and keeps "rep" until the rest of that line arrives.
        pending.append(buf, n);
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            // trimmed() also drops a trailing CR, so lines ended by CR LF parse the same as LF.
            RunCommand(pbx, calls, console, QString::fromLocal8Bit(pending.left(nl)).trimmed());
            pending.remove(0, nl + 1);
        }
    });
    return app.exec();
}
