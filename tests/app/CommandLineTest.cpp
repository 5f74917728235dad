// pbxrec's command line: what runs, what asks for the help, and what is refused with its name.
#include <gtest/gtest.h>

#include "app/CommandLine.h"
#include "app/ServiceModules.h"

using namespace app;

namespace {

// One accepted command line, with the values that both ParseCommandLine and ParseServicePorts must
// read from it.
struct RunCase {
    QStringList args;  // after the program name
    QString home;
    int quitAfterMs;
    std::uint16_t udp;
    std::uint16_t http;
    // The port range is 0-65535, so -1 can stand for an absent port; the same mapping is applied
    // to the optional ports below.
    int remote;  // -1: none
};

// GoogleTest uses this to show the arguments of a failing parameter, joined by spaces.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.args.join(' ').toStdString(); }

class CommandLineRuns : public testing::TestWithParam<RunCase> {};

TEST_P(CommandLineRuns, TakesTheValues) {
    const RunCase& c = GetParam();
    const TCommandLine cl = ParseCommandLine(QStringList{"pbxrec"} + c.args);
    ASSERT_EQ(cl.What, TCommandLine::Verdict::Run) << cl.Error.toStdString();
    EXPECT_EQ(cl.Options.Home, c.home);
    EXPECT_EQ(cl.Options.QuitAfterMs, c.quitAfterMs);
    EXPECT_EQ(cl.Options.UdpPort, c.udp);
    EXPECT_EQ(cl.Options.HttpPort, c.http);
    EXPECT_EQ(cl.Options.RemotePort ? int(*cl.Options.RemotePort) : -1, c.remote);
    // The service ports read from the same line.
    const TServicePorts p = ParseServicePorts(QStringList{"pbxrec"} + c.args);
    EXPECT_EQ(p.Udp, c.udp);
    EXPECT_EQ(p.Http, c.http);
    EXPECT_EQ(p.Query ? int(*p.Query) : -1, c.remote);
}

// Row one gives the defaults (5010 for UDP, 8097 for HTTP, no remote port, empty home, quit-after
// -1). Ports of 0 are accepted for UDP, HTTP and the remote port. The long row shows that the
// remaining timing and exchange options are accepted, including 86400000, while only the ports are
// compared.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineRuns,
    testing::Values(
        RunCase{{}, "", -1, 5010, 8097, -1},
        RunCase{{"--home", "/srv/rec", "--quit-after-ms", "250"}, "/srv/rec", 250, 5010, 8097, -1},
        RunCase{{"--home=/a b", "--quit-after-ms=0"}, "/a b", 0, 5010, 8097, -1},
        RunCase{{"--udp-port", "6010", "--http-port=9097", "--remote-port", "9101"},
                "",
                -1,
                6010,
                9097,
                9101},
        RunCase{{"--udp-port", "0", "--http-port", "0", "--remote-port=0"}, "", -1, 0, 0, 0},
        RunCase{{"--pbx-port", "7000", "--udp-port=65535", "--pulse-ms", "50", "--grace-ms=1",
                 "--auto-login-ms", "100", "--link-up-delay-ms", "1", "--connect-timeout-ms",
                 "86400000"},
                "",
                -1,
                65535,
                8097,
                -1},
        // Qt's own options pass through, with their values.
        RunCase{{"-platform", "offscreen", "-reverse", "--udp-port", "1"}, "", -1, 1, 8097, -1}));

// A refused command line and a text that the error message must contain.
struct ErrorCase {
    QStringList args;
    const char* named;  // what the message must name
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.args.join(' ').toStdString(); }

class CommandLineErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(CommandLineErrors, AreRefusedNamingTheOption) {
    const TCommandLine cl = ParseCommandLine(QStringList{"pbxrec"} + GetParam().args);
    EXPECT_EQ(cl.What, TCommandLine::Verdict::Error);
    EXPECT_TRUE(cl.Error.contains(QString::fromLatin1(GetParam().named))) << cl.Error.toStdString();
}

// The rows cover these refusals: 65536 is above the port range; the signed values "-1" and "+5"
// are refused; "--udp" is not taken as a prefix of "--udp-port"; a bare word is refused; values
// are missing at the end; "--home=" is empty; a port of 0 is refused for --pbx-port, and 86400001
// is refused for --grace-ms. The "abc" line appears twice, so both the option and its value must
// be named.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineErrors,
    testing::Values(
        ErrorCase{{"--bogus"}, "--bogus"}, ErrorCase{{"--udp"}, "--udp"},
        ErrorCase{{"recordings"}, "recordings"}, ErrorCase{{"--http-port", "abc"}, "--http-port"},
        ErrorCase{{"--http-port", "abc"}, "abc"}, ErrorCase{{"--udp-port", "65536"}, "--udp-port"},
        ErrorCase{{"--remote-port", "-1"}, "--remote-port"},
        ErrorCase{{"--udp-port", "+5"}, "--udp-port"}, ErrorCase{{"--pbx-port", "0"}, "--pbx-port"},
        ErrorCase{{"--pulse-ms", "0"}, "--pulse-ms"},
        ErrorCase{{"--grace-ms", "86400001"}, "--grace-ms"},
        ErrorCase{{"--quit-after-ms", "soon"}, "--quit-after-ms"}, ErrorCase{{"--home="}, "--home"},
        ErrorCase{{"--home"}, "--home"}, ErrorCase{{"--udp-port"}, "--udp-port"},
        ErrorCase{{"-platform"}, "-platform"},
        // The first fault is named, even after good options.
        ErrorCase{{"--udp-port", "1", "--htp-port", "2"}, "--htp-port"}));

// The help request wins over an earlier unknown option. It also wins where an option value is
// expected: "--udp-port -h" asks for help rather than failing.
TEST(CommandLineHelp, AsksForHelpWhateverElseIsGivenAndListsEveryOption) {
    for (const QStringList& args :
         {QStringList{"pbxrec", "--help"}, QStringList{"pbxrec", "-h"},
          QStringList{"pbxrec", "--bogus", "--help"}, QStringList{"pbxrec", "--udp-port", "-h"}})
        EXPECT_EQ(ParseCommandLine(args).What, TCommandLine::Verdict::Help)
            << args.join(' ').toStdString();
    // The help text must name each option that the parser accepts, and --help itself.
    const QString help = CommandLineHelp();
    for (const char* option :
         {"--home", "--pbx-port", "--udp-port", "--http-port", "--remote-port", "--pulse-ms",
          "--auto-login-ms", "--link-up-delay-ms", "--connect-timeout-ms", "--login-reply-ms",
          "--grace-ms", "--quit-after-ms", "--help"})
        EXPECT_TRUE(help.contains(QLatin1String(option))) << option;
}

}  // namespace
