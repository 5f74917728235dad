// The whole program against the simulated exchange: pbxrec logs in, records calls on several
// channels from the exchange's voice stream, stores their rows, serves the files over HTTP, and
// never loses a call when the link drops or the operator stops the service.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <csignal>
#include <map>

#include "e2e/PbxrecProcess.h"
#include "fakepbx/FakePbx.h"
#include "fakepbx/VoiceSender.h"
#include "support/ExchangeCalls.h"
#include "support/WaitUntil.h"

namespace {

using fakepbx::FakeCall;
using testsupport::ChannelCall;
using testsupport::RunEventsFor;
using testsupport::WaitUntil;
using namespace std::chrono_literals;

constexpr int kDeadlineMs = 60000;
constexpr std::chrono::milliseconds kDeadline{kDeadlineMs};
// The link's heartbeat supervision stays out of these runs: the exchange here never falls
// silent, and a busy machine that held up its answer to a keep-alive for one period would have
// the link dropped, and what the test sends meanwhile (the calls' stops) lost.
constexpr const char* kPulseMs = "600000";

// One HTTP/1.0 GET over a raw socket: the status code and the body (status 0 on a socket error).
std::pair<int, QByteArray> HttpGet(quint16 port, const QByteArray& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return {0, {}};
    }
    const QByteArray request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL);
    QByteArray response;
    char buf[65536];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) response.append(buf, n);
    ::close(fd);
    const qsizetype end = response.indexOf("\r\n\r\n");
    if (end < 0) return {0, {}};
    const QList<QByteArray> statusLine = response.left(response.indexOf("\r\n")).split(' ');
    return {statusLine.size() > 1 ? statusLine[1].toInt() : 0, response.mid(end + 4)};
}

quint32 Le32(const QByteArray& b, int at) {
    quint32 v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<quint8>(b[at + i]);
    return v;
}

