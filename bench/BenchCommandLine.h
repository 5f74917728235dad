// The benchmarks' command lines: --help says what a benchmark takes, and a command line it cannot
// run ends it before it measures or writes anything.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

namespace benchcli {

// Exit code of a command line that cannot run (as pbxrec's own).
inline constexpr int kBadCommandLineExitCode = 2;

// Reads the program's arguments (QCoreApplication::arguments(); the application object must
// exist) with `parser`, which holds the program's description, options and positional arguments;
// --help and -h are added here. Returns only when the arguments ask for a run: --help or -h
// anywhere prints the help on stdout and ends the process with 0; an unknown option, an option
// without its value or more than `maxPositional` positional arguments prints the fault and the
// help on stderr and ends it with kBadCommandLineExitCode.
void ParseOrExit(QCommandLineParser& parser, qsizetype maxPositional);

// Prints `fault` and the help on stderr and ends the process with kBadCommandLineExitCode.
[[noreturn]] void ExitBadCommandLine(const QCommandLineParser& parser, const QString& fault);

// `text` as a whole number from `lowest` to `highest`; any other text ends the process as
// ExitBadCommandLine does, naming `what` (the option or argument it was given for).
qint64 NumberOrExit(const QCommandLineParser& parser, const QString& what, const QString& text,
                    qint64 lowest, qint64 highest);

// The value of `option` read as NumberOrExit reads it, or `fallback` when the option is not given.
qint64 OptionNumberOrExit(const QCommandLineParser& parser, const QCommandLineOption& option,
                          qint64 fallback, qint64 lowest, qint64 highest);

}  // namespace benchcli
