// What the operator is told at start-up when the world is not as configured: a configured
// database that is gone, and a query-service port that another program holds. Chinese texts that
// name the file or the port and its use; never an internal name.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>

#include "CoreStart.h"
#include "core/SysDM.h"
#include "support/FreePort.h"

using namespace platform;

namespace {

QString AllTexts(const ScriptedPrompter& prompter) {
    QStringList texts;
    for (const QString& t : prompter.Texts()) texts << t;
    return texts.join(QLatin1Char('\n'));
}

void WriteSettings(const QString& home, const QByteArray& lines) {
    QDir().mkpath(home + QStringLiteral("/ini"));
    QFile f(home + QStringLiteral("/ini/sys.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(lines);
}

TEST(OperatorMessagesTest, MissingConfiguredDatabaseIsReportedBeforeTheDefaultIsUsed) {
    QTemporaryDir home;
    const uint16_t port = testsupport::FreePort(SOCK_STREAM);
    ASSERT_NE(port, 0);
    const QString gone = home.filePath(QStringLiteral("gone/Notes_DB.db"));
    WriteSettings(home.path(), "[system]\r\nRemotePort=" + QByteArray::number(port) +
                                   "\r\n[DB]\r\nDBFile=" + gone.toUtf8() + "\r\n");
    CoreStart start(home.path());
    ASSERT_NE(start.ctx.Modules.Core.Sys_DM, nullptr);
    const QString fallback = home.filePath(QStringLiteral("Database/Notes_DB.db"));
    EXPECT_EQ(start.ctx.Modules.Core.Sys_DM->MainDbFile(), fallback);
    ASSERT_EQ(start.prompter.Boxes().size(), 1u) << AllTexts(start.prompter).toStdString();
    EXPECT_EQ(start.prompter.Boxes()[0].icon, BoxIcon::Warning);
    EXPECT_EQ(start.prompter.Boxes()[0].text,
              QStringLiteral("数据库文件不存在: %1\n将使用默认数据库: %2").arg(gone, fallback));
}

TEST(OperatorMessagesTest, QueryServicePortHeldNamesThePortAndTheProgramGoesOn) {
    QTemporaryDir home;
    QTcpServer other;  // another program on the query service's port
    ASSERT_TRUE(other.listen(QHostAddress::Any, 0));
    WriteSettings(home.path(),
                  "[system]\r\nRemotePort=" + QByteArray::number(other.serverPort()) + "\r\n");
    CoreStart start(home.path());
    EXPECT_TRUE(start.errors.isEmpty()) << start.errors.join('\n').toStdString();
    EXPECT_TRUE(start.seq.Created().contains(QStringLiteral("TForm_Log")));
    ASSERT_EQ(start.prompter.Boxes().size(), 1u) << AllTexts(start.prompter).toStdString();
    EXPECT_EQ(
        start.prompter.Boxes()[0].text,
        QStringLiteral("客户端查询服务无法启动: TCP 端口 %1 已被占用或无法打开，查询服务未启动。")
            .arg(other.serverPort()));
}

}  // namespace
