// The daily automatic backup: at the set time, walks the calls older than the set number of days
// and copies them into the backup database, deletes them, or both, a few rows per executor tick.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <vector>

#include "core/SysDM.h"
#include "records/CallRecordDeleter.h"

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

// What the backup does with each row ([Backup] BackupMode, RadioGroup_BakeupMode).
enum class TBackupMode : int {
    BackupThenDelete = 0,  // "备份后删除"
    BackupOnly = 1,        // "备份后不删除"
    DeleteOnly = 2,        // "只删除不备份"
};

// Periods and batch size. The defaults are the program's; tests use milliseconds.
struct TAutoBackupOptions {
    int MonitorPeriodMs = 10000;  // Timer_BackupMonitor
    int ExecutePeriodMs = 3000;   // Timer_BakeupExcute
    int RowsPerTick = 1;          // rows handled by one executor tick (at least 1)
};

// Counts of the current (or last) pass. Every row lands in exactly one of the counts.
struct TBackupPassStats {
    int BackedUp = 0;      // inserted into the backup database (and deleted in mode 0)
    int AlreadyThere = 0;  // the backup database held the row already (deleted in mode 0)
    int Deleted = 0;       // row (and voice file) removed from the main database
    int Failed = 0;        // backup or deletion failed: the row and its file are kept
    int Skipped = 0;       // no mode selected: nothing was done
};

// The automatic backup.
//
// Threading: main thread only. The backup works on the database module's main and backup
// connections, which belong to the main thread, so instead of a worker thread it works in bounded
// batches: one executor tick handles at most RowsPerTick rows, and a pass never holds more than
// one batch of rows in memory (it walks the table by falling ID from where the last batch ended).
//
// The walk takes the rows with connectTime before (pass start - BackupDays days), highest ID
// first. IDs are never reused and newer calls get higher IDs, so calls recorded during a pass are
// never part of it. A row deleted by the operator during a pass is simply not found any more.
//
// Faults: a row whose backup failed is never deleted (in mode 0 neither the row nor its voice
// file, which is deleted only once the backup holds a copy read back equal to it); a failed backup
// or deletion is logged, counted as Failed, and the pass goes on with the next row (the row stays
// in the main database, so the next pass tries it again). A row that can never be backed up as it
// stands (a stored path outside the voice-file folder, an unsafe name) is logged once per run, not
// at every pass. A backup folder that is or lies inside the main database's folders
// (BackupFolderConflict) is not used: each pass logs and shows one warning and copies nothing; in
// mode 2 the rows are still deleted. A walk query that fails ends the pass and clears
// BackupRunning.
class TAutoBackup : public QObject {
    Q_OBJECT
  public:
    // `dm` must be open. The voice-file folder is taken from it now (the folder the program
    // started with) and never changes. `param` (BackupRunning, LastBackupDay) and `ui` (switch,
    // time, days, mode) are read at every tick, so changes of the backup page apply at once; the
    // mode is read per row. All references must outlive the object. The timers are not started:
    // call Start().
    TAutoBackup(core::TSys_DM& dm, core::THostParam& param, const core::TUiSettings& ui,
                const platform::IClock& clock, platform::ILogSink& log,
                platform::INotifier& notifier, TAutoBackupOptions options = {},
                QObject* parent = nullptr);
    ~TAutoBackup() override;

    // Starts Timer_BackupMonitor (enabled from the start of the program).
    void Start();

    // Timer_BackupMonitor: starts a pass when the switch is on ("开"), no pass runs, no pass
    // started today (day of the month) and the hour and minute of `now` are those of the set
    // time. Returns true when a pass started.
    bool MonitorTick(const QDateTime& now);

    // MenuItem_ExcuteBackup: starts a pass unless one runs or one started today. Sets
    // BackupRunning and LastBackupDay, reads the first batch and, when there is one, enables the
    // executor; with no rows the pass is over at once (today still counts as done). Returns true
    // when a pass started (also one that ended at once for lack of rows).
    bool StartPass(const QDateTime& now);

    // Timer_BakeupExcute: handles the current batch row by row with the mode set at that moment,
    // then reads the next batch; when there is none the pass ends (executor disabled,
    // BackupRunning cleared). Returns true while the pass goes on.
    bool ExecuteTick();

    bool Running() const;
    bool ExecutorEnabled() const { return executeTimer_.isActive(); }
    const TBackupPassStats& Stats() const { return stats_; }
    // The oldest connectTime (exclusive) of the current or last pass.
    const QDateTime& Limit() const { return limit_; }

  private:
    struct Row {
        qint64 Id = 0;  // main-database ID (Record.RecordID holds it for the backup row)
        core::TBackupRecord Record;
    };

    // Reads the next batch below lastId_ into batch_. False on a database error (logged).
    bool ReadBatch();
    void HandleRow(const Row& row, int mode);
    bool Delete(const Row& row);
    void EndPass();

    core::TSys_DM& dm_;
    core::THostParam& param_;
    const core::TUiSettings& ui_;
    const platform::IClock& clock_;
    platform::ILogSink& log_;
    platform::INotifier& notifier_;
    const TAutoBackupOptions options_;
    TCallRecordDeleter deleter_;

    QTimer monitorTimer_;
    QTimer executeTimer_;

    // State of the current pass (main thread only).
    QDateTime limit_;
    bool walking_ = false;
    qint64 lastId_ = 0;  // the walk goes on below this ID
    std::vector<Row> batch_;
    TBackupPassStats stats_;
    bool folderRefused_ = false;  // the backup folder overlaps the main one: no copies this pass
    // Rows whose backup was refused and already reported in this run (main thread only).
    QSet<qint64> reported_;
};

// Title of the backup's warnings and the texts that tell the operator a backup folder overlaps the
// main database's folders.
inline constexpr const char* kBackupWarningTitle = "自动备份";
inline constexpr const char* kBackupFolderRefusedText =
    "备份文件夹不能是主数据库所在的文件夹或录音文件夹(或其中的文件夹),请重新选择!";
inline constexpr const char* kBackupPassRefusedText =
    "备份数据库与主数据库或录音文件夹重叠,本次备份未复制任何记录,请重新选择备份文件夹!";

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
// still returned, and the database module makes the file at the next start.
TPreparedBackupFolder PrepareBackupFolder(const QString& folder, const QString& mainDbFile,
                                          platform::ILogSink& log);

// File name of the backup database in a backup folder.
inline constexpr const char* kBackupDbFileName = "RecordBak_DB.db";

}  // namespace records
