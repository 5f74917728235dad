// Benchmark of the record list: time until the first page of a search is in the model, on a
// database of generated calls, beside the same statement run by the sqlite3 shell on the file. For
// a search read in the background (a number text the number index cannot serve) it also shows how
// long Search() holds the calling thread.
//
//   records_bench [database file] [rows]      (defaults: /tmp/records_bench.db, 1000000)
//
// The file is generated once and reused while it holds the asked number of rows.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "BenchCommandLine.h"
#include "clientservice/RecordQuery.h"
#include "core/DbSchema.h"
#include "platform/DateTime.h"
#include "platform/LogSink.h"
#include "records/RecordListModel.h"

namespace {

constexpr int kRuns = 11;
const QDateTime kFirst(QDate(2025, 3, 1), QTime(0, 0, 0));
const QDateTime kLast(QDate(2026, 3, 1), QTime(0, 0, 0));

QString Number(QRandomGenerator& rng, bool extension) {
    if (extension) return QString::number(8001 + rng.bounded(200));
    return QStringLiteral("1%1").arg(rng.bounded(3000000000u, 3999999999u));
}

bool Generate(QSqlDatabase& db, qint64 rows) {
    QSqlQuery q(db);
    q.exec(QStringLiteral("delete from Record_Table"));
    db.transaction();
    q.prepare(QStringLiteral(
        "insert into Record_Table (Caller, Called, startTime, connectTime, voiceFileName, IOFlag, "
        "DurationTime, shortDir) values (?,?,?,?,?,?,?,?)"));
    QRandomGenerator rng(12345);
    const qint64 span = kFirst.secsTo(kLast);
    for (qint64 i = 0; i < rows; ++i) {
        // Calls in start order over one year, each 5 s to 30 min long.
        const QDateTime start = kFirst.addSecs(span * i / rows + rng.bounded(30));
        const int duration = 5 + rng.bounded(1800);
        const bool outgoing = rng.bounded(2) == 0;
        const QString ext = Number(rng, true);
        const QString outside = rng.bounded(4) == 0 ? Number(rng, true) : Number(rng, false);
        const QString caller = outgoing ? ext : outside, called = outgoing ? outside : ext;
        q.addBindValue(caller);
        q.addBindValue(called);
        q.addBindValue(platform::ToDbText(start));
        q.addBindValue(platform::ToDbText(start.addSecs(duration)));
        q.addBindValue(
            QStringLiteral("%1_%2_%3.wav").arg(start.toString("HHmmss"), caller, called));
        q.addBindValue(outgoing ? 1 : 0);
        q.addBindValue(duration);
        q.addBindValue(start.toString(QStringLiteral("yyyyMMdd")));
        if (!q.exec()) {
            std::fprintf(stderr, "insert: %s\n", qPrintable(q.lastError().text()));
            return false;
        }
    }
    return db.commit();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs the sqlite3 shell on `file` with the statement's parameters set by ".parameter set" and
// the statement `times` times (rows to /dev/null); wall-clock milliseconds, -1 on failure.
double ShellRunMs(const QString& file, const records::TSqlStatement& st, int times) {
    QString script = QStringLiteral(".output /dev/null\n");
    for (auto it = st.values.cbegin(); it != st.values.cend(); ++it) {
        // An SQL text literal, inside a double-quoted dot-command argument (backslash escapes).
        QString v = it.value().toString();
        v.replace(QLatin1Char('\''), QStringLiteral("''"));
        v.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        v.replace(QLatin1Char('"'), QStringLiteral("\\\""));
        script += QStringLiteral(".parameter set %1 \"'%2'\"\n").arg(it.key(), v);
    }
    for (int i = 0; i < times; ++i) script += st.text + QStringLiteral(";\n");
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("sqlite3"), {file});
    p.write(script.toUtf8());
    p.closeWriteChannel();
    if (!p.waitForFinished(300000) || p.exitCode() != 0) return -1;
    return t.nsecsElapsed() / 1e6;
}

// Milliseconds of one run of the bare statement in the shell: the time of a shell that runs it
// 1 + kRuns times less that of a shell that runs it once, over kRuns (start-up and the first,
// cold run cancel out). Median of three such pairs.
double ShellMs(const QString& file, const records::TSqlStatement& st) {
    std::vector<double> each;
    for (int i = 0; i < 3; ++i) {
        const double one = ShellRunMs(file, st, 1), many = ShellRunMs(file, st, 1 + kRuns);
        if (one < 0 || many < 0) return -1;
        each.push_back(std::max(0.0, many - one) / kRuns);
    }
    return Median(each);
}

// Milliseconds of one run of the statement through the program's own database driver, every row
// read: the page statement without the list around it. Median of the warm runs.
double DriverMs(const QSqlDatabase& db, const records::TSqlStatement& st) {
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer t;
        t.start();
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.prepare(st.text)) return -1;
        for (auto it = st.values.cbegin(); it != st.values.cend(); ++it)
            q.bindValue(it.key(), it.value());
        if (!q.exec()) return -1;
        while (q.next()) q.value(0);
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    return Median(times);
}