QByteArray StreamBytes(int ch, uint64_t from, size_t n) {
    const std::vector<uint8_t> v = fakepbx::VoiceBytes(ch, from, n);
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

struct CallRow {
    QString caller, called, voiceFileName, shortDir;
    int duration = -1;
};

class RecordingE2E : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pbx_.Listen());
        // Keep-alives are answered, so the supervision never restarts a link that is up.
        pbx_.SetAnswerKeepAlive(true);
        udpPort_ = FreePort(SOCK_DGRAM);
        httpPort_ = FreePort(SOCK_STREAM);
        binary_ = CopyOfPbxrec(binDir_.path());
        ASSERT_FALSE(binary_.isEmpty());
        home_ = homeDir_.path();
        WriteDebugSettings(home_, "[host]\r\nIP=127.0.0.1\r\n");
        ASSERT_TRUE(voice_.Open("127.0.0.1"));
        voice_.AddTarget(udpPort_);

        StartProgram();
    }

    // Starts the program (again) on the same folder and ports and waits for its login.
    void StartProgram() {
        const size_t logins = pbx_.Logins().size();
        output_.clear();
        StartHeadless(proc_, binary_,
                      {"--home", home_, "--pbx-port", QString::number(pbx_.Port()), "--udp-port",
                       QString::number(udpPort_), "--http-port", QString::number(httpPort_),
                       "--auto-login-ms", "200", "--pulse-ms", kPulseMs, "--link-up-delay-ms", "10",
                       "--connect-timeout-ms", "5000", "--quit-after-ms", "280000"});
        ASSERT_TRUE(proc_.waitForStarted(kDeadlineMs));
        ASSERT_TRUE(WaitUntil([&] { return pbx_.Logins().size() > logins; }, kDeadline))
            << Output();
        // The login was answered "1000"; what follows on the link comes after that answer.
        ASSERT_TRUE(WaitUntil([&] { return pbx_.SendQueueEmpty(); }, kDeadline));
    }

    void TearDown() override {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.kill();
            proc_.waitForFinished(kDeadlineMs);
        }
    }

    std::string Output() { return QString::fromUtf8(output_ += proc_.readAll()).toStdString(); }

    // Every line of the diagnostics logs written so far.
    QString LogText() const {
        QString text;
        QDirIterator it(home_, {"Log*.ini"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly)) text += QString::fromUtf8(f.readAll());
        }
        return text;
    }
    int LogCount(const QString& fragment) const { return LogText().count(fragment); }

    // What error.log holds so far.
    QString ErrorLogText() const {
        QFile f(home_ + "/error.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Waits until error.log holds `fragment` (its lines are written by a thread of their own).
    bool WaitForErrorLog(const QString& fragment) {
        return WaitUntil([&] { return ErrorLogText().contains(fragment); }, kDeadline);
    }

    // Waits until the program has begun the `n`-th recording on channel `ch`.
    bool WaitForStart(int ch, int n = 1) {
        const QString line = QStringLiteral("vCH:%1 voiceName:").arg(ch);
        return WaitUntil([&] { return LogCount(line) >= n; }, kDeadline);
    }

    // The voice file of the latest recording begun on channel `ch`, from the program's log.
    QString StartedFile(int ch) const {
        const QRegularExpression re(
            QStringLiteral("vCH:%1 voiceName:\\S+ FFullVoiceFileName:(\\S+)").arg(ch));
        QString file;
        for (auto it = re.globalMatch(LogText()); it.hasNext();) file = it.next().captured(1);
        return file;
    }

    // Sends `bytes` of audio on each channel, interleaved, in datagrams of at most 160 bytes.
    // Nothing needs to be waited for afterwards: a datagram is in the program's socket once sent,
    // and the program cuts a call at its start's or stop's arrival with every datagram that
    // arrived before it in the call's ring.
    void SendAudio(const std::map<int, size_t>& calls) {
        std::map<int, size_t> sent;
        for (bool more = true; more;) {
            more = false;
            for (const auto& [ch, bytes] : calls) {
                const size_t n = std::min<size_t>(160, bytes - sent[ch]);
                if (n == 0) continue;
                ASSERT_TRUE(voice_.SendNext(ch, n));
                sent[ch] += n;
                more = true;
            }
            RunEventsFor(1ms);
        }
    }

    std::vector<CallRow> Rows(const char* table = "Record_Table") {
        std::vector<CallRow> rows;
        const QString name = QStringLiteral("e2e%1").arg(++dbOpens_);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
            db.setDatabaseName(home_ + "/Database/Notes_DB.db");
            db.setConnectOptions("QSQLITE_OPEN_READONLY");
            if (db.open()) {
                QSqlQuery q(db);
                q.exec(QStringLiteral("select Caller, Called, %1, voiceFileName, shortDir "
                                      "from %2 order by ID")
                           .arg(QLatin1String(QByteArray(table) == "Record_Table" ? "DurationTime"
                                                                                  : "0"),
                                QLatin1String(table)));
                while (q.next())
                    rows.push_back({q.value(0).toString(), q.value(1).toString(),
                                    q.value(3).toString(), q.value(4).toString(),
                                    q.value(2).toInt()});
            }
        }
        QSqlDatabase::removeDatabase(name);
        return rows;
    }
    bool WaitForRows(size_t n) {
        return WaitUntil([&] { return Rows().size() >= n; }, kDeadline);
    }

    QString VoiceFile(const CallRow& row) const {
        return home_ + "/Database/voiceFile/" + row.shortDir + "/" + row.voiceFileName;
    }

    // The file holds the 44-byte header and exactly `bytes` of channel `ch`'s stream from `from`.
    void ExpectWav(const CallRow& row, int ch, uint64_t from, size_t bytes) {
        QFile f(VoiceFile(row));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
        const QByteArray wav = f.readAll();
        ASSERT_EQ(wav.size(), static_cast<qsizetype>(44 + bytes));
        EXPECT_EQ(wav.left(4), "RIFF");
        EXPECT_EQ(Le32(wav, 4), 36 + bytes);
        EXPECT_EQ(Le32(wav, 40), bytes);
        EXPECT_TRUE(wav.mid(44) == StreamBytes(ch, from, bytes));
        EXPECT_EQ(row.duration, static_cast<int>(bytes / 8000));
    }

    // Stops the program as a service manager does and waits for its end.
    void Terminate() {
        ASSERT_EQ(::kill(static_cast<pid_t>(proc_.processId()), SIGTERM), 0);
        ASSERT_TRUE(proc_.waitForFinished(kDeadlineMs)) << Output();
        EXPECT_EQ(proc_.exitStatus(), QProcess::NormalExit) << Output();
        EXPECT_EQ(proc_.exitCode(), 0) << Output();
    }

    // A call that the exchange starts now, by its own clock.
    static FakeCall Call(int ch) { return ChannelCall(ch, 0, QDateTime::currentDateTime()); }

    static constexpr int kMarkerChannel = 300;

    fakepbx::FakePbx pbx_;
    fakepbx::VoiceSender voice_;
    quint16 udpPort_ = 0;
    quint16 httpPort_ = 0;
    QTemporaryDir binDir_;
    QTemporaryDir homeDir_;
    QString home_;
    QString binary_;
    QProcess proc_;
    QByteArray output_;
    int dbOpens_ = 0;
};

