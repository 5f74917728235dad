// pbxrec's command line: every option it knows, checked before anything is created or opened.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace app {

// The options that the program itself reads. The recording link's options (--pbx-port and the
// periods) are read again by the link from the arguments; here they are only checked.
struct TProgramOptions {
    QString Home;          // --home DIR: the program folder (default: the executable's folder)
    int QuitAfterMs = -1;  // --quit-after-ms N: end the event loop after N ms (for tests)
    std::uint16_t UdpPort = 5010;             // --udp-port N (0: any free port)
    std::uint16_t HttpPort = 8097;            // --http-port N (0: any free port)
    std::optional<std::uint16_t> RemotePort;  // --remote-port N: over [System] RemotePort
};

// What the command line asks for: run, print the help, or nothing (an error, named in `Error`).
struct TCommandLine {
    enum class Verdict { Run, Help, Error };
    Verdict What = Verdict::Run;
    TProgramOptions Options;
    QString Error;  // "unknown option --x" / "bad value for --udp-port: abc"
};

// Reads the arguments (the program name first). Every option of pbxrec is checked, each in the
// form "--name VALUE" or "--name=VALUE": an unknown option, a missing value or a value out of
// range is an error. Qt's own options (-platform NAME, -style NAME, ...) pass unchecked.
// --help or -h anywhere asks for the help, whatever else is given.
TCommandLine ParseCommandLine(const QStringList& args);

// The text that --help prints: the usage line and every option with its default.
QString CommandLineHelp();

// Exit code of a command line that cannot run.
inline constexpr int kBadCommandLineExitCode = 2;

}  // namespace app
