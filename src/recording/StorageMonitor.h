// Storage faults the operator sees: the database that refuses rows or was deleted, a voice folder
// that cannot be written, a disk that is full or nearly full, a spool file that cannot be
// written, a settings file that cannot be saved, rows the database refused for good, a worker
// thread's fault. Each shows a balloon when it begins, keeps a state in the status bar until it
// clears, and is written to the error log.
#pragma once

#include <QString>
#include <array>
#include <functional>

#include "platform/ThreadGuard.h"

class QObject;

namespace platform {
class ILogSink;
class INotifier;
}  // namespace platform

namespace recording {

// What the monitor asks of the file system (a test double makes it fail as a full disk or an
// unwritable folder would).
class IStorageProbe {
  public:
    virtual ~IStorageProbe() = default;
    // Bytes free for the program on the file system holding `path`; -1 when unknown.
    virtual qint64 FreeBytes(const QString& path) = 0;
    // Empty when a file can be created in `folder`; else what failed ("create ...: Permission
    // denied").
    virtual QString WriteCheck(const QString& folder) = 0;
    virtual bool Exists(const QString& file) = 0;
};

// statvfs(3) and a probe file created and removed at once.
class TPosixStorageProbe final : public IStorageProbe {
  public:
    qint64 FreeBytes(const QString& path) override;
    QString WriteCheck(const QString& folder) override;
    bool Exists(const QString& file) override;
};

struct TStorageMonitorConfig {
    QString voiceRoot;                           // the folder of the day folders
    QString dbFile;                              // the main database file
    qint64 minFreeBytes = 1024LL * 1024 * 1024;  // less free space than this is a fault
};

// Main thread only. The references must outlive the monitor.
class TStorageMonitor {
  public:
    enum class Fault {
        Database,
        DatabaseFile,
        VoiceFolder,
        DiskSpace,
        Spool,
        Settings,
        Rejected,
        Thread
    };
    // `showState` receives the status-bar text and whether storage is failing, at every change.
    using StateHandler = std::function<void(const QString& text, bool failing)>;

    TStorageMonitor(TStorageMonitorConfig config, IStorageProbe& probe,
                    platform::INotifier& notifier, platform::ILogSink& errorLog,
                    StateHandler showState);

    // Looks at the database file, the voice folder and the free space of the voice and database
    // folders.
    void Check();
    // The call-record store's state: empty when it stores rows, else its error.
    void SetDatabaseError(const QString& error);
    // The store's spool file: empty when it could be written, else the error.
    void SetSpoolError(const QString& error);
    // The settings file's save (the voice-file counter's, written while calls start): empty when
    // the last save succeeded, else its failure (the file and the cause). Told once per spell of
    // failures, and its recovery once.
    void SetSettingsSaveError(const QString& error);
    // `total` steps have been refused for good by the database so far and set aside in `file`;
    // `reason` is the latest refusal. Shown (until the program ends) once the count grows.
    void SetRejected(int total, const QString& file, const QString& reason);
    // A worker thread hit a fault and went on: shown until the program ends, logged once.
    void NoteThreadFault(const QString& thread, const QString& what);
    // The handler of worker-thread faults (platform::SetThreadFaultHandler): writes each fault to
    // the error log at once on the faulting thread (so that it is there whatever the main thread
    // does), then shows it (NoteThreadFault, without a second line) on the thread of `context`,
    // which must outlive the handler's installation. One error-log line per fault.
    platform::ThreadFaultHandler ThreadFaultHandler(QObject* context);

    bool Failing() const;
    // The faults now, one per line; empty when storage is sound.
    QString Summary() const;
    // The status bar's text: "存储正常" or "存储故障:" and the first fault.
    QString StateText() const;

  private:
    // `logged`: the error-log line of the fault (new, or another detail of it) is not wanted:
    // written already, or the same spell.
    void Set(Fault f, const QString& text, bool logged = false);

    const TStorageMonitorConfig config_;
    IStorageProbe& probe_;
    platform::INotifier& notifier_;
    platform::ILogSink& errorLog_;
    StateHandler showState_;
    std::array<QString, 8> faults_;  // by Fault; empty = sound
    bool storeSawDeletion_ = false;  // the store's last report was a deleted or replaced file
    QString lowSpacePath_;           // the folder short of space at the last check (or none)
};

}  // namespace recording
