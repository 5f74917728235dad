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

TEST(HttpBindAddressE2E, TheServerListensOnlyOnTheConfiguredAddress) {
    QTemporaryDir binDir;
    const QString binary = CopyOfPbxrec(binDir.path());
    ASSERT_FALSE(binary.isEmpty());
    QTemporaryDir home;
    WriteDebugSettings(home.path(), "[HTTP]\r\nBindAddress=127.0.0.2\r\n");
    const quint16 http = FreePort(SOCK_STREAM);
    QProcess p;
    StartHeadless(
        p, binary,
        {"--home", home.path(), "--quit-after-ms", "120000", "--udp-port", "0", "--http-port",
         QString::number(http), "--pbx-port", QString::number(FreePort(SOCK_STREAM))});
    ASSERT_TRUE(p.waitForStarted(60000));
    EXPECT_TRUE(PollUntil([&] { return Connects("127.0.0.2", http); }, 60s))
        << QString::fromUtf8(p.readAll()).toStdString();
    EXPECT_FALSE(Connects("127.0.0.1", http));
    p.kill();
    p.waitForFinished(60000);
}

// A [HTTP] value that is no number or negative takes its default, one warning names them all
// with the defaults used, and the server starts.
TEST(HttpBindAddressE2E, BadHttpValuesAreNamedInOneWarningAndTheServerStarts) {
    QTemporaryDir binDir;
    const QString binary = CopyOfPbxrec(binDir.path());
    ASSERT_FALSE(binary.isEmpty());
    QTemporaryDir home;
    WriteDebugSettings(home.path(), "[HTTP]\r\nMaxConnections=lots\r\nLogRollMB=-1\r\n");
    QProcess p;
    StartHeadless(p, binary,
                  {"--home", home.path(), "--quit-after-ms", "120000", "--udp-port", "0",
                   "--http-port", "0", "--pbx-port", QString::number(FreePort(SOCK_STREAM))});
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
    p.kill();
    p.waitForFinished(60000);
}

}  // namespace