TEST_F(RecordingE2E, CallsOnSeveralChannelsAreRecordedStoredAndServed) {
    // channel -> audio of its call: shorter than a piece, several pieces and a tail, whole pieces
    // exactly, and longer than two seconds
    const std::map<int, size_t> calls = {{0, 1000}, {3, 9000}, {17, 3 * 4096}, {200, 20000}};

    // Audio that arrives before a call's start is not part of its file.
    voice_.SendNext(3, 1500);

    std::map<int, uint64_t> startOffset;
    for (const auto& [ch, bytes] : calls) pbx_.SendStart(Call(ch));
    for (const auto& [ch, bytes] : calls) {
        ASSERT_TRUE(WaitForStart(ch)) << ch << "\n" << Output();
        startOffset[ch] = voice_.Offset(ch);
    }
    SendAudio(calls);

    // A file still being recorded is served as it stands: a whole WAV whose header matches its
    // length, holding the start of the call's audio.
    {
        const QString file = StartedFile(200);
        const QString root = home_ + "/Database/voiceFile";
        ASSERT_TRUE(file.startsWith(root)) << file.toStdString();
        ASSERT_TRUE(WaitUntil([&] { return QFile(file).size() > 44; }, kDeadline));
        const auto [status, wav] = HttpGet(httpPort_, file.mid(root.size()).toUtf8());
        ASSERT_EQ(status, 200);
        ASSERT_GT(wav.size(), 44);
        EXPECT_EQ(Le32(wav, 4), static_cast<quint32>(wav.size() - 8));
        EXPECT_EQ(Le32(wav, 40), static_cast<quint32>(wav.size() - 44));
        EXPECT_TRUE(wav.mid(44) == StreamBytes(200, startOffset[200], wav.size() - 44));
    }
    for (const auto& [ch, bytes] : calls) pbx_.SendStop(Call(ch));
    ASSERT_TRUE(WaitForRows(calls.size())) << Output();

    const std::vector<CallRow> rows = Rows();
    ASSERT_EQ(rows.size(), calls.size());
    for (const CallRow& row : rows) {
        const int ch = row.called.toInt() - 8000;
        SCOPED_TRACE(ch);
        ASSERT_TRUE(calls.count(ch));
        EXPECT_EQ(row.caller, "6120");
        EXPECT_TRUE(QRegularExpression("^\\d{8}$").match(row.shortDir).hasMatch())
            << row.shortDir.toStdString();
        ExpectWav(row, ch, startOffset[ch], calls.at(ch));

        // The HTTP server publishes the voice-file tree byte for byte.
        QFile f(VoiceFile(row));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const auto [status, body] =
            HttpGet(httpPort_, "/" + row.shortDir.toUtf8() + "/" + row.voiceFileName.toUtf8());
        EXPECT_EQ(status, 200);
        EXPECT_TRUE(body == f.readAll());
    }
    EXPECT_EQ(HttpGet(httpPort_, "/../ini/sys.ini").first / 100, 4);

    Terminate();
    // The close saved the settings: the port field (as given on the command line) is in sys.ini.
    QFile ini(home_ + "/ini/sys.ini");
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ini.readAll().contains("Port=" + QByteArray::number(pbx_.Port())));
    // The log was flushed to its end: the orderly end's last lines are there.
    EXPECT_GT(LogCount(QStringLiteral("Signal 15: closing")), 0);
}

