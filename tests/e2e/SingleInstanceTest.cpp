// One recorder per program folder: any copy started on a folder that a running copy uses is
// refused, naming the folder and the process that holds it; copies on other folders run beside it
// (several exchanges on one machine need several recorders), from the same executable or not.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "e2e/PbxrecProcess.h"
#include "support/WaitUntil.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

const QString kInUse = QString::fromUtf8("已被另一个PBX录音服务端程序");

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

TEST_F(SingleInstanceE2E, TheSameExecutableOnAnotherFolderRunsBesideIt) {
    QTemporaryDir otherHome;
    WriteDebugSettings(otherHome.path());
    QProcess second;
    StartHeadless(
        second, binary_,
        QStringList{"--home", otherHome.path(), "--quit-after-ms", "100"} + AnyServicePorts());
    ASSERT_TRUE(second.waitForFinished(60000));
    const QString output = QString::fromUtf8(second.readAll());
    EXPECT_EQ(second.exitCode(), 0) << output.toStdString();
    EXPECT_FALSE(output.contains(kInUse));
    EXPECT_TRUE(HasLogFile(otherHome.path()));  // it went on to start up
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
    EXPECT_FALSE(output.contains(kInUse));
    EXPECT_TRUE(HasLogFile(elsewhere.path()));  // it went on to start up
    EXPECT_EQ(first_.state(), QProcess::Running);
}

// One program folder, whatever executable: the second copy is refused, names the folder and the
// process holding it, and ends; the first keeps running.
TEST_F(SingleInstanceE2E, AnyCopyOnTheSameFolderIsRefusedNamingTheFolderAndTheHolder) {
    QTemporaryDir elsewhere;
    const QString copy = CopyOfPbxrec(elsewhere.path());
    ASSERT_FALSE(copy.isEmpty());
    for (const QString& program : {binary_, copy}) {
        QProcess second;
        StartHeadless(
            second, program,
            QStringList{"--home", home_.path(), "--quit-after-ms", "120000"} + AnyServicePorts());
        ASSERT_TRUE(second.waitForFinished(60000)) << "the second copy did not end by itself";
        const QString output = QString::fromUtf8(second.readAll());
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 1);
        EXPECT_TRUE(output.contains(kInUse)) << output.toStdString();
        EXPECT_TRUE(output.contains(QDir(home_.path()).absolutePath())) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("进程 %1").arg(first_.processId())))
            << output.toStdString();
        EXPECT_EQ(first_.state(), QProcess::Running);
    }
}

}  // namespace
