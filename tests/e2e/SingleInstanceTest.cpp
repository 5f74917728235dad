// A second copy of pbxrec from the same executable is refused, and so is any copy started on a
// program folder that a running copy uses; a copy from another folder on its own folder is not.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "e2e/PbxrecProcess.h"
#include "support/WaitUntil.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

const QString kRefusal = QString::fromUtf8("PBX录音服务端程序已经运行!");

class SingleInstanceE2E : public testing::Test {
  protected:
    void SetUp() override {
        binary_ = CopyOfPbxrec(binDir_.path());
        ASSERT_FALSE(binary_.isEmpty());
        WriteDebugSettings(home_.path());
        StartHeadless(
            first_, binary_,
            QStringList{"--home", home_.path(), "--quit-after-ms", "120000"} + AnyServicePorts());
        ASSERT_TRUE(first_.waitForStarted(60000));
        ASSERT_TRUE(PollUntil([&] { return HasLogFile(home_.path()); }, 60s))
            << first_.readAll().constData();
    }
    void TearDown() override {
        first_.kill();
        first_.waitForFinished(60000);
    }

    QTemporaryDir binDir_;
    QString binary_;
    QTemporaryDir home_;
    QProcess first_;
};

TEST_F(SingleInstanceE2E, SecondCopyFromTheSamePathShowsTheMessageAndEnds) {
    QTemporaryDir otherHome;
    QProcess second;
    StartHeadless(
        second, binary_,
        QStringList{"--home", otherHome.path(), "--quit-after-ms", "120000"} + AnyServicePorts());
    ASSERT_TRUE(second.waitForFinished(60000)) << "the second copy did not end by itself";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(second.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(second.readAll()).contains(kRefusal));
    // It opened nothing: no settings, no log.
    EXPECT_TRUE(QDir(otherHome.path()).isEmpty());
    // The first copy is not disturbed.
    EXPECT_EQ(first_.state(), QProcess::Running);
}

TEST_F(SingleInstanceE2E, CopyFromAnotherFolderIsNotRefused) {
    QTemporaryDir elsewhere;
    const QString copy = CopyOfPbxrec(elsewhere.path());
    ASSERT_FALSE(copy.isEmpty());
    WriteDebugSettings(elsewhere.path());
    QProcess other;
    StartHeadless(
        other, copy,
        QStringList{"--home", elsewhere.path(), "--quit-after-ms", "100"} + AnyServicePorts());
    ASSERT_TRUE(other.waitForFinished(60000));
    const QString output = QString::fromUtf8(other.readAll());
    EXPECT_EQ(other.exitCode(), 0) << output.toStdString();
    EXPECT_FALSE(output.contains(kRefusal));
    EXPECT_TRUE(HasLogFile(elsewhere.path()));  // it went on to start up
    EXPECT_EQ(first_.state(), QProcess::Running);
}

// Two executables, one program folder: the second is refused and says why; the first keeps
// running.
TEST_F(SingleInstanceE2E, AnotherExecutableOnTheSameFolderIsRefused) {
    QTemporaryDir elsewhere;
    const QString copy = CopyOfPbxrec(elsewhere.path());
    ASSERT_FALSE(copy.isEmpty());
    QProcess second;
    StartHeadless(
        second, copy,
        QStringList{"--home", home_.path(), "--quit-after-ms", "120000"} + AnyServicePorts());
    ASSERT_TRUE(second.waitForFinished(60000)) << "the second copy did not end by itself";
    const QString output = QString::fromUtf8(second.readAll());
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(second.exitCode(), 0);
    EXPECT_TRUE(output.contains(QString::fromUtf8("已被另一个PBX录音服务端程序使用")))
        << output.toStdString();
    EXPECT_EQ(first_.state(), QProcess::Running);
}

}  // namespace
