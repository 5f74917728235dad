// The README's "See it record" lines, run as a newcomer would run them: pbxrec with its own folder
// and ports, fakepbx making two calls with audio, curl fetching one file over HTTP. Only the
// binaries, the folder and the ports are replaced (by this build's and free ones).
#include <gtest/gtest.h>

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <utility>
#include <vector>

#include "e2e/PbxrecProcess.h"

namespace {

constexpr int kDeadlineMs = 120000;

// The indented code blocks of the README section `title`, each as its lines without the indent.
std::vector<QStringList> ReadmeBlocks(const QString& title) {
    QFile f(QStringLiteral(PBXREC_SOURCE_DIR "/README.md"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    std::vector<QStringList> blocks;
    bool inSection = false, inBlock = false;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("## "))) inSection = line == QLatin1String("## ") + title;
        if (!inSection) continue;
        if (line.startsWith(QLatin1String("    "))) {
            if (!inBlock) blocks.emplace_back();
            blocks.back() << line.mid(4);
            inBlock = true;
        } else if (!line.trimmed().isEmpty()) {
            inBlock = false;
        }
    }
    return blocks;
}

struct CallRow {
    QString caller, called, shortDir, voiceFileName;
    int duration = 0;
};

std::vector<CallRow> Rows(const QString& dbFile) {
    std::vector<CallRow> rows;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("see"));
        db.setDatabaseName(dbFile);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery q(db);
            q.exec(
                QStringLiteral("select Caller, Called, shortDir, voiceFileName, DurationTime "
                               "from Record_Table order by Caller"));
            while (q.next())
                rows.push_back({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                                q.value(3).toString(), q.value(4).toInt()});
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("see"));
    return rows;
}

quint32 Le32(const QByteArray& b, int at) {
    quint32 v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<quint8>(b[at + i]);
    return v;
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(SeeItRecordE2E, TheReadmeLinesRecordTwoCallsThatCurlDownloads) {
    const std::vector<QStringList> blocks = ReadmeBlocks(QStringLiteral("See it record"));
    ASSERT_EQ(blocks.size(), 3u) << "server line, fakepbx lines, curl lines";

    QTemporaryDir work;
    QTemporaryDir binDir;
    const QString pbxrec = CopyOfPbxrec(binDir.path());
    ASSERT_FALSE(pbxrec.isEmpty());
    // The lines name a folder of their own and all four ports: nothing else is prepared.
    const QString home = work.filePath(QStringLiteral("demo"));
    const std::vector<std::pair<QString, QString>> replace = {
        {QStringLiteral("scripts/run.sh"), pbxrec},
        {QStringLiteral("build/release/tools/fakepbx/fakepbx"), QStringLiteral(FAKEPBX_BINARY)},
        {QStringLiteral("/tmp/pbxrec-demo"), home},
        {QStringLiteral("15003"), QString::number(FreePort(SOCK_STREAM))},
        {QStringLiteral("15010"), QString::number(FreePort(SOCK_DGRAM))},
        {QStringLiteral("18097"), QString::number(FreePort(SOCK_STREAM))},
        {QStringLiteral("19001"), QString::number(FreePort(SOCK_STREAM))},
    };
    auto script = [&](const QStringList& lines) {
        // Through markers, so that no replacement is replaced again.
        QString s = lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
        for (size_t i = 0; i < replace.size(); ++i)
            s.replace(replace[i].first, QStringLiteral("\x01%1\x01").arg(i));
        for (size_t i = 0; i < replace.size(); ++i)
            s.replace(QStringLiteral("\x01%1\x01").arg(i), replace[i].second);
        return s;
    };

    QProcess server;
    server.setWorkingDirectory(work.path());
    StartHeadless(server, QStringLiteral("bash"),
                  {QStringLiteral("-c"), QStringLiteral("exec ") + script(blocks[0])});
    ASSERT_TRUE(server.waitForStarted(kDeadlineMs));

    QProcess client;
    client.setWorkingDirectory(work.path());
    StartHeadless(client, QStringLiteral("bash"),
                  {QStringLiteral("-ec"), script(blocks[1]) + script(blocks[2])});
    const bool clientEnded = client.waitForFinished(kDeadlineMs);
    const QString clientOutput = QString::fromUtf8(client.readAll());
    server.terminate();
    ASSERT_TRUE(server.waitForFinished(kDeadlineMs));
    const QString serverOutput = QString::fromUtf8(server.readAll());
    ASSERT_TRUE(clientEnded) << clientOutput.toStdString() << serverOutput.toStdString();
    ASSERT_EQ(client.exitCode(), 0) << clientOutput.toStdString() << serverOutput.toStdString();

    // pbxrec said where it keeps its data and where it listens.
    EXPECT_TRUE(serverOutput.contains(QStringLiteral("pbxrec: 程序目录 ") + home))
        << serverOutput.toStdString();
    EXPECT_TRUE(serverOutput.contains(QStringLiteral(", 交换机 127.0.0.1:") + replace[3].second))
        << serverOutput.toStdString();
    EXPECT_TRUE(serverOutput.contains(QStringLiteral(", 查询服务 ") + replace[6].second))
        << serverOutput.toStdString();

    // Two rows, the callers and called numbers as the lines gave them, each with its voice file.
    const std::vector<CallRow> rows = Rows(home + QStringLiteral("/Database/Notes_DB.db"));
    ASSERT_EQ(rows.size(), 2u) << clientOutput.toStdString() << serverOutput.toStdString();
    const std::pair<const char*, const char*> numbers[] = {{"8001", "6120"}, {"8002", "6121"}};
    const int seconds[] = {6, 4};
    std::vector<QByteArray> files;
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].caller, QLatin1String(numbers[i].first));
        EXPECT_EQ(rows[i].called, QLatin1String(numbers[i].second));
        EXPECT_GE(rows[i].duration, 1);
        EXPECT_LE(rows[i].duration, seconds[i]);
        files.push_back(ReadAll(home + QStringLiteral("/Database/voiceFile/") + rows[i].shortDir +
                                QLatin1Char('/') + rows[i].voiceFileName));
        EXPECT_EQ(files.back().left(4), "RIFF");
        EXPECT_GT(files.back().size(), 44 + 8000);
    }
    // curl saved one of them. fakepbx ends as soon as it has sent the last stop, so curl may
    // fetch that call's file before pbxrec has appended its last audio: the server then sends the
    // file as it stands, a whole WAV whose header counts its bytes, holding the start of the
    // call's audio (all of it once the file is finished).
    const QByteArray downloaded = ReadAll(work.filePath(QStringLiteral("call.wav")));
    ASSERT_GT(downloaded.size(), 44 + 8000);
    EXPECT_EQ(downloaded.left(4), "RIFF");
    EXPECT_EQ(Le32(downloaded, 4), static_cast<quint32>(downloaded.size() - 8));
    EXPECT_EQ(Le32(downloaded, 40), static_cast<quint32>(downloaded.size() - 44));
    const auto holdsStartOf = [&](const QByteArray& file) {
        return file.mid(8, 32) == downloaded.mid(8, 32) &&
               file.mid(44).startsWith(downloaded.mid(44));
    };
    EXPECT_TRUE(holdsStartOf(files[0]) || holdsStartOf(files[1])) << downloaded.size();
}

}  // namespace
