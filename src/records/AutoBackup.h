// The daily automatic backup: at the set time, walks the calls older than the set number of days
// and copies them into the backup database, deletes them, or both, a few rows per executor tick.
#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <functional>

#include "core/SysDM.h"
#include "records/BackupWorker.h"

namespace core {
struct THostParam;
struct TUiSettings;
}  // namespace core

namespace platform {
class IClock;
class ILogSink;
class INotifier;
}  // namespace platform

namespace records {

// Periods and batch size. The defaults are the program's; tests use milliseconds.
struct TAutoBackupOptions {
    int MonitorPeriodMs = 10000;  // Timer_BackupMonitor
    int ExecutePeriodMs = 3000;   // Timer_BakeupExcute: posts the next batch when none is in work
    int RowsPerTick = 64;         // rows of one batch (at least 1)
    // The next batch is posted as soon as one is done (rows are handled continuously); false
    // leaves each next batch to ExecuteTick() (tests step through a pass).
    bool Continuous = true;
    // The worker's seams (file-system calls of the copies, the wait for the database lock).
    TBackupWorkerSeams Worker;
};

// What the operator sees of the backup in the status bar: a text and whether it reports a fault.
using TBackupStateHandler = std::function<void(const QString& text, bool failing)>;

// The automatic backup.
//
// Threading: the trigger, the pass's state and every report live on the main thread; the rows are
// read, copied, verified and deleted by the backup worker (TBackupWorker) on connections of its
// own, one batch of RowsPerTick rows at a time, the next batch posted as soon as one comes back.
// A pass never holds more than one batch of rows in memory (it walks the table by falling ID from
// where the last batch ended).
//
// The walk takes the rows with connectTime before (pass start - BackupDays days), highest ID
// first. IDs are never reused and newer calls get higher IDs, so calls recorded during a pass are
// never part of it. A row deleted by the operator during a pass is simply not found any more. The
// mode is read for each batch.
//
// Faults, all of them where the operator looks (the error log, which also goes to standard error,
// and the status bar): a row whose backup failed is never deleted (in mode 0 neither the row nor
// its voice file, which is deleted only once the backup holds a copy read back equal to it); it
// is counted as Failed and the pass goes on with the next row. Each pass ends with its counts in
// the status bar (what was really done: rows copied, already there, deleted, failed), and when
// rows failed, in the error log too, after one line per cause of failure that counts its rows and
// names the first kRowsNamed of them (every failed row goes to the diagnostics log; a row that can
// never be backed up as it stands, once per run). A pass cut short (a walk that cannot be read
// further, the program's end) reports the same way as far as it got, naming the interruption. A
// configured backup database that does not exist (an unmounted disk) stops every pass before it
// reads a row: nothing is copied or deleted, in any mode, and the operator is told (error log,
// balloon, status bar, naming the file) at Start() and at every pass. A backup folder that is or
// lies inside the main database's folders (BackupFolderConflict) copies nothing: each pass warns;
// in mode 2 the rows are still deleted. A walk that cannot be read ends the pass and clears
// BackupRunning; when it was the pass's first batch the day does not count as done.
class TAutoBackup : public QObject {
    Q_OBJECT
  public:
    // Rows named in the error log per cause of failure; the rest are counted.
    static constexpr int kRowsNamed = 5;
    // Causes of failure given a line of their own in the error log per pass; the rows of further
    // causes are counted in one more line.
    static constexpr int kCausesLogged = 10;

    // `dm` must be open. The main database is taken from it now (the file the program started
    // with). `param` (BackupRunning, LastBackupDay) and `ui` (switch, time, days, mode, backup
    // database) are read at every tick, so changes of the backup page apply at once: each pass
    // uses the backup database Edit_BackupDB names when it starts (dm's when it names none). `log`
    // is the diagnostics log, `errorLog` the error log. All references must outlive the object. The
    // timers are not started: call Start().
    TAutoBackup(core::TSys_DM& dm, core::THostParam& param, const core::TUiSettings& ui,
                const platform::IClock& clock, platform::ILogSink& log,
                platform::ILogSink& errorLog, platform::INotifier& notifier,
                TBackupStateHandler showState, TAutoBackupOptions options = {},
                QObject* parent = nullptr);
    // Stops the worker (the row in hand is finished). A pass that was running ends here, as far
    // as it got: the rows the worker handled count, reported or not, and the pass's counts (and,
    // with failed rows, its cause lines) go out as at its end, saying that it was interrupted.
    ~TAutoBackup() override;
    // Asks the worker to stop without waiting for it: the row in hand is finished, nothing more
    // runs and the batch in work never reports back. Only the destructor is left to call (it
    // joins the worker).
    void RequestStop();

    // Starts Timer_BackupMonitor (enabled from the start of the program) and tells the operator
    // when the configured backup database is missing.
    void Start();

    // Timer_BackupMonitor: starts a pass when the switch is on ("开"), no pass runs, no pass
    // started today and the hour and minute of `now` are those of the set time. Returns true when
    // a pass started.
    bool MonitorTick(const QDateTime& now);

    // MenuItem_ExcuteBackup: starts a pass unless one runs or one started today. Sets
    // BackupRunning and LastBackupDay and posts the first batch to the worker. Returns true when
    // a pass started (also one refused at once for a missing backup database).
    bool StartPass(const QDateTime& now);

