// The program-folder lock: one holder at a time, and a refused copy learns who holds it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/AppPaths.h"
#include "platform/FolderLock.h"
#include "platform/ProcessList.h"

using namespace platform;

namespace {

TEST(FolderLock, SecondHolderIsRefusedAndLearnsTheHoldersProcess) {
    QTemporaryDir dir;
    const QString file = dir.filePath("ini/pbxrec.lock");  // the folder is made
    bool held = true;
    QString error;
    qint64 holder = -1;
    auto first = TFolderLock::Acquire(file, &held, &error, &holder);
    ASSERT_TRUE(first) << error.toStdString();
    EXPECT_FALSE(held);
    EXPECT_EQ(holder, 0);

    // flock(2) belongs to the open file, so a second open in this process conflicts as another
    // process would.
    auto second = TFolderLock::Acquire(file, &held, &error, &holder);
    EXPECT_FALSE(second);
    EXPECT_TRUE(held);
    EXPECT_EQ(holder, qint64(::getpid()));

    first.reset();  // released: the next one gets it and names itself
    auto third = TFolderLock::Acquire(file, &held, &error, &holder);
    ASSERT_TRUE(third);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().trimmed().toLongLong(), qint64(::getpid()));
}

TEST(FolderLock, StaleProcessIdOfAnEndedHolderIsReplaced) {
    QTemporaryDir dir;
    const QString file = dir.filePath("pbxrec.lock");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("99999999999\n");  // longer than what we write: must not survive as a tail
    }
    bool held = false;
    QString error;
    auto lock = TFolderLock::Acquire(file, &held, &error);
    ASSERT_TRUE(lock);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray::number(qint64(::getpid())) + '\n');
}

TEST(FolderLock, UnopenableFileIsAnErrorNotAHolder) {
    QTemporaryDir dir;
    const QString blocker = dir.filePath("file");
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    bool held = true;
    QString error;
    EXPECT_FALSE(TFolderLock::Acquire(blocker + "/sub/pbxrec.lock", &held, &error));
    EXPECT_FALSE(held);
    EXPECT_FALSE(error.isEmpty());
}

TEST(ProcessExe, NamesThisProcessesExecutableAndNothingForAMissingOne) {
    EXPECT_EQ(ProcessExe(uint32_t(::getpid())), ExecutablePath());
    QTemporaryDir fakeProc;
    EXPECT_TRUE(ProcessExe(100, fakeProc.path()).isEmpty());
}

}  // namespace