// The exchange drops the link in the middle of a call and comes back: the program logs in again
// at once, the call keeps recording through the outage, and the exchange's stop after the
// reconnect gives one row and a file with all the audio, before and after the drop. A call cut by
// the operator stopping the service gets its record and every byte too.
TEST_F(RecordingE2E, ADroppedLinkCutsNoCallAndTheServiceStopStillGivesItsRecord) {
    pbx_.SendStart(Call(7));
    ASSERT_TRUE(WaitForStart(7)) << Output();
    const uint64_t from7 = voice_.Offset(7);
    SendAudio({{7, 4000}});
    pbx_.DropLink();
    SendAudio({{7, 3000}});  // the exchange keeps streaming through the outage
    ASSERT_TRUE(WaitUntil([&] { return pbx_.Logins().size() >= 2; }, kDeadline)) << Output();
    ASSERT_TRUE(WaitUntil([&] { return pbx_.SendQueueEmpty(); }, kDeadline));
    SendAudio({{7, 3000}});
    EXPECT_TRUE(Rows().empty());  // nothing ended at the drop
    pbx_.SendStop(Call(7));
    ASSERT_TRUE(WaitForRows(1)) << Output();
    {
        const CallRow row = Rows()[0];
        EXPECT_EQ(row.called, "8007");
        ExpectWav(row, 7, from7, 10000);
    }
    // The drop was shown (headless: the balloon goes to the status bar and the log).
    ASSERT_TRUE(WaitUntil(
        [&] {
            return LogCount(
                       QStringLiteral("录音链路断开(closed by the exchange),1 个通道继续录音")) > 0;
        },
        kDeadline));

    // A call then runs until the service is stopped.
    pbx_.SendStart(Call(9));
    ASSERT_TRUE(WaitForStart(9)) << Output();
    const uint64_t from9 = voice_.Offset(9);
    SendAudio({{9, 17000}});
    Terminate();
    const std::vector<CallRow> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].called, "8009");
    ExpectWav(rows[1], 9, from9, 17000);
}

// A burst of starts in one write, every channel's audio beginning at once after it: every file
// holds exactly the audio sent after its start, however long the starts take to be processed.
TEST_F(RecordingE2E, ABurstOfStartsInOneWriteLosesNoHeadOfAnyCall) {
    constexpr int kCalls = 96;
    std::map<int, size_t> calls;
    QByteArray burst;
    // Audio before a start (the previous call's tail, stray datagrams) never goes into its file.
    for (int ch = 100; ch < 100 + kCalls; ++ch) voice_.SendNext(ch, 240);
    std::map<int, uint64_t> from;
    for (int ch = 100; ch < 100 + kCalls; ++ch) {
        burst += fakepbx::FakePbx::RecordControl(pbx::RecordSubType::Start, Call(ch));
        calls[ch] = 4000;
        from[ch] = voice_.Offset(ch);
    }
    pbx_.SendBytes(burst);
    // Once the write is in the connection, the audio follows at once.
    ASSERT_TRUE(WaitUntil([&] { return pbx_.SendQueueEmpty(); }, kDeadline));
    SendAudio(calls);
    for (int ch = 100; ch < 100 + kCalls; ++ch) ASSERT_TRUE(WaitForStart(ch)) << ch;
    QByteArray stops;
    for (int ch = 100; ch < 100 + kCalls; ++ch)
        stops += fakepbx::FakePbx::RecordControl(pbx::RecordSubType::Stop, Call(ch));
    pbx_.SendBytes(stops);
    ASSERT_TRUE(WaitForRows(kCalls)) << Output();
    for (const CallRow& row : Rows()) {
        const int ch = row.called.toInt() - 8000;
        SCOPED_TRACE(ch);
        ExpectWav(row, ch, from[ch], 4000);
    }
}

