// [HTTP] BindAddress keeps the voice-file server on one local address: reachable there, refused
// on every other.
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

}  // namespace