    // Timer_BakeupExcute: posts the next batch when none is in work. Returns true while the pass
    // goes on.
    bool ExecuteTick();

    bool Running() const;
    // A batch is in work on the worker.
    bool BatchInWork() const { return inWork_; }
    bool ExecutorEnabled() const { return executeTimer_.isActive(); }
    const TBackupPassStats& Stats() const { return stats_; }
    // The oldest connectTime (exclusive) of the current or last pass.
    const QDateTime& Limit() const { return limit_; }
    // The status bar's text now.
    const QString& StateText() const { return stateText_; }

  private:
    void PostBatch();
    void OnBatchDone(const TBackupBatchResult& result);
    // Ends the pass with its counts; `interruption` names why it ended before its last row (the
    // rows left are the next pass's).
    void EndPass(const QString& interruption = {});
    // One error-log line per cause of the pass's failed rows.
    void LogFailureCauses();
    // Tells the operator that the configured backup database is missing; false when it is there.
    bool ReportMissingBackup(const QString& missing);
    // The backup database on the backup page now (the one in use at start when it shows none).
    QString BackupDbFile() const;
    void ShowState(const QString& text, bool failing);

    core::TSys_DM& dm_;
    core::THostParam& param_;
    const core::TUiSettings& ui_;
    const platform::IClock& clock_;
    platform::ILogSink& log_;
    platform::ILogSink& errorLog_;
    platform::INotifier& notifier_;
    const TBackupStateHandler showState_;
    const TAutoBackupOptions options_;
    const QString mainDbFile_;

    QTimer monitorTimer_;
    QTimer executeTimer_;

    // State of the current pass (main thread only).
    QDateTime limit_;
    bool walking_ = false;
    bool inWork_ = false;
    bool firstBatch_ = false;
    int previousDay_ = -1;  // LastBackupDay before this pass
    QString backupDbFile_;  // the backup database of this pass
    qint64 lastId_ = 0;     // the walk goes on below this ID
    TBackupPassStats stats_;
    bool walkFailed_ = false;  // the walk could not be read
    // The pass's failed rows by cause, in the order the causes first came.
    struct TFailureCause {
        QString cause;
        QString firstError;
        int count = 0;
        QList<qint64> firstIds;
    };
    QList<TFailureCause> causes_;
    int otherCauseRows_ = 0;      // failed rows of causes past kCausesLogged
    bool folderRefused_ = false;  // the backup folder overlaps the main one: no copies this pass
    QString stateText_;
    bool stopping_ = false;  // the destructor ends the pass: no status bar, no next batch
    // Rows whose backup was refused and already reported in this run (main thread only).
    QSet<qint64> reported_;
    // Last member: stopped and joined first, before anything its batches report to goes.
    TBackupWorker worker_;
};

// Title of the backup's warnings and the texts that tell the operator a backup folder overlaps the
// main database's folders.
inline constexpr const char* kBackupWarningTitle = "自动备份";
inline constexpr const char* kBackupFolderRefusedText =
    "备份文件夹不能是主数据库所在的文件夹或录音文件夹(或其中的文件夹),请重新选择!";
inline constexpr const char* kBackupPassRefusedText =
    "备份数据库与主数据库或录音文件夹重叠,本次备份未复制任何记录,请重新选择备份文件夹!";
// The configured backup database is missing (followed by its path).
inline constexpr const char* kBackupDbMissingText =
    "备份数据库不存在(备份磁盘未挂载?),自动备份不复制也不删除任何记录:";
// A backup database typed on the page cannot be opened as one (followed by its path).
inline constexpr const char* kBackupDbUnusableText = "备份数据库无法打开,请重新选择:";

// Checks a backup database typed on the backup page, as the one named at start is checked: it must
// be an absolute path of an existing file (kBackupDbMissingText and the path otherwise), apart
// from the main database's folders (kBackupFolderRefusedText), and open as a database whose
// schema is brought up to date (kBackupDbUnusableText and the path otherwise). Returns the text
// for the operator, empty when `file` may be used. Main thread (opens a connection of its own).
QString CheckBackupDbFile(const QString& file, const QString& mainDbFile, platform::ILogSink& log);

// Result of preparing a backup folder for "...".
struct TPreparedBackupFolder {
    QString DbFile;   // the database path for Edit_BackupDB; empty when the folder is not usable
    QString Refusal;  // set when the folder overlaps the main database's folders (log text)
};

// "...": prepares `folder` as a backup folder beside the main database `mainDbFile`. A folder
// whose database or voiceFile folder is, or lies inside, the main database or its voiceFile
// folder is refused and nothing is created (Refusal says why). Otherwise creates RecordBak_DB.db
// with the backup schema when the folder holds none (an existing file is never replaced) and the
// voiceFile subfolder when missing. DbFile is empty when the voiceFile folder could not be made
// (the edit then stays as it was). A database that could not be created is logged; the path is
// still returned, and the missing file is reported (error log, balloon, status) at the next start
// and before each backup pass until it exists.
TPreparedBackupFolder PrepareBackupFolder(const QString& folder, const QString& mainDbFile,
                                          platform::ILogSink& log);

// File name of the backup database in a backup folder.
inline constexpr const char* kBackupDbFileName = "RecordBak_DB.db";

}  // namespace records
