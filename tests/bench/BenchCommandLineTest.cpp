// The benchmark programs' command lines: --help and -h print what a benchmark takes and end it
// with 0; an unknown option or mode, a missing or bad value, or an argument too many prints the
// fault with the usage on stderr and ends it with 2. Either way nothing is measured or written.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <ostream>

namespace {

struct CommandLineCase {
    const char* program;
    QStringList args;
    int exitCode;
    const char* says;  // on stdout for the help, on stderr for a fault
};

void PrintTo(const CommandLineCase& c, std::ostream* os) {
    *os << QFileInfo(QString::fromUtf8(c.program)).fileName().toStdString() << ' '
        << c.args.join(' ').toStdString();
}

class BenchCommandLine : public testing::TestWithParam<CommandLineCase> {};

// Each run has an empty working folder and TMPDIR of its own: a benchmark that ran instead of
// answering would leave its database or folder there (or print its results, not the usage).
TEST_P(BenchCommandLine, AnswersWithoutRunningTheBenchmark) {
    const CommandLineCase& c = GetParam();
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    QProcess p;
    p.setWorkingDirectory(work.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), work.path());
    p.setProcessEnvironment(env);
    p.start(QString::fromUtf8(c.program), c.args);
    ASSERT_TRUE(p.waitForFinished(120000)) << "still running: it runs the benchmark";
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), c.exitCode) << out.toStdString() << err.toStdString();
    const QString& answer = c.exitCode == 0 ? out : err;
    EXPECT_TRUE(answer.contains(QString::fromUtf8(c.says))) << answer.toStdString();
    EXPECT_TRUE(answer.contains(QStringLiteral("Usage: "))) << answer.toStdString();
    if (c.exitCode != 0) {
        EXPECT_TRUE(out.isEmpty()) << out.toStdString();
    }
    EXPECT_TRUE(QDir(work.path()).isEmpty())
        << QDir(work.path())
               .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
               .join(' ')
               .toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, BenchCommandLine,
    testing::Values(
        CommandLineCase{VOICE_BENCH_BINARY, {"--help"}, 0, "--keep-seconds"},
        CommandLineCase{VOICE_BENCH_BINARY, {"-h"}, 0, "burst"},
        CommandLineCase{VOICE_BENCH_BINARY, {"burst", "--channels", "4", "--help"}, 0, "idle"},
        CommandLineCase{VOICE_BENCH_BINARY, {"--bogus"}, 2, "bogus"},
        CommandLineCase{VOICE_BENCH_BINARY, {"walk"}, 2, "unknown mode walk"},
        CommandLineCase{VOICE_BENCH_BINARY, {"run", "extra"}, 2, "unexpected argument extra"},
        CommandLineCase{VOICE_BENCH_BINARY, {"run", "--seconds"}, 2, "--seconds"},
        CommandLineCase{
            VOICE_BENCH_BINARY, {"idle", "--seconds", "abc"}, 2, "bad value for --seconds: abc"},
        CommandLineCase{
            VOICE_BENCH_BINARY, {"burst", "--channels", "513"}, 2, "bad value for --channels: 513"},
        CommandLineCase{VOICE_BENCH_BINARY, {"run", "--dir", ""}, 2, "--dir"},
        CommandLineCase{PROGRAM_BENCH_BINARY, {"--help"}, 0, "--fresh"},
        CommandLineCase{
            PROGRAM_BENCH_BINARY, {"--channels", "0"}, 2, "bad value for --channels: 0"},
        CommandLineCase{PROGRAM_BENCH_BINARY, {"--fresh", "--seconds", "-5"}, 2, "--seconds"},
        CommandLineCase{RECORDS_BENCH_BINARY, {"--help"}, 0, "/tmp/records_bench.db"},
        CommandLineCase{RECORDS_BENCH_BINARY, {"bench.db", "many"}, 2, "bad value for rows: many"},
        CommandLineCase{
            RECORDS_BENCH_BINARY, {"bench.db", "10", "more"}, 2, "unexpected argument more"},
        CommandLineCase{BACKUP_BENCH_BINARY, {"-h"}, 0, "/tmp/backup_bench"},
        CommandLineCase{BACKUP_BENCH_BINARY, {"0"}, 2, "bad value for rows: 0"},
        CommandLineCase{STORE_BENCH_BINARY, {"--help"}, 0, "steps"},
        CommandLineCase{STORE_BENCH_BINARY, {"1", "folder"}, 2, "bad value for steps: 1"},
        CommandLineCase{STORE_BENCH_BINARY, {"--steps", "5"}, 2, "steps"},
        CommandLineCase{HTTPBENCH_SERVER_BINARY, {"--help"}, 0, "MAX_PER_ADDRESS"},
        CommandLineCase{HTTPBENCH_SERVER_BINARY, {"root", "80"}, 2, "too few arguments"},
        CommandLineCase{
            HTTPBENCH_SERVER_BINARY, {"root", "port", "logs"}, 2, "bad value for PORT: port"},
        CommandLineCase{
            HTTPBENCH_SERVER_BINARY, {"root", "65536", "logs"}, 2, "bad value for PORT: 65536"},
        CommandLineCase{HTTPBENCH_SERVER_BINARY,
                        {"root", "0", "logs", "-1"},
                        2,
                        "bad value for MAX_PER_ADDRESS: -1"}));

}  // namespace
