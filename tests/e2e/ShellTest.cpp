// The whole program starts headless, creates its windows and modules, and at its end closes the
// main window, saves the settings and stops its threads.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "e2e/PbxrecProcess.h"
#include "platform/IniFile.h"

using namespace platform;

TEST(ShellE2E, StartsAndAtItsEndSavesTheSettingsItStartedWith) {
    QTemporaryDir binDir;
    const QString binary = CopyOfPbxrec(binDir.path());
    ASSERT_FALSE(binary.isEmpty());
    QTemporaryDir home;
    WriteDebugSettings(home.path());
    const QString port = QString::number(FreePort(SOCK_STREAM));

    QProcess p;
    StartHeadless(p, binary,
                  QStringList{"--home", home.path(), "--quit-after-ms", "300", "--pbx-port", port} +
                      AnyServicePorts());
    ASSERT_TRUE(p.waitForFinished(60000)) << "pbxrec did not end";
    const QString output = QString::fromUtf8(p.readAll());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << output.toStdString();

    IniFile after;
    ASSERT_TRUE(after.Load(home.filePath(QStringLiteral("ini/sys.ini"))));
    // The recording link's port edit showed the port it was started on and saved it back.
    EXPECT_EQ(after.ReadString(QStringLiteral("host"), QStringLiteral("Port"), {}), port);
    // The database in effect (a new one in the default place) is what the next start opens.
    EXPECT_EQ(after.ReadString(QStringLiteral("DB"), QStringLiteral("DBFile"), {}),
              home.filePath(QStringLiteral("Database/Notes_DB.db")));
    EXPECT_TRUE(QFile::exists(home.filePath(QStringLiteral("Database/Notes_DB.db"))));
    EXPECT_TRUE(HasLogFile(home.path()));
}