// kill -9 while calls record: the next start gives every call its row, with the audio on disk
// (a whole WAV whose header counts every byte), before recording starts again, and tells the
// operator; the exchange's stops for those calls after the restart make no second row. The writer
// puts every byte that arrived into the files within a cycle, the part under one piece too, so a
// kill once the audio has been quiet for a cycle loses none of it.
TEST_F(RecordingE2E, CallsInProgressAtAKillGetTheirRowsAtTheNextStart) {
    const std::map<int, size_t> calls = {{5, 20000}, {6, 9000}};
    for (const auto& [ch, bytes] : calls) pbx_.SendStart(Call(ch));
    std::map<int, uint64_t> startOffset;
    for (const auto& [ch, bytes] : calls) {
        ASSERT_TRUE(WaitForStart(ch)) << ch << "\n" << Output();
        startOffset[ch] = voice_.Offset(ch);
    }
    SendAudio(calls);
    // The calls are in the journal, and the writer has put all their audio into the files.
    ASSERT_TRUE(WaitUntil([&] { return Rows("Call_Journal").size() == 2; }, kDeadline));
    for (const auto& [ch, bytes] : calls) {
        const QString file = StartedFile(ch);
        ASSERT_TRUE(WaitUntil([&] { return QFile(file).size() == 44 + static_cast<qint64>(bytes); },
                              kDeadline))
            << ch << ": " << QFile(file).size();
    }
    proc_.kill();  // SIGKILL: no orderly end
    ASSERT_TRUE(proc_.waitForFinished(kDeadlineMs));
    EXPECT_TRUE(Rows().empty());

    StartProgram();
    ASSERT_TRUE(WaitForRows(2)) << Output();
    const std::vector<CallRow> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(Rows("Call_Journal").empty());
    int i = 0;
    for (const auto& [ch, bytes] : calls) {
        const CallRow& row = rows[i++];
        EXPECT_EQ(row.caller, "6120");
        EXPECT_EQ(row.called, QString::number(8000 + ch));
        EXPECT_EQ(QFileInfo(VoiceFile(row)).absoluteFilePath(),
                  QFileInfo(StartedFile(ch)).absoluteFilePath());
        // Every byte sent before the kill is on disk.
        const qint64 onDisk = QFile(VoiceFile(row)).size() - 44;
        ASSERT_EQ(onDisk, static_cast<qint64>(bytes));
        ExpectWav(row, ch, startOffset[ch], static_cast<size_t>(onDisk));
    }
    // The operator was told.
    EXPECT_TRUE(WaitForErrorLog(QStringLiteral("已为 2 个未结束的通话补存录音记录")))
        << ErrorLogText().toStdString();

    // The exchange's stops for the old calls find nothing recording: no second row. A new call
    // afterwards is recorded as usual.
    for (const auto& [ch, bytes] : calls) pbx_.SendStop(Call(ch));
    pbx_.SendStart(Call(7));
    ASSERT_TRUE(WaitForStart(7)) << Output();
    pbx_.SendStop(Call(7));
    ASSERT_TRUE(WaitForRows(3)) << Output();
    EXPECT_EQ(Rows().size(), 3u);
    EXPECT_EQ(Rows().back().called, "8007");
}

// Three calls and one whose start carries a year the stored dates cannot hold (10000) are in
// progress at a kill -9: the next start gives every one of them its row (the odd one by the PC's
// clock); the odd call never holds back the rows of the others.
TEST_F(RecordingE2E, ACallWithAFiveDigitYearHoldsBackNoRowAtTheNextStart) {
    FakeCall odd = Call(24);
    odd.pbxTime[0] = 10000;
    const std::map<int, size_t> calls = {{21, 8000}, {22, 8000}, {23, 8000}, {24, 8000}};
    for (const auto& [ch, bytes] : calls) pbx_.SendStart(ch == 24 ? odd : Call(ch));
    for (const auto& [ch, bytes] : calls) ASSERT_TRUE(WaitForStart(ch)) << ch << "\n" << Output();
    SendAudio(calls);
    ASSERT_TRUE(WaitUntil([&] { return Rows("Call_Journal").size() == 4; }, kDeadline));
    proc_.kill();  // SIGKILL: no orderly end
    ASSERT_TRUE(proc_.waitForFinished(kDeadlineMs));
    EXPECT_TRUE(Rows().empty());

    StartProgram();
    ASSERT_TRUE(WaitForRows(4)) << Output();
    const std::vector<CallRow> rows = Rows();
    ASSERT_EQ(rows.size(), 4u);
    QStringList called;
    for (const CallRow& row : rows) called << row.called;
    called.sort();
    EXPECT_EQ(called, (QStringList{"8021", "8022", "8023", "8024"}));
    EXPECT_TRUE(Rows("Call_Journal").empty());
    EXPECT_TRUE(WaitForErrorLog(QStringLiteral("已为 4 个未结束的通话补存录音记录")))
        << ErrorLogText().toStdString();
}

