// A voice or HTTP port that another program holds: the program shows its box and ends by itself,
// in order (no crash, its log written).
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "e2e/PbxrecProcess.h"

namespace {

// Holds a loopback port of `type` until destroyed; 0 when none could be had.
class HeldPort {
  public:
    explicit HeldPort(int type) : fd_(::socket(AF_INET, type, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            (type != SOCK_STREAM || ::listen(fd_, 1) == 0) &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~HeldPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    quint16 Port() const { return port_; }

  private:
    int fd_;
    quint16 port_ = 0;
};

struct FailureCase {
    const char* name;
    int heldType;            // the kind of port held by another program
    const char* heldOption;  // the option that points the program at it
    QString box;             // what the operator is shown (%1: the port)
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class StartupFailureE2E : public testing::TestWithParam<FailureCase> {};

TEST_P(StartupFailureE2E, ShowsTheBoxAndEndsInOrder) {
    const FailureCase& c = GetParam();
    QTemporaryDir binDir;
    const QString binary = CopyOfPbxrec(binDir.path());
    ASSERT_FALSE(binary.isEmpty());
    QTemporaryDir home;
    WriteDebugSettings(home.path());
    HeldPort held(c.heldType);
    ASSERT_NE(held.Port(), 0);

    QStringList args{"--home",          home.path(),
                     "--quit-after-ms", "120000",
                     "--udp-port",      "0",
                     "--http-port",     "0",
                     "--pbx-port",      QString::number(FreePort(SOCK_STREAM))};
    args << QString::fromLatin1(c.heldOption) << QString::number(held.Port());
    QProcess p;
    StartHeadless(p, binary, args);
    ASSERT_TRUE(p.waitForFinished(60000)) << "pbxrec did not end by itself";
    const QString output = QString::fromUtf8(p.readAll());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(p.exitCode(), 1) << output.toStdString();
    const QString box = c.box.contains(QLatin1String("%1")) ? c.box.arg(held.Port()) : c.box;
    EXPECT_TRUE(output.contains(box)) << output.toStdString();
    EXPECT_TRUE(HasLogFile(home.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Ports, StartupFailureE2E,
    testing::Values(
        FailureCase{"VoicePortHeld", SOCK_DGRAM, "--udp-port",
                    QString::fromUtf8("录音语音接收无法启动: UDP 端口 %1 已被占用或无法打开，"
                                      "程序将退出。")},
        FailureCase{"HttpPortHeld", SOCK_STREAM, "--http-port",
                    QString::fromUtf8("HTTP 语音文件服务无法启动: TCP 端口 %1 已被占用或无法打开，"
                                      "程序将退出。")}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
