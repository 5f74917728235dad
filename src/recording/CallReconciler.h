// The start-up reconciliation: before recording starts again, every call that a crash or power
// cut left without its row gets one, and voice files that no row names are adopted.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include "recording/RecordStoreDb.h"

namespace platform {
class ILogSink;
}  // namespace platform

namespace recording {

struct TReconcileReport {
    int recovered = 0;     // calls in progress at the end of the last run, now rows
    int adopted = 0;       // voice files of the recent day folders that no row named, now rows
    int repaired = 0;      // voice files whose header disagreed with their length, repaired
    QStringList failures;  // files that could not be read or repaired (each with its error)
    QStringList refused;   // calls whose row the database refuses for good (each with its
                           // error); their journal entries stay
    QString error;  // the database could not take some rows now (found again at the next start)
    int Rows() const { return recovered + adopted; }
};

// What the operator is told of the calls in progress that the start stored from the journal:
// that the last run was cut short only when it was (otherwise they are calls that an earlier start
// could not store, such as one the database refused then).
QString RecoveredCallsText(int recovered, bool lastRunInterrupted);

// What a voice file's name tells about its call: "PP_L_FIRST_SECOND_YYYYMMDD_hh_mm_ss[_n]...wav"
// (the writer adds "_n" to a name that is taken, also to one that already ends in "_n").
// The caller and called numbers as the row stores them (the second number of the name is the
// calling party in both directions); false when the name is not of that form.
bool ParseVoiceFileName(const QString& name, TRecordRecord& rec);

// Thread contract: Run() on the thread that owns `db` (the store's thread), before any call of
// this run is recorded.
class TCallReconciler {
  public:
    // `voiceRoot` holds the day folders; the `recentDays` day folders up to `today` are searched
    // for voice files without a row.
    TCallReconciler(QString voiceRoot, QDate today, int recentDays, platform::ILogSink& log);

    // Repairs the headers of the files concerned, then stores one row per journal entry (numbers
    // and start time of the entry, the audio on disk as duration, no file name when no file was
    // ever written; an entry without a start time the database holds takes the file's) and one
    // per voice file without a row, each call in a transaction of its own: a call the database
    // refuses is reported and the others are still stored.
    [[nodiscard]] TReconcileReport Run(IRecordStoreDb& db);

  private:
    const QString voiceRoot_;
    const QDate today_;
    const int recentDays_;
    platform::ILogSink& log_;
};

}  // namespace recording
