// The [HTTP] settings: BindAddress keeps the voice-file server on one local address (reachable
// there, refused on every other); a value that cannot be read is named, not silently replaced.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTemporaryDir>

#include "e2e/PbxrecProcess.h"
#include "support/WaitUntil.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// True when a TCP connection to address:port is accepted.
bool Connects(const char* address, quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return connected;
}

// A copy of pbxrec on a folder of its own whose sys.ini holds `http` (an [HTTP] section), started
// headless with its HTTP server on `httpPort`.
struct HttpSettingsRun {
    HttpSettingsRun(const QByteArray& http, quint16 httpPort) {
        const QString binary = CopyOfPbxrec(binDir.path());
        if (binary.isEmpty()) return;
        WriteDebugSettings(home.path(), "[HTTP]\r\n" + http);
        StartHeadless(
            p, binary,
            {"--home", home.path(), "--quit-after-ms", "120000", "--udp-port", "0", "--http-port",
             QString::number(httpPort), "--pbx-port", QString::number(FreePort(SOCK_STREAM))});
    }
    ~HttpSettingsRun() {
        p.kill();
        p.waitForFinished(60000);
    }
    QTemporaryDir binDir;
    QTemporaryDir home;
    QProcess p;
};

TEST(HttpBindAddressE2E, TheServerListensOnlyOnTheConfiguredAddress) {
    const quint16 http = FreePort(SOCK_STREAM);
    HttpSettingsRun run("BindAddress=127.0.0.2\r\n", http);
    QProcess& p = run.p;
    ASSERT_TRUE(p.waitForStarted(60000));
    EXPECT_TRUE(PollUntil([&] { return Connects("127.0.0.2", http); }, 60s))
        << QString::fromUtf8(p.readAll()).toStdString();
    EXPECT_FALSE(Connects("127.0.0.1", http));
}

// A [HTTP] value that is no number or negative takes its default, one warning names them all
// with the defaults used, and the server starts.
TEST(HttpBindAddressE2E, BadHttpValuesAreNamedInOneWarningAndTheServerStarts) {
    HttpSettingsRun run("MaxConnections=lots\r\nLogRollMB=-1\r\n", 0);
    QProcess& p = run.p;
    ASSERT_TRUE(p.waitForStarted(60000));
    QString out;
    EXPECT_TRUE(PollUntil(
        [&] {
            p.waitForReadyRead(100);
            out += QString::fromUtf8(p.readAll());
            return out.contains(QStringLiteral("pbxrec: 程序目录"));
        },
        60s))
        << out.toStdString();
    const QStringList warnings = out.split(u'\n').filter(QStringLiteral("中有无效的值"));
    ASSERT_EQ(warnings.size(), 1) << out.toStdString();
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("[HTTP] MaxConnections=lots(默认 256)")))
        << warnings[0].toStdString();
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("[HTTP] LogRollMB=-1(默认 ")))
        << warnings[0].toStdString();
}

}  // namespace
