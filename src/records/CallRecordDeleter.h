// Deletes call records together with their voice files, keeping database and disk in step.
#pragma once

#include <QSqlDatabase>
#include <QString>

namespace platform {
class ILogSink;
}  // namespace platform

namespace records {

// Result of deleting one record.
struct [[nodiscard]] TDeleteResult {
    bool ok = false;
    QString error;  // why the record is still there (log text; empty when ok)
    // Another connection held the database's write lock past the wait: the same deletion may
    // succeed when tried again.
    bool locked = false;
    // The error without the record's ID and file: the same for every record that fails the same
    // way.
    QString cause;
};

// Deletes one row of Record_Table and its voice file. The row is deleted inside a transaction
// that is committed only once the file is gone (or was never there), so a file that cannot be
// removed leaves its row in place and the failure is returned: the list never loses a row whose
// file stays on disk. A day folder or file name that would lead outside the voice-file folder is
// never touched: the row alone is deleted and the skipped name is logged. The file is the one the
// row's playback plays (RecordVoicePath): a row stored before day folders (a full path, no day
// folder) loses its file too when that lies inside the voice-file folder. The operator's deletion
// and the backup's are this one.
// Used on the thread that owns the connection.
class TCallRecordDeleter {
  public:
    // `db` must stay open and `log` must outlive the deleter. `voiceRoot` is the voice-file folder
    // the program started with.
    TCallRecordDeleter(QSqlDatabase db, QString voiceRoot, platform::ILogSink& log);

    TDeleteResult DeleteCallRecord(qint64 id, const QString& shortDir,
                                   const QString& voiceFileName);

  private:
    QSqlDatabase db_;
    const QString voiceRoot_;
    platform::ILogSink& log_;
};

}  // namespace records
