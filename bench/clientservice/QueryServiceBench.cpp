// Benchmark of the client query service under pushing clients, on loopback: wrong logins sent at
// once over many connections from one address (how many are answered within 5 s), a newcomer
// from another address logging in and searching by an index while other clients loop searches
// that read the whole table, and a newcomer's login while many addresses flood the login thread
// with wrong ones.
//
//   query_bench [rows] [folder]      (defaults: 300000, /tmp/query_bench)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTcpSocket>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "BenchCommandLine.h"
#include "clientservice/ClientFrame.h"
#include "clientservice/DataModuleServer.h"
#include "core/SysDM.h"
#include "platform/Clock.h"
#include "platform/LogSink.h"

namespace {

const QString kPassword = QStringLiteral("bench-password");

// A client on its own thread: blocking socket, one request and its reply at a time.
class TClient {
  public:
    bool Connect(quint16 port, const QString& from) {
        socket_.bind(QHostAddress(from));
        socket_.connectToHost(QHostAddress::LocalHost, port);
        return socket_.waitForConnected(10000);
    }
    // The reply, or an empty object when none came within `ms`.
    QJsonObject Ask(const QJsonObject& request, int ms) {
        socket_.write(clientservice::EncodeFrame(request));
        QElapsedTimer t;
        t.start();
        QByteArray body;
        while (reader_.Next(body) != clientservice::TFrameReader::Status::Frame) {
            const qint64 left = ms - t.elapsed();
            if (left <= 0 || !socket_.waitForReadyRead(int(left))) return {};
            reader_.Append(socket_.readAll());
        }
        return QJsonDocument::fromJson(body).object();
    }

