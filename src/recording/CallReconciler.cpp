// Turns what a crash left behind (journal entries, voice files without rows, torn headers) into
// the rows and files a clean stop would have left.
#include "recording/CallReconciler.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include "platform/DateTime.h"
#include "platform/LogSink.h"
#include "recording/WavFile.h"

namespace recording {

bool ParseVoiceFileName(const QString& name, TRecordRecord& rec) {
    static const QRegularExpression re(QStringLiteral(
        R"(^(\d+)_([AB])_(.*)_(\d{4})(\d{2})(\d{2})_(\d{2})_(\d{2})_(\d{2})(?:_\d+)*\.wav$)"));
    const QRegularExpressionMatch m = re.match(name);
    if (!m.hasMatch()) return false;
    const QString numbers = m.captured(3);
    const qsizetype cut = numbers.indexOf(u'_');
    if (cut < 0) return false;
    const QDateTime start(
        QDate(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt()),
        QTime(m.captured(7).toInt(), m.captured(8).toInt(), m.captured(9).toInt()));
    if (!start.isValid()) return false;
    // "A" (the exchange's IOFlag 0) names TelNo1 first, and the row's caller is TelNo2; "B" names
    // TelNo2 first, and the row's caller is TelNo1: either way the second number is the caller.
    rec.Called = numbers.left(cut);
    rec.Caller = numbers.mid(cut + 1);
    rec.IOFlag = m.captured(2) == u'A' ? 0 : 1;
    rec.StartTime = start;
    return true;
}

QString RecoveredCallsText(int recovered, bool lastRunInterrupted) {
    return (lastRunInterrupted ? QStringLiteral("上次运行中断:已为 %1 个未结束的通话补存录音记录")
                               : QStringLiteral("已为 %1 个此前未能存入的通话补存录音记录"))
        .arg(recovered);
}

TCallReconciler::TCallReconciler(QString voiceRoot, QDate today, int recentDays,
                                 platform::ILogSink& log)
    : voiceRoot_(std::move(voiceRoot)), today_(today), recentDays_(recentDays), log_(log) {}

TReconcileReport TCallReconciler::Run(IRecordStoreDb& db) {
    TReconcileReport report;
    std::vector<TRecordOp> ops;
    PosixVoiceFileSystem files;
    // The audio on disk of a file, its header repaired first; -1 when there is no such file.
    const auto audioOnDisk = [&](const QString& shortDir, const QString& name) -> int64_t {
        const QString path = voiceRoot_ + "/" + shortDir + "/" + name;
        if (name.isEmpty() || !QFileInfo(path).isFile()) return -1;
        const TWavRepair r = RepairWavHeader(path);
        if (!r.status.Ok()) {
            report.failures << r.status.what;
            return -1;
        }
        if (r.repaired) ++report.repaired;
        return r.dataBytes;
    };

    const core::DbResult<std::vector<TJournalCall>> journal = db.JournalCalls();
    if (!journal.Ok()) {
        report.error = journal.Error;
        return report;
    }
    // The names the rows of each day folder of the journal give.
    QHash<QString, QSet<QString>> rowNames;
    for (const TJournalCall& c : journal.Value) {
        if (rowNames.contains(c.key.ShortDir)) continue;
        core::DbResult<QSet<QString>> rows = db.VoiceNamesIn(c.key.ShortDir);
        if (!rows.Ok()) {
            report.error = rows.Error;
            return report;
        }
        rowNames.insert(c.key.ShortDir, std::move(rows.Value));
    }
    // The files that entries know their calls' audio went to under another name than the key's.
    QSet<QString> madeElsewhere;  // "dir/name"
    for (const TJournalCall& c : journal.Value)
        if (c.rec.VoiceFileName != c.key.VoiceFileName)
            madeElsewhere.insert(c.key.ShortDir + u'/' + c.rec.VoiceFileName);

    QHash<QString, QSet<QString>> named;  // day folder -> names that rows (to be) name
    std::vector<bool> fromJournal;        // in step with `ops`
    for (const TJournalCall& c : journal.Value) {
        TRecordRecord rec = c.rec;
        // The call's file: the key's name, or the one the writer made when that was taken. A
        // file that a row already names, or that another call's entry knows its audio went to,
        // is another call's: an entry that never learned its file's name (a crash before the
        // writer made it, or before the entry was told) keeps it no file rather than take that
        // one.
        const bool othersFile =
            !rec.VoiceFileName.isEmpty() &&
            (rowNames[c.key.ShortDir].contains(rec.VoiceFileName) ||
             (rec.VoiceFileName == c.key.VoiceFileName &&
              madeElsewhere.contains(c.key.ShortDir + u'/' + rec.VoiceFileName)));
        if (othersFile) {
            log_.DebugLog(QStringLiteral("Reconcile: call %1 -> %2: %3/%4 is another call's "
                                         "file; stored without a file")
                              .arg(rec.Caller, rec.Called, c.key.ShortDir, rec.VoiceFileName));
            rec.VoiceFileName.clear();
        }
        const QString path = voiceRoot_ + "/" + c.key.ShortDir + "/" + rec.VoiceFileName;
        int64_t bytes = audioOnDisk(c.key.ShortDir, rec.VoiceFileName);
        if (bytes < 0 && !rec.VoiceFileName.isEmpty() && CreateHeaderOnlyWav(files, path).Ok())
            bytes = 0;  // the call got no audio before the crash: its file of the header alone
        if (bytes < 0) rec.VoiceFileName.clear();  // no file could be made
        rec.DurationTime = static_cast<qint32>(std::max<int64_t>(bytes, 0) / 8000);
        if (!platform::FitsDbText(rec.StartTime)) {
            // An entry without a start time the database holds: the call began when its file
            // was begun (its last write less its audio), or, without a file, about now.
            rec.StartTime = bytes >= 0 ? QFileInfo(path).lastModified().addSecs(-rec.DurationTime)
                                       : QDateTime(today_, QTime::currentTime());
            log_.DebugLog(QStringLiteral("Reconcile: call %1 -> %2 (%3) had no start time; "
                                         "stored with %4")
                              .arg(rec.Caller, rec.Called, c.key.VoiceFileName,
                                   rec.StartTime.toString(Qt::ISODate)));
        }
        if (!rec.VoiceFileName.isEmpty()) named[c.key.ShortDir].insert(rec.VoiceFileName);
        ops.push_back({TRecordOp::Kind::Finish, c.key, rec, c.rowKey});
        fromJournal.push_back(true);
    }

    // Day folders are named YYYYMMDD; the recent ones are searched for files without a row.
    for (int back = recentDays_ - 1; back >= 0; --back) {
        const QString shortDir = today_.addDays(-back).toString(QStringLiteral("yyyyMMdd"));
        const QDir folder(voiceRoot_ + "/" + shortDir);
        if (!folder.exists()) continue;
        const QStringList files =
            folder.entryList({QStringLiteral("*.wav")}, QDir::Files, QDir::Name);
        if (files.isEmpty()) continue;
        const core::DbResult<QSet<QString>> rows = db.VoiceNamesIn(shortDir);
        if (!rows.Ok()) {
            report.error = rows.Error;
            return report;
        }
        for (const QString& name : files) {
            if (rows.Value.contains(name) || named[shortDir].contains(name)) continue;
            const int64_t bytes = audioOnDisk(shortDir, name);
            if (bytes < 0) continue;
            TRecordRecord rec;
            if (!ParseVoiceFileName(name, rec)) {
                // Not a name this program gives: adopted with unknown numbers and the file's time.
                rec.Caller = rec.Called = QStringLiteral("?");
                rec.StartTime = QFileInfo(folder.filePath(name)).lastModified();
            }
            rec.ShortDir = shortDir;
            rec.VoiceFileName = name;
            rec.DurationTime = static_cast<qint32>(bytes / 8000);
            ops.push_back({TRecordOp::Kind::Finish, {}, rec, {}});
            fromJournal.push_back(false);
        }
    }

    // Each call in a transaction of its own (its row and the end of its journal entry together),
    // so that one entry the database refuses never holds back the others.
    for (size_t i = 0; i < ops.size(); ++i) {
        const TRecordOp& op = ops[i];
        core::DbStatus st = db.Begin();
        if (st.Ok()) st = db.Apply(op);
        if (st.Ok()) st = db.Commit();
        if (!st.Ok()) {
            db.Rollback();
            const QString what = QStringLiteral("%1/%2 (%3 -> %4): %5")
                                     .arg(op.rec.ShortDir, op.rec.VoiceFileName, op.rec.Caller,
                                          op.rec.Called, st.Error);
            if (st.Permanent())
                report.refused << what;  // refused for good: said, and left where it is
            else if (report.error.isEmpty())
                report.error = st.Error;  // tried again at the next start
            continue;
        }
        ++(fromJournal[i] ? report.recovered : report.adopted);
    }
    for (const QString& f : report.failures) log_.DebugLog(QStringLiteral("Reconcile: ") + f);
    for (const QString& f : report.refused)
        log_.DebugLog(QStringLiteral("Reconcile: refused: ") + f);
    return report;
}

}  // namespace recording
