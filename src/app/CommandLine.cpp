// pbxrec's command line: one table of its options, checked as a whole before the program starts.
#include "app/CommandLine.h"

#include <array>

namespace app {

namespace {

// How Take treats each kind: Folder stores any non-empty text as Home; Port accepts 1 to 65535 and
// stores nothing; AnyPort accepts 0 to 65535 and stores by name; Period accepts 1 to 86400000 and
// stores nothing; QuitAfter accepts 0 to 86400000 and stores it.
enum class Kind { Folder, Port, AnyPort, Period, QuitAfter };

// A null `meta` marks an option without a value: the option lookup in ParseCommandLine skips such
// an entry, so --help is only found by the early scan for help.
struct OptionSpec {
    const char* name;
    Kind kind;
    const char* meta;
    const char* help;
};

// The order of the help text.
constexpr std::array<OptionSpec, 13> kOptions = {{
    {"--home", Kind::Folder, "DIR", "program folder (default: the folder of the executable)"},
    {"--pbx-port", Kind::Port, "N", "TCP port of the exchange's recording link (default 5003)"},
    {"--udp-port", Kind::AnyPort, "N", "UDP port of the voice stream (default 5010; 0: any free)"},
    {"--http-port", Kind::AnyPort, "N",
     "port of the HTTP voice-file server (default 8097; 0: any free)"},
    {"--remote-port", Kind::AnyPort, "N",
     "port of the client query service (default [System] RemotePort, 9001; 0: any free)"},
    {"--pulse-ms", Kind::Period, "N", "heartbeat period of the recording link (default 25000)"},
    {"--auto-login-ms", Kind::Period, "N", "longest pause between reconnections (default 15000)"},
    {"--link-up-delay-ms", Kind::Period, "N", "pause between connect and login (default 1000)"},
    {"--connect-timeout-ms", Kind::Period, "N",
     "a connect without answer fails after (default 10000)"},
    {"--login-reply-ms", Kind::Period, "N",
     "a login without reply closes the link, tried again (default 5000)"},
    {"--grace-ms", Kind::Period, "N",
     "calls keep recording this long without their stop while the link is down (default 60000)"},
    {"--quit-after-ms", Kind::QuitAfter, "N", "end after N ms, saving the settings (for tests)"},
    {"--help", Kind::Folder, nullptr, "print this text and end (also -h)"},
}};

// Qt's own options that QApplication takes out of the arguments; those with a value take the
// next argument.
constexpr std::array<const char*, 11> kQtWithValue = {
    "-platform", "-platformpluginpath", "-platformtheme", "-plugin",
    "-style",    "-stylesheet",         "-session",       "-display",
    "-geometry", "-qwindowgeometry",    "-qwindowtitle"};
// These Qt flags take no value, so only the flag itself is passed over.
constexpr std::array<const char*, 5> kQtFlags = {"-reverse", "-widgetcount", "-nograb", "-dograb",
                                                 "-sync"};

// The match is exact and case-sensitive, so "-Style" is not taken for Qt's "-style".
template <std::size_t N>
bool In(const std::array<const char*, N>& list, const QString& arg) {
    for (const char* s : list)
        if (arg == QLatin1String(s)) return true;
    return false;
}

// Checks one value; on success stores it into `o`.
bool Take(const OptionSpec& spec, const QString& value, TProgramOptions& o) {
    if (spec.kind == Kind::Folder) {
        if (value.isEmpty()) return false;
        o.Home = value;
        return true;
    }
    bool ok = false;
    const qulonglong n = value.toULongLong(&ok);
    // A leading '+' would parse as a number, so it is refused here: "+80" is a bad value, not 80.
    if (!ok || value.startsWith(QLatin1Char('+'))) return false;
    const QLatin1String name(spec.name);
    switch (spec.kind) {
        case Kind::Port:
            // The value is only checked because the link reads it again from the arguments:
            // "--pbx-port 0" and "--pbx-port 70000" are both errors.
            return n >= 1 && n <= 65535;
        case Kind::AnyPort:
            if (n > 65535) return false;
            // Three options share this kind, so the name picks the field: "--http-port=0" sets
            // HttpPort to 0, any free port.
            if (name == QLatin1String("--udp-port")) o.UdpPort = std::uint16_t(n);
            if (name == QLatin1String("--http-port")) o.HttpPort = std::uint16_t(n);
            if (name == QLatin1String("--remote-port")) o.RemotePort = std::uint16_t(n);
            return true;
        case Kind::Period:
            // 86400000 ms is 24 hours; zero is refused.
            return n >= 1 && n <= 86400000u;
        case Kind::QuitAfter:
            if (n > 86400000u) return false;
            // Zero is allowed here, and every accepted value fits in an int.
            o.QuitAfterMs = int(n);
            return true;
        // Folder returns before the switch, so this case only exists to cover every kind.
        case Kind::Folder:
            break;
    }
    return false;
}

}  // namespace

TCommandLine ParseCommandLine(const QStringList& args) {
    TCommandLine c;
    // Help is looked for before any checking, so "--bogus --help" prints the help. Even "-h" given
    // as another option's value, as in "--home -h", asks for the help.
    for (qsizetype i = 1; i < args.size(); ++i)
        if (args[i] == QLatin1String("--help") || args[i] == QLatin1String("-h")) {
            c.What = TCommandLine::Verdict::Help;
            return c;
        }
    // Each failure returns a copy of `c` with the verdict and message set, and parsing stops at
    // the first error.
    auto fail = [&c](const QString& error) {
        c.What = TCommandLine::Verdict::Error;
        c.Error = error;
        return c;
    };
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        // The value of a Qt option is passed over unchecked; such an option in last place has no
        // value and is an error.
        if (In(kQtWithValue, arg)) {
            if (i + 1 >= args.size()) return fail(QStringLiteral("%1 needs a value").arg(arg));
            ++i;
            continue;
        }
        if (In(kQtFlags, arg)) continue;
        // Only the first '=' splits: "--home=a=b" gives the name "--home" and the value "a=b".
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? arg : arg.left(eq);
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& s : kOptions)
            if (s.meta && name == QLatin1String(s.name)) spec = &s;
        if (!spec) return fail(QStringLiteral("unknown option %1").arg(arg));
        QString value;
        if (eq >= 0) {
            value = arg.mid(eq + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return fail(QStringLiteral("%1 needs a value").arg(name));
        }
        if (!Take(*spec, value, c.Options))
            return fail(QStringLiteral("bad value for %1: %2").arg(name, value));
    }
    // With no options, the verdict is Run with the defaults of TProgramOptions.
    return c;
}

QString CommandLineHelp() {
    QString text = QStringLiteral(
        "Usage: pbxrec [OPTION]...\n"
        "PBX call-recording server: records the calls an exchange mirrors to it.\n"
        "One pbxrec runs per program folder; copies on other folders (and other ports) run side "
        "by side.\n\nOptions:\n");
    for (const OptionSpec& s : kOptions) {
        QString left = QLatin1String(s.name);
        if (s.meta) left += QLatin1Char(' ') + QLatin1String(s.meta);
        // The negative width left-aligns the name in 24 columns; the longest name,
        // "--connect-timeout-ms N", is 22 characters, so the help texts line up.
        text += QStringLiteral("  %1 %2\n").arg(left, -24).arg(QString::fromUtf8(s.help));
    }
    text += QStringLiteral(
        "\nQt's own options (-platform NAME, -style NAME, ...) are passed to Qt.\n"
        "SIGTERM, SIGINT and SIGHUP end pbxrec as \"退出\" does, without the question.\n"
        "Exit codes: 0 normal end, 1 a start-up failure (program folder in use, port taken), "
        "2 a bad command line.\n");
    return text;
}

}  // namespace app