  private:
    QTcpSocket socket_;
    clientservice::TFrameReader reader_{clientservice::kMaxReplyFrame};
};

QJsonObject Login(const QString& password) {
    return clientservice::ParamsReply(1001, {{QStringLiteral("username"), QStringLiteral("admin")},
                                             {QStringLiteral("password"), password}});
}
bool Accepted(const QJsonObject& reply) {
    return reply.value(QStringLiteral("params")).toArray().at(0).toArray().at(1).toString() ==
           QLatin1String("0");
}
QJsonObject Search(const clientservice::TParamList& params) {
    QJsonArray list;
    for (const auto& p : params) list.append(QJsonArray{p.first, p.second});
    return {{QStringLiteral("k"), QStringLiteral("call")},
            {QStringLiteral("seq"), 1},
            {QStringLiteral("method"), QStringLiteral("searchRecord")},
            {QStringLiteral("params"), list}};
}

double Ms(qint64 ns) { return ns / 1e6; }

// A newcomer from `from` logs in with the right password; ms until it is answered (-1: refused or
// no answer within 60 s).
double NewcomerLoginMs(quint16 port, const QString& from) {
    QElapsedTimer t;
    t.start();
    TClient c;
    if (!c.Connect(port, from) || !Accepted(c.Ask(Login(kPassword), 60000))) return -1;
    return Ms(t.nsecsElapsed());
}

// 200 addresses (127.0.1.x) send a wrong login each at once, and each sends its next one as soon
// as its last is answered, for 40 s in all; a newcomer logs in once the first round has been sent,
// and ten more (each from an address of its own) a second apart once the first round is answered.
void FloodOfAddresses(quint16 port) {
    constexpr int kAddresses = 200;
    constexpr qint64 kFloodMs = 40000;
    std::atomic<int> sent{0};
    std::atomic<int> firstAnswered{0};
    std::atomic<int> answered{0};
    QElapsedTimer t;
    t.start();
    std::vector<std::thread> flood;
    for (int i = 0; i < kAddresses; ++i)
        flood.emplace_back([&, i] {
            // A connection per guess, as the service closes a connection that has not logged in
            // within 30 s.
            for (int round = 0;; ++round) {
                TClient c;
                const bool connected = c.Connect(port, QStringLiteral("127.0.1.%1").arg(i + 1));
                if (round == 0) ++sent;
                const qint64 left = kFloodMs - t.elapsed();
                if (!connected || left <= 0 ||
                    c.Ask(Login(QStringLiteral("wrong%1").arg(round)), int(left)).isEmpty())
                    return;
                ++answered;
                if (round == 0) ++firstAnswered;
            }
        });
    while (sent < kAddresses) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Lets the service read the round before the newcomer comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::printf("%d addresses flood the login thread with wrong logins (ms):\n", kAddresses);
    std::printf("  newcomer behind their first round: %.0f\n",
                NewcomerLoginMs(port, QStringLiteral("127.0.2.1")));
    while (firstAnswered < kAddresses && t.elapsed() < kFloodMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::printf("  first round answered after %.0f\n", Ms(t.nsecsElapsed()));
    std::vector<double> later;
    const int answeredBefore = answered;
    QElapsedTimer during;
    during.start();
    for (int run = 0; run < 10 && t.elapsed() < kFloodMs - 2000; ++run) {
        later.push_back(NewcomerLoginMs(port, QStringLiteral("127.0.2.%1").arg(run + 2)));
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const double guessesPerSecond = (answered - answeredBefore) * 1000.0 / during.elapsed();
    std::printf("  newcomers while the flood repeats:");
    for (double ms : later) std::printf(" %.0f", ms);
    std::printf("\n  wrong logins answered meanwhile: %.1f a second\n", guessesPerSecond);
    for (auto& f : flood) f.join();
}

// Calls over one year, extensions 8001-8200 and eleven-digit outside numbers; made by one
// statement.
bool Generate(QSqlDatabase& db, qint64 rows) {
    QSqlQuery q(db);
    q.exec(QStringLiteral("delete from Record_Table"));
    q.prepare(QStringLiteral(
        "with recursive n(i) as (select 0 union all select i + 1 from n where i < ? - 1) "
        "insert into Record_Table (Caller, Called, startTime, connectTime, voiceFileName, IOFlag, "
        "DurationTime, shortDir) select c, d, s, datetime(s, '+' || len || ' seconds'), "
        "i || '.wav', i % 2, len, strftime('%Y%m%d', s) from (select i, "
        "cast(8001 + (i * 7919) % 200 as text) as c, "
        "'13' || substr('000000000' || ((i * 104729) % 1000000000), -9, 9) as d, "
        "datetime('2025-03-01', '+' || (i * 31536000 / ?) || ' seconds') as s, "
        "5 + (i * 13) % 1800 as len from n)"));
    q.addBindValue(rows);
    q.addBindValue(rows);
    return q.exec();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Benchmark of the client query service on loopback: 30 wrong logins sent at once from one "
        "address, a newcomer's login and indexed search while 20 clients loop full scans, and a "
        "newcomer's login while 200 addresses keep sending wrong logins."));
    parser.addPositionalArgument(QStringLiteral("rows"),
                                 QStringLiteral("Calls in the database (default 300000)."),
                                 QStringLiteral("[rows]"));
    parser.addPositionalArgument(QStringLiteral("folder"),
                                 QStringLiteral("Work folder (default /tmp/query_bench)."),
                                 QStringLiteral("[folder]"));
    benchcli::ParseOrExit(parser, 2);
    const QStringList args = parser.positionalArguments();
    const qint64 rows =
        args.isEmpty() ? 300000
                       : benchcli::NumberOrExit(parser, QStringLiteral("rows"), args[0], 1, 1e8);
    const QString folder = args.value(1, QStringLiteral("/tmp/query_bench"));

    platform::NullLogSink log;
    platform::SystemClock clock;
    core::TSysDMOptions dmOptions;
    dmOptions.AppDir = folder + '/';
    dmOptions.DefaultAdminPassword = kPassword;
    core::TSys_DM dm(dmOptions, log);
    if (!dm.Open().Ok()) return 1;
    {
        QSqlDatabase& db = dm.MainConnection().Db();
        QSqlQuery count(db);
        count.exec(QStringLiteral("select count(*) from Record_Table"));
        if (!count.next() || count.value(0).toLongLong() != rows) {
            count.finish();
            std::printf("generating %lld rows ...\n", static_cast<long long>(rows));
            if (!Generate(db, rows)) return 1;
            QSqlQuery(db).exec(QStringLiteral("analyze"));
        }
    }

    clientservice::TClientServiceOptions options;
    options.Address = QHostAddress::LocalHost;
    options.Port = 0;
    options.MainDbFile = dm.MainDbFile();
    clientservice::TDataModule_Server server(options, clock, log);
    QString error;
    if (!server.Start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const quint16 port = server.Port();

    // The measurements run on a thread of their own; this thread serves, as the program's does.
    std::thread bench([&] {
        // 1. Wrong logins at once from one address.
        constexpr int kGuesses = 30;
        std::vector<qint64> answeredNs(kGuesses, -1);
        {
            QElapsedTimer t;
            t.start();
            std::vector<std::thread> guesses;
            for (int i = 0; i < kGuesses; ++i)
                guesses.emplace_back([&, i] {
                    TClient c;
                    if (!c.Connect(port, QStringLiteral("127.0.0.3"))) return;
                    if (!c.Ask(Login(QStringLiteral("wrong%1").arg(i)), 6000).isEmpty())
                        answeredNs[i] = t.nsecsElapsed();
                });
            for (auto& g : guesses) g.join();
        }
        std::sort(answeredNs.begin(), answeredNs.end());
        int within5 = 0;
        std::printf("30 wrong logins at once from one address, answered at (ms):");
        for (qint64 ns : answeredNs)
            if (ns >= 0) {
                within5 += ns < 5000000000LL;
                std::printf(" %.0f", Ms(ns));
            }
        std::printf("\n  answered within 5 s: %d of %d\n", within5, kGuesses);

        // 2. A newcomer while 20 clients loop searches that read the whole table.
        constexpr int kLoopers = 20;
        std::atomic<bool> stop{false};
        std::atomic<int> scans{0};
        std::atomic<int> ready{0};
        std::mutex oneLoginAtATime;  // each login of theirs is then the only one of the address
        std::vector<std::thread> loops;
        for (int i = 0; i < kLoopers; ++i)
            loops.emplace_back([&, i] {
                TClient c;
                {
                    std::lock_guard<std::mutex> lock(oneLoginAtATime);
                    if (!c.Connect(port, QStringLiteral("127.0.0.1")) ||
                        !Accepted(c.Ask(Login(kPassword), 30000))) {
                        std::fprintf(stderr, "looper %d could not log in\n", i);
                        stop = true;
                    }
                }
                ++ready;
                while (!stop) {
                    c.Ask(Search({{QStringLiteral("caller"), QStringLiteral("9_9_9_9")},
                                  {QStringLiteral("limit"), QStringLiteral("200")}}),
                          60000);
                    ++scans;
                }
            });
        while (ready < kLoopers) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::seconds(3));
        std::printf("newcomer while %d clients loop full scans of %lld rows (ms):\n", kLoopers,
                    static_cast<long long>(rows));
        for (int run = 0; run < 5 && !stop; ++run) {
            QElapsedTimer t;
            t.start();
            TClient c;
            const bool in = c.Connect(port, QStringLiteral("127.0.0.2")) &&
                            Accepted(c.Ask(Login(kPassword), 30000));
            const qint64 loginNs = t.nsecsElapsed();
            const QJsonObject found =
                c.Ask(Search({{QStringLiteral("from"), QStringLiteral("2026-02-27 00:00:01")},
                              {QStringLiteral("to"), QStringLiteral("2026-02-27 23:59:59")},
                              {QStringLiteral("limit"), QStringLiteral("200")}}),
                      30000);
            const qint64 bothNs = t.nsecsElapsed();
            std::printf("  run %d: login %.0f, login + indexed search %.0f (%s, %d rows)\n",
                        run + 1, Ms(loginNs), Ms(bothNs), in ? "logged in" : "LOGIN FAILED",
                        int(found.value(QStringLiteral("rows")).toArray().size()));
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        const int before = scans;
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::printf("  full scans answered: %.1f a second\n", (scans - before) / 2.0);
        stop = true;
        for (auto& l : loops) l.join();

        // 3. A newcomer's login while many addresses keep sending wrong ones.
        FloodOfAddresses(port);
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    bench.join();
    server.Stop();
    return 0;
}
