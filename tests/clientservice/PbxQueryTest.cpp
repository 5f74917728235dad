// The command-line client against the query service: login, search rows, refused password.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include "ServiceFixture.h"
#include "support/WaitUntil.h"

using namespace testsupport;
using namespace std::chrono_literals;

#ifdef PBXQUERY_BIN
namespace {

// Each test seeds call records, starts the fixture's server and then runs the built tool as a
// child process against that server's port, reading back what it printed.
class PbxQueryTest : public ServiceFixture {
  protected:
    // One finished run of the tool: its exit code and both output streams, decoded as UTF-8.
    struct TRun {
        int exitCode = -1;
        QString out, err;
    };
    // Runs the tool while this thread keeps serving (the tool blocks on its socket).
    TRun Run(const QStringList& args, const QString& password) {
        QProcess p;
        // A copy of this process's environment with PBXQUERY_PASSWORD set on top; an empty
        // password is passed through as it is, which the "no password" case below relies on.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PBXQUERY_PASSWORD"), password);
        p.setProcessEnvironment(env);
        // The command word stays first, port and user follow it, and the test's other arguments
        // come last: {"search", "--limit", "1"} becomes search --port N --user admin --limit 1.
        p.start(QStringLiteral(PBXQUERY_BIN),
                QStringList{args.first(), "--port", QString::number(server_->Port()), "--user",
                            "admin"} +
                    args.mid(1));
        // A run still going after 60 s fails this expectation, but its outputs are still read and
        // returned so the assertions after it report what it printed.
        EXPECT_TRUE(WaitUntil([&] { return p.state() == QProcess::NotRunning; }, 60s));
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }
};

TEST_F(PbxQueryTest, LogsInAndSearches) {
    // Seeded rows take IDs in the order they are seeded, so the 8002 call is ID 2, as the search
    // line below expects.
    Seed("8001", "13900000001", "2026-01-01 10:00:00", "2026-01-01 10:05:00");
    Seed("8002", "13900000002", "2026-01-02 09:00:00", "2026-01-02 09:01:00");
    StartServer();

    const TRun login = Run({"login"}, "qelup");
    EXPECT_EQ(login.exitCode, 0) << login.err.toStdString();
    EXPECT_EQ(login.out, QStringLiteral("Ver:3.1.0单机版 \r\n httpPort:18097\n"));

    const TRun search = Run({"search", "--caller", "8002"}, "qelup");
    EXPECT_EQ(search.exitCode, 0) << search.err.toStdString();
    // Search output is CSV with CRLF line ends: a header and then one line per row; SkipEmptyParts
    // drops the empty piece after the final CRLF, leaving exactly two lines here.
    const QStringList lines = search.out.split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << search.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith("ID,Caller,Called,"));
    EXPECT_TRUE(lines[1].startsWith("2,8002,13900000002,2026-01-02 09:00:00,"));

    // The text form puts the same rows between a Start line and an End line.
    const TRun text = Run({"text", "--limit", "1"}, "qelup");
    EXPECT_EQ(text.exitCode, 0) << text.err.toStdString();
    EXPECT_TRUE(text.out.startsWith("Start\r\n")) << text.out.toStdString();
    EXPECT_TRUE(text.out.endsWith("End\r\n"));

    // A refused password gives exit code 3, apart from the 1 that command-line mistakes give, and
    // nothing on standard output.
    const TRun refused = Run({"search"}, "wrong");
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_TRUE(refused.out.isEmpty());
}

