// The benchmarks' command lines: the help, and the end of a command line that cannot run.
#include "BenchCommandLine.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <cstdlib>

namespace benchcli {

// Help is looked for in the raw arguments before parse() runs, so "bench --bogus -h" still prints
// the help and ends with 0 instead of failing on the unknown option.
void ParseOrExit(QCommandLineParser& parser, qsizetype maxPositional) {
    parser.addOption(QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Print this text and end.")));
    const QStringList args = QCoreApplication::arguments();
    // As pbxrec's own: --help or -h anywhere asks for the help, whatever else is given.
    const QStringList given = args.mid(1);
    if (given.contains(QLatin1String("--help")) || given.contains(QLatin1String("-h"))) {
        std::fputs(parser.helpText().toUtf8().constData(), stdout);
        std::exit(0);
    }
    // parse() fails on an unknown option or an option given without its value, and errorText()
    // names which.
    if (!parser.parse(args)) ExitBadCommandLine(parser, parser.errorText());
    const QStringList positional = parser.positionalArguments();
    // For example, with maxPositional 2 and three positional arguments, positional[2] (the third)
    // is the one named as unexpected.
    if (positional.size() > maxPositional)
        ExitBadCommandLine(parser,
                           QStringLiteral("unexpected argument %1").arg(positional[maxPositional]));
}

void ExitBadCommandLine(const QCommandLineParser& parser, const QString& fault) {
    std::fprintf(stderr, "%s: %s\n\n%s", QCoreApplication::applicationName().toUtf8().constData(),
                 fault.toUtf8().constData(), parser.helpText().toUtf8().constData());
    std::exit(kBadCommandLineExitCode);
}

qint64 NumberOrExit(const QCommandLineParser& parser, const QString& what, const QString& text,
                    qint64 lowest, qint64 highest) {
    bool ok = false;
    // toLongLong reports failure through ok for text that is not a number or does not fit in 64
    // bits, such as "12x" or an empty string.
    const qint64 n = text.toLongLong(&ok);
    // A leading '+' is refused whatever toLongLong makes of it; with lowest 1 and highest 512, "0"
    // and "513" end the process and "512" returns 512.
    if (!ok || text.startsWith(QLatin1Char('+')) || n < lowest || n > highest)
        ExitBadCommandLine(parser,
                           QStringLiteral("bad value for %1: %2 (a whole number from %3 to %4)")
                               .arg(what, text)
                               .arg(lowest)
                               .arg(highest));
    return n;
}

qint64 OptionNumberOrExit(const QCommandLineParser& parser, const QCommandLineOption& option,
                          qint64 fallback, qint64 lowest, qint64 highest) {
    if (!parser.isSet(option)) return fallback;
    // The message names the option by its last name, so an option named "seconds" is reported as
    // --seconds.
    return NumberOrExit(parser, QStringLiteral("--") + option.names().constLast(),
                        parser.value(option), lowest, highest);
}

}  // namespace benchcli
