// Benchmark of the automatic backup: rows per second of a pass over calls with 64 KB voice files
// (each copy flushed, read back and compared by size and SHA-256), and the main thread's longest
// stall while the pass runs beside the same measure without one.
//
//   backup_bench [rows] [folder]      (defaults: 2000, /tmp/backup_bench)
//
// The folder is emptied and filled anew for each mode.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "BackupSeed.h"
#include "BenchCommandLine.h"
#include "core/HostParam.h"
#include "core/SysDM.h"
#include "platform/Clock.h"
#include "platform/LogSink.h"
#include "platform/ScriptedPrompter.h"
#include "records/AutoBackup.h"

namespace {

constexpr int kStallTimerMs = 5;

struct TStall {
    double maxMs = 0;  // the longest lateness of a 5 ms timer
    double p99Ms = 0;  // its 99th percentile
};

// Runs the event loop until `done` holds (checked every timer tick) and returns how late a 5 ms
// timer came meanwhile.
TStall MeasureStall(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QElapsedTimer since;
    std::vector<double> late;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        late.push_back(std::max(0.0, since.nsecsElapsed() / 1e6 - kStallTimerMs));
        since.restart();
        if (done()) loop.quit();
    });
    since.start();
    timer.start(kStallTimerMs);
    loop.exec();
    std::sort(late.begin(), late.end());
    return {late.back(), late[late.size() * 99 / 100]};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Benchmark of the automatic backup: rows per second of a pass in each mode over calls "
        "with 64 KB voice files, and the main thread's longest stall meanwhile."));
    parser.addPositionalArgument(QStringLiteral("rows"),
                                 QStringLiteral("Calls per mode (default 2000)."),
                                 QStringLiteral("[rows]"));
    parser.addPositionalArgument(
        QStringLiteral("folder"),
        QStringLiteral("Emptied and filled anew for each mode (default /tmp/backup_bench)."),
        QStringLiteral("[folder]"));
    benchcli::ParseOrExit(parser, 2);
    const QStringList args = parser.positionalArguments();
    const int rows =
        args.isEmpty()
            ? 2000
            : int(benchcli::NumberOrExit(parser, QStringLiteral("rows"), args[0], 1, 10000000));
    const QString folder = args.value(1, QStringLiteral("/tmp/backup_bench"));
    platform::NullLogSink log;
    platform::SystemClock clock;

    std::printf("%-20s %6s %7s %8s %16s %16s %6s\n", "mode", "rows", "s", "rows/s", "stall max/p99",
                "idle max/p99", "failed");
    for (const records::TBackupMode mode :
         {records::TBackupMode::BackupOnly, records::TBackupMode::BackupThenDelete,
          records::TBackupMode::DeleteOnly}) {
        QDir(folder).removeRecursively();
        core::TSysDMOptions o;
        o.AppDir = folder + '/';
        o.DefaultAdminPassword = QStringLiteral("bench");
        o.PasswordCost = core::TPasswordHashCost::Minimum();
        core::TSys_DM dm(o, log);
        if (!dm.Open().Ok()) return 1;
        const QDateTime now = clock.Now();
        if (!benchseed::SeedOldCalls(dm, rows, now)) {
            std::fprintf(stderr, "seeding failed\n");
            return 1;
        }
        core::THostParam param;
        core::TUiSettings ui;
        ui.RadioGroup_BakeupMode = int(mode);
        platform::RecordingNotifier notifier;
        records::TAutoBackup backup(dm, param, ui, clock, log, log, notifier, {});

        QElapsedTimer t;
        t.start();
        if (!backup.StartPass(now)) return 1;
        const TStall stall = MeasureStall([&] { return !backup.Running(); });
        const double s = t.nsecsElapsed() / 1e9;
        // The same loop without a pass, for as long as the pass took.
        QElapsedTimer idle;
        idle.start();
        const qint64 passMs = qint64(s * 1000);
        const TStall idleStall = MeasureStall([&] { return idle.elapsed() >= passMs; });
        const records::TBackupPassStats& st = backup.Stats();
        const char* name = mode == records::TBackupMode::BackupOnly         ? "backup only (1)"
                           : mode == records::TBackupMode::BackupThenDelete ? "backup, delete (0)"
                                                                            : "delete only (2)";
        std::printf("%-20s %6d %7.2f %8.1f %8.2f/%7.2f %8.2f/%7.2f %6d\n", name, st.Rows, s,
                    st.Rows / s, stall.maxMs, stall.p99Ms, idleStall.maxMs, idleStall.p99Ms,
                    st.Failed);
    }
    QDir(folder).removeRecursively();
    return 0;
}
