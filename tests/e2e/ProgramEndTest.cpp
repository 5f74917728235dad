// The command line is checked before anything is made, and a request to end (SIGTERM) ends the
// program even while a start-up box waits for an answer on a real display.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include "e2e/PbxrecProcess.h"
#include "support/WaitUntil.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

struct CommandLineCase {
    QStringList args;
    int exitCode;
    const char* says;  // on stdout (help) or stderr (the fault)
};

void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.args.join(' ').toStdString(); }

class CommandLineE2E : public testing::TestWithParam<CommandLineCase> {};

// Nothing is created or opened: the program folder stays empty, whatever the verdict.
TEST_P(CommandLineE2E, EndsBeforeAnythingIsCreated) {
    const CommandLineCase& c = GetParam();
    QTemporaryDir home;
    QProcess p;
    StartHeadless(p, PbxrecBinary(), QStringList{"--home", home.path()} + c.args);
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString output = QString::fromUtf8(p.readAll());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), c.exitCode) << output.toStdString();
    EXPECT_TRUE(output.contains(QString::fromUtf8(c.says))) << output.toStdString();
    EXPECT_TRUE(QDir(home.path()).isEmpty())
        << QDir(home.path())
               .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
               .join(' ')
               .toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineE2E,
    testing::Values(CommandLineCase{{"--help"}, 0, "--remote-port N"},
                    CommandLineCase{{"-h", "--udp-port", "0"}, 0, "Usage: pbxrec"},
                    CommandLineCase{{"--bogus"}, 2, "unknown option --bogus"},
                    CommandLineCase{{"--http-port", "abc"}, 2, "bad value for --http-port: abc"},
                    CommandLineCase{{"--remote-port", "70000"}, 2, "--remote-port"}));

// The start line says what runs and what did not: a query port that another program holds is
// named as not started, beside the ports that listen.
TEST(StartLineE2E, NamesTheServiceThatDidNotStart) {
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    QTemporaryDir home;
    WriteDebugSettings(home.path());
    QProcess p;
    StartHeadless(p, PbxrecBinary(),
                  QStringList{"--home", home.path(), "--quit-after-ms", "1500", "--remote-port",
                              QString::number(taken.serverPort()), "--pbx-port",
                              QString::number(FreePort(SOCK_STREAM))} +
                      AnyServicePorts());
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString output = QString::fromUtf8(p.readAll());
    EXPECT_TRUE(output.contains(
        QStringLiteral(", 查询服务 未启动(端口 %1 无法打开)").arg(taken.serverPort())))
        << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("pbxrec: 程序目录 "))) << output.toStdString();
}

// An X server of its own for one test (no TCP), on the first free display number.
class OwnXServer {
  public:
    bool Start() {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) return false;
        server_.start(
            xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                   QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                   QStringLiteral("1280x1024x24")});
        if (!server_.waitForStarted(10000)) return false;
        QByteArray out;
        const bool got = PollUntil(
            [&] {
                server_.waitForReadyRead(100);
                out += server_.readAllStandardOutput();
                return out.contains('\n');
            },
            30s);
        display_ = QStringLiteral(":") + QString::fromLatin1(out.trimmed());
        return got;
    }
    ~OwnXServer() {
        server_.terminate();
        server_.waitForFinished(10000);
    }
    QString Display() const { return display_; }

  private:
    QProcess server_;
    QString display_;
};

// Starts pbxrec with `args` on the X server `display`, waits until its output holds `boxText`
// (the box it shows), sends SIGTERM and waits for the end. Returns its output; `ended` says
// whether it ended by itself (else it was killed).
QString SigtermWhileABoxWaits(QProcess& p, const QString& display, const QStringList& args,
                              const char* boxText, bool& ended) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), display);
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(PbxrecBinary(), args);
    ended = false;
    if (!p.waitForStarted(60000)) return QStringLiteral("not started");
    QString output;
    const bool boxShown = PollUntil(
        [&] {
            p.waitForReadyRead(100);
            output += QString::fromUtf8(p.readAll());
            return output.contains(QString::fromUtf8(boxText)) || p.state() == QProcess::NotRunning;
        },
        60s);
    if (!boxShown || p.state() != QProcess::Running) return QStringLiteral("no box:\n") + output;
    ::kill(pid_t(p.processId()), SIGTERM);
    ended = p.waitForFinished(60000);
    output += QString::fromUtf8(p.readAll());
    if (!ended) {
        p.kill();
        p.waitForFinished(10000);
    }
    return output;
}

// The query service's port is taken: on a real display the start-up shows its warning and waits
// for the operator. SIGTERM then closes the box, saves the settings and ends the program.
TEST(ProgramEndE2E, SigtermEndsTheProgramWhileAStartUpBoxWaits) {
    OwnXServer x;
    if (!x.Start()) GTEST_SKIP() << "no Xvfb to show a real box on";
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    QTemporaryDir home;
    WriteDebugSettings(home.path());

    QProcess p;
    bool ended = false;
    const QString output = SigtermWhileABoxWaits(
        p, x.Display(),
        QStringList{"--home", home.path(), "--remote-port", QString::number(taken.serverPort()),
                    "--pbx-port", QString::number(FreePort(SOCK_STREAM))} +
            AnyServicePorts(),
        "查询服务未启动", ended);
    ASSERT_TRUE(ended) << "still running after SIGTERM with a box open:\n" << output.toStdString();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << output.toStdString();
    // The orderly close ran: the settings were written at the close ([host] IP is the main
    // window's field), and the log says why it ended.
    QFile ini(home.path() + QStringLiteral("/ini/sys.ini"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ini.readAll().contains("[host]")) << output.toStdString();
}

// The program folder is held by another program: the refusal's box waits on a real display, and
// SIGTERM closes it with the exit code of the refusal, 1, as when the operator answers it.
TEST(ProgramEndE2E, SigtermWhileTheFolderInUseBoxWaitsEndsWithItsExitCode) {
    OwnXServer x;
    if (!x.Start()) GTEST_SKIP() << "no Xvfb to show a real box on";
    QTemporaryDir home;
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("ini")));
    QFile lockFile(home.path() + QStringLiteral("/ini/pbxrec.lock"));
    ASSERT_TRUE(lockFile.open(QIODevice::ReadWrite));
    ASSERT_EQ(::flock(lockFile.handle(), LOCK_EX | LOCK_NB), 0);  // the other program

    QProcess p;
    bool ended = false;
    const QString output = SigtermWhileABoxWaits(
        p, x.Display(), QStringList{"--home", home.path()} + AnyServicePorts(), "本程序退出",
        ended);
    ASSERT_TRUE(ended) << "still running after SIGTERM with the box open:\n"
                       << output.toStdString();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(p.exitCode(), 1) << output.toStdString();
}

}  // namespace