struct Case {
    const char* name;
    records::TRecordSearchCriteria criteria;
};

// Milliseconds of one search on `model`: how long Search() holds the calling thread, and until the
// first page is in the model (for a page read in the background: events processed meanwhile, as
// the window's event loop does). False on a database error.
bool TimeSearch(records::TRecordListModel& model, const records::TRecordSearchCriteria& criteria,
                double& heldMs, double& firstPageMs) {
    QElapsedTimer t;
    t.start();
    if (!model.Search(criteria)) return false;
    heldMs = t.nsecsElapsed() / 1e6;
    if (model.Searching()) {
        QEventLoop loop;
        QObject::connect(&model, &records::TRecordListModel::SearchingChanged, &loop,
                         [&](bool searching) {
                             if (!searching) loop.quit();
                         });
        loop.exec();
    }
    firstPageMs = t.nsecsElapsed() / 1e6;
    return model.LastError().isEmpty();
}

// Milliseconds of the query service's search of the same conditions for one page of the list's
// size (everything RunClientSearch asks the database included). Median of the warm runs; -1 on a
// database error.
double QueryServiceMs(QSqlDatabase& db, const records::TRecordSearchCriteria& criteria) {
    clientservice::TClientSearch search;
    search.criteria = criteria;
    search.limit = records::TRecordListModel::kPageSize;
    std::vector<double> times;
    for (int i = 0; i < kRuns + 1; ++i) {
        QElapsedTimer t;
        t.start();
        const core::DbResult<clientservice::TDataSet> r =
            clientservice::RunClientSearch(db, search);
        if (!r.Ok()) {
            std::fprintf(stderr, "query service: %s\n", qPrintable(r.Error));
            return -1;
        }
        if (i > 0) times.push_back(t.nsecsElapsed() / 1e6);
    }
    return Median(times);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Benchmark of the record list: time until the first page of a search is in the model, on "
        "a database of generated calls (made once, reused while it holds the rows asked for), "
        "beside the same statement in the sqlite3 shell."));
    parser.addPositionalArgument(QStringLiteral("file"),
                                 QStringLiteral("The database (default /tmp/records_bench.db)."),
                                 QStringLiteral("[file]"));
    parser.addPositionalArgument(QStringLiteral("rows"),
                                 QStringLiteral("Calls in it (default 1000000)."),
                                 QStringLiteral("[rows]"));
    benchcli::ParseOrExit(parser, 2);
    const QStringList args = parser.positionalArguments();
    const QString file = args.value(0, QStringLiteral("/tmp/records_bench.db"));
    const qint64 rows = args.size() > 1 ? benchcli::NumberOrExit(parser, QStringLiteral("rows"),
                                                                 args[1], 1, 1000000000)
                                        : 1000000;

    platform::NullLogSink log;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
        db.setDatabaseName(file);
        if (!db.open()) return 1;
        QSqlQuery(db).exec(QStringLiteral("pragma journal_mode=wal"));
        core::DbStatus st = core::UpgradeSchema(db, core::MainDbSchema(), log);
        if (st.Ok()) st = core::CreateIndexes(db, core::MainDbIndexes(), log);
        if (st.Ok()) st = core::EnsureRecordNumberIndex(db, log);
        if (!st.Ok()) {
            std::fprintf(stderr, "schema: %s\n", qPrintable(st.Error));
            return 1;
        }
        QSqlQuery count(db);
        count.exec(QStringLiteral("select count(*) from Record_Table"));
        const qint64 have = count.next() ? count.value(0).toLongLong() : 0;
        if (have != rows) {
            std::printf("generating %lld rows in %s ...\n", static_cast<long long>(rows),
                        qPrintable(file));
            QElapsedTimer t;
            t.start();
            if (!Generate(db, rows)) return 1;
            std::printf("generated in %.1f s\n", t.elapsed() / 1000.0);
        }
        QSqlQuery(db).exec(QStringLiteral("analyze"));
        QSqlQuery(db).exec(QStringLiteral("pragma wal_checkpoint(truncate)"));
    }

    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("bench"));
    const QDateTime lastDay(kLast.date().addDays(-1), QTime(0, 0, 1));
    const QDateTime midDay(QDate(2025, 9, 1), QTime(0, 0, 1));
    const std::vector<Case> cases = {
        {"one day (the last day, 00:00:01-23:59:59)", {lastDay, lastDay.addSecs(86398), {}, {}}},
        {"one day (mid-year, 00:00:01-23:59:59)", {midDay, midDay.addSecs(86398), {}, {}}},
        {"one month with a number (caller 8123)",
         {QDateTime(QDate(2026, 2, 1), QTime(0, 0, 1)),
          QDateTime(QDate(2026, 2, 28), QTime(23, 59, 59)),
          QStringLiteral("8123"),
          {}}},
        {"one month with a number (mid-year, called 8123)",
         {QDateTime(QDate(2025, 8, 1), QTime(0, 0, 1)),
          QDateTime(QDate(2025, 8, 31), QTime(23, 59, 59)),
          {},
          QStringLiteral("8123")}},
        {"full range with a number (caller 8123)", {{}, {}, QStringLiteral("8123"), {}}},
        {"full range with a rare number (caller 1359999)", {{}, {}, QStringLiteral("1359999"), {}}},
        {"full range with a common number (caller 139)", {{}, {}, QStringLiteral("139"), {}}},
        {"full range, both numbers (8123 to 1380)",
         {{}, {}, QStringLiteral("8123"), QStringLiteral("1380")}},
        {"full range, no indexable run (caller 9_9_9_9)", {{}, {}, QStringLiteral("9_9_9_9"), {}}},
        {"full range, wildcard only (caller %)", {{}, {}, QStringLiteral("%"), {}}},
    };
    std::printf("%-50s %10s %10s %10s %10s %8s %6s %10s %8s\n", "search", "list ms", "held ms",
                "driver ms", "shell ms", "ratio", "rows", "service ms", "svc/list");
    for (const Case& c : cases) {
        // One model for the runs of a search, as the window keeps one: its page reader keeps its
        // connection from run to run.
        records::TRecordListModel model(db, false, log);
        std::vector<double> times, held;
        for (int i = 0; i < kRuns; ++i) {
            double heldMs = 0, firstPageMs = 0;
            if (!TimeSearch(model, c.criteria, heldMs, firstPageMs)) {
                std::fprintf(stderr, "%s: %s\n", c.name, qPrintable(model.LastError()));
                return 1;
            }
            // The first, cold run warms the cache as the shell's does.
            if (i == 0) continue;
            times.push_back(firstPageMs);
            held.push_back(heldMs);
        }
        const int listed = model.rowCount();
        const records::TSqlStatement st = records::BuildRecordSearch(
            c.criteria, false, std::nullopt, records::TRecordListModel::kPageSize,
            records::ReadSearchHints(db, c.criteria));
        const double driver = DriverMs(db, st);
        const double shell = ShellMs(file, st);
        const double list = Median(times);
        const double service = QueryServiceMs(db, c.criteria);
        std::printf("%-50s %10.2f %10.2f %10.2f %10.2f %8.2f %6d %10.2f %8.2f\n", c.name, list,
                    Median(held), driver, shell, shell > 0 ? list / shell : 0.0, listed, service,
                    list > 0 ? service / list : 0.0);
    }
    // A search of the background kind issued while another is read: from the new Search() until
    // its first page is in the model. The pause lets the reader start on the first one.
    {
        const records::TRecordSearchCriteria first{{}, {}, QStringLiteral("9_9_9_9"), {}};
        const records::TRecordSearchCriteria second{{}, {}, QStringLiteral("9_8_7_6"), {}};
        records::TRecordListModel model(db, false, log);
        std::vector<double> times, held;
        for (int i = 0; i < kRuns; ++i) {
            if (!model.Search(first)) return 1;
            QThread::msleep(50);
            double heldMs = 0, firstPageMs = 0;
            if (!TimeSearch(model, second, heldMs, firstPageMs)) {
                std::fprintf(stderr, "superseded: %s\n", qPrintable(model.LastError()));
                return 1;
            }
            if (i == 0) continue;
            times.push_back(firstPageMs);
            held.push_back(heldMs);
        }
        std::printf("%-50s %10.2f %10.2f %10s %10s %8s %6d\n",
                    "9_8_7_6 while 9_9_9_9 is read (50 ms in)", Median(times), Median(held), "-",
                    "-", "-", model.rowCount());
    }
    return 0;
}
