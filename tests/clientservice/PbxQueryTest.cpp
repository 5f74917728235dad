// The command-line client against the query service: login, search rows, refused password.
#include <gtest/gtest.h>

#include <QProcess>

#include "ServiceFixture.h"

#ifdef PBXQUERY_BIN
namespace {

class PbxQueryTest : public ServiceFixture {
  protected:
    struct TRun {
        int exitCode = -1;
        QString out, err;
    };
    // Runs the tool while this thread keeps serving (the tool blocks on its socket).
    TRun Run(const QStringList& args, const QString& password) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PBXQUERY_PASSWORD"), password);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(PBXQUERY_BIN),
                QStringList{args.first(), "--port", QString::number(server_->Port()), "--user",
                            "admin"} +
                    args.mid(1));
        EXPECT_TRUE(WaitFor([&] { return p.state() == QProcess::NotRunning; }, 60000));
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }
};

TEST_F(PbxQueryTest, LogsInAndSearches) {
    Seed("8001", "13900000001", "2026-01-01 10:00:00", "2026-01-01 10:05:00");
    Seed("8002", "13900000002", "2026-01-02 09:00:00", "2026-01-02 09:01:00");
    StartServer();

    const TRun login = Run({"login"}, "qelup");
    EXPECT_EQ(login.exitCode, 0) << login.err.toStdString();
    EXPECT_EQ(login.out, QStringLiteral("Ver:3.1.0单机版 \r\n httpPort:18097\n"));

    const TRun search = Run({"search", "--caller", "8002"}, "qelup");
    EXPECT_EQ(search.exitCode, 0) << search.err.toStdString();
    const QStringList lines = search.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << search.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith("ID\tCaller\tCalled\t"));
    EXPECT_TRUE(lines[1].startsWith("2\t8002\t13900000002\t2026-01-02 09:00:00\t"));

    const TRun text = Run({"text", "--limit", "1"}, "qelup");
    EXPECT_EQ(text.exitCode, 0) << text.err.toStdString();
    EXPECT_TRUE(text.out.startsWith("Start\r\n")) << text.out.toStdString();
    EXPECT_TRUE(text.out.endsWith("End\r\n"));

    const TRun refused = Run({"search"}, "wrong");
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_TRUE(refused.out.isEmpty());
}

}  // namespace
#endif