// A value holding a comma, a quote and a line break stays one field of one CSV record, and comes
// back whole in the JSON form.
TEST_F(PbxQueryTest, OutputAClientCanParse) {
    const QString awkward = QStringLiteral("a,b \"c\"\r\nd.wav");
    Seed("8001", "8002", "2026-01-01 10:00:00", "2026-01-01 10:05:00", awkward);
    StartServer();
    const TRun csv = Run({"search"}, "qelup");
    ASSERT_EQ(csv.exitCode, 0) << csv.err.toStdString();
    // The field is wrapped in quotes and each inner quote is doubled; the CRLF stays inside the
    // quotes, so the record is still one record.
    EXPECT_TRUE(csv.out.contains(QStringLiteral(",\"a,b \"\"c\"\"\r\nd.wav\",")))
        << csv.out.toStdString();
    EXPECT_TRUE(csv.out.endsWith("\r\n"));

    const TRun json = Run({"search", "--json"}, "qelup");
    ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(json.out.toUtf8()).object();
    const QJsonArray columns = o.value("columns").toArray();
    const QJsonArray row = o.value("rows").toArray().at(0).toArray();
    ASSERT_EQ(columns.size(), row.size());
    // The column is found by its name, so the check holds whatever position voiceFileName has.
    EXPECT_EQ(row.at(columns.toVariantList().indexOf("voiceFileName")).toString(), awkward);
}

// Values a spreadsheet would run as formulas, and control characters, are written the same way by
// `search` and `text`; numbers stay numbers.
TEST_F(PbxQueryTest, SearchAndTextWriteValuesByTheSameRules) {
    const QString formula = QStringLiteral("=cmd|' /C calc'!A0");
    const QString controls = QStringLiteral("80") + QChar(0) + QStringLiteral("01\a");
    Seed(formula, controls, "2026-01-01 10:00:00", "2026-01-01 10:05:00", "-x.wav");
    StartServer();
    // Expected cells: ID 1, the caller with a leading apostrophe so it is not read as a formula,
    // and the called number with its NUL and BEL each replaced by U+FFFD.
    const QString cells = QStringLiteral("1,'=cmd|' /C calc'!A0,80\uFFFD01\uFFFD,");
    const TRun search = Run({"search"}, "qelup");
    ASSERT_EQ(search.exitCode, 0) << search.err.toStdString();
    const TRun text = Run({"text"}, "qelup");
    ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
    for (const TRun* r : {&search, &text}) {
        EXPECT_TRUE(r->out.contains(cells)) << r->out.toStdString();
        // The leading '-' of the file name also gets the apostrophe, while the number after it is
        // written bare.
        EXPECT_TRUE(r->out.contains(",'-x.wav,60,")) << r->out.toStdString();
        EXPECT_FALSE(r->out.contains(QChar(0)));
        EXPECT_FALSE(r->out.contains(QChar(7)));
    }
    EXPECT_TRUE(text.out.startsWith("Start\r\nID,Caller,Called,")) << text.out.toStdString();
    // In the text form every line, the header included, ends with a comma before its CRLF.
    EXPECT_TRUE(text.out.endsWith(",\r\nEnd\r\n"));
}

// Mistakes on the command line are named; nothing is sent.
TEST_F(PbxQueryTest, ClearErrors) {
    StartServer();
    struct Case {
        QStringList args;
        QString password;
        const char* says;
    };
    const Case cases[] = {
        {{"find"}, "qelup", "unknown command \"find\""},
        {{"search", "--limit", "lots"}, "qelup", "bad limit \"lots\""},
        {{"search", "--timeout", "-1"}, "qelup", "bad timeout"},
        {{"search"}, "", "no password"},
    };
    // Each mistake gives exit code 1 and names itself on standard error.
    for (const Case& c : cases) {
        const TRun r = Run(c.args, c.password);
        EXPECT_EQ(r.exitCode, 1) << c.says;
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
    // Run always adds --user, so the missing-user case starts the tool directly, giving only the
    // command and the port.
    QProcess p;
    p.start(QStringLiteral(PBXQUERY_BIN), {"search", "--port", QString::number(server_->Port())});
    ASSERT_TRUE(WaitUntil([&] { return p.state() == QProcess::NotRunning; }, 60s));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(p.readAllStandardError().contains("no user"));
    // A RecordUsers count still at zero after all these runs is this test's check that nothing
    // reached the server.
    EXPECT_EQ(server_->RecordUsers().UsedCount(), 0);
}

}  // namespace
#endif