// The database refuses one call's row for good (here a trigger of another program): that row is
// set aside in ini/record_rejected.jsonl and the operator is told (error log), and the calls
// after it are stored as usual.
TEST_F(RecordingE2E, ARowTheDatabaseRefusesIsSetAsideAndTheNextCallsAreStored) {
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "e2e-trigger");
        db.setDatabaseName(home_ + "/Database/Notes_DB.db");
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(
            q.exec("create trigger refuse_8031 before insert on Record_Table "
                   "when new.Called = '8031' begin select raise(abort, 'no 8031'); end"));
    }
    QSqlDatabase::removeDatabase("e2e-trigger");
    for (int ch : {31, 32}) {
        pbx_.SendStart(Call(ch));
        ASSERT_TRUE(WaitForStart(ch)) << Output();
        pbx_.SendStop(Call(ch));
    }
    ASSERT_TRUE(WaitForRows(1)) << Output();
    const QString rejected = home_ + "/ini/record_rejected.jsonl";
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(rejected); }, kDeadline));
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0].called, "8032");
    QFile f(rejected);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray line = f.readAll();
    EXPECT_TRUE(line.contains("8031") && line.contains("no 8031")) << line.toStdString();
    ASSERT_TRUE(WaitForErrorLog(QStringLiteral("被数据库拒绝"))) << ErrorLogText().toStdString();
}

// The database file is deleted while the program runs: the operator is told (error log, which
// also holds the balloon's text), no row goes into the deleted file, and the call's row waits in
// the spool beside the settings; the next start, with a database again, stores it.
TEST_F(RecordingE2E, ADeletedDatabaseIsToldAndItsRowsWaitInTheSpool) {
    const QString db = home_ + "/Database/Notes_DB.db";
    for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(db + suffix);
    pbx_.SendStart(Call(11));
    ASSERT_TRUE(WaitForStart(11)) << Output();
    pbx_.SendStop(Call(11));
    ASSERT_TRUE(WaitForErrorLog(QStringLiteral("数据库文件已被删除"))) << Output();
    Terminate();
    QFile spool(home_ + "/ini/record_spool.jsonl");
    ASSERT_TRUE(spool.open(QIODevice::ReadOnly));
    EXPECT_TRUE(spool.readAll().contains("8011"));
    spool.close();

    StartProgram();  // a new database is made; the spool goes into it at the start
    ASSERT_TRUE(WaitForRows(1)) << Output();
    EXPECT_EQ(Rows().front().called, "8011");
    EXPECT_FALSE(QFile::exists(home_ + "/ini/record_spool.jsonl"));
}

// The spool left by the last run holds a damaged line between two calls: the calls are stored at
// the start, and the operator finds in error.log that one spooled line of that file was lost.
TEST_F(RecordingE2E, ADamagedLineOfTheSpoolIsToldInTheErrorLogAtTheStart) {
    Terminate();
    const auto step = [](const char* caller) {
        return QByteArray(R"({"op":"finish","keyDir":"","keyName":"","Caller":")") + caller +
               R"(","Called":"6120","StartTime":"2026-03-10 09:00:00","IOFlag":1,)"
               R"("VoiceFileName":"","DivertSource":"","DivertTarget":"","DurationTime":5,)"
               R"("ShortDir":"20260310","rowKey":"e2e-)" +
               caller + "\"}\n";
    };
    const QString spoolFile = home_ + "/ini/record_spool.jsonl";
    {
        QFile spool(spoolFile);
        ASSERT_TRUE(spool.open(QIODevice::WriteOnly));
        spool.write(step("8051") + "{\"op\":\"fin\x01\x02\n" + step("8052"));
    }
    StartProgram();
    ASSERT_TRUE(WaitForRows(2)) << Output();
    QStringList callers;
    for (const CallRow& row : Rows()) callers << row.caller;
    EXPECT_EQ(callers, (QStringList{"8051", "8052"}));
    EXPECT_TRUE(WaitForErrorLog(QStringLiteral("record_spool.jsonl 中有 1 行已损坏无法读取")))
        << ErrorLogText().toStdString();
    EXPECT_FALSE(QFile::exists(spoolFile));
}

}  // namespace
