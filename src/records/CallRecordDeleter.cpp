// Deletion of one call record and its voice file, committed only when both are gone.
#include "records/CallRecordDeleter.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include "core/DbConnection.h"
#include "platform/LogSink.h"
#include "records/StoredVoicePath.h"

namespace records {

namespace {

// The engine's result codes of a lock held by another connection (the low byte of extended codes).
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;

bool IsLockError(const QSqlError& e) {
    bool ok = false;
    const int code = e.nativeErrorCode().toInt(&ok) & 0xff;
    return ok && (code == kSqliteBusy || code == kSqliteLocked);
}

}  // namespace

TCallRecordDeleter::TCallRecordDeleter(QSqlDatabase db, QString voiceRoot, platform::ILogSink& log)
    : db_(std::move(db)), voiceRoot_(std::move(voiceRoot)), log_(log) {}

TDeleteResult TCallRecordDeleter::DeleteCallRecord(qint64 id, const QString& shortDir,
                                                   const QString& voiceFileName) {
    const TStoredVoicePath voice = RecordVoicePath(voiceRoot_, shortDir, voiceFileName);
    if (voice.kind == TStoredVoicePath::Kind::Refused) {
        log_.DebugLog(
            QStringLiteral("DeleteCallRecord ID=%1: voice file name refused, file left: %2")
                .arg(id)
                .arg(voice.path));
    }
    if (!db_.transaction()) {
        return {false,
                QStringLiteral("delete ID=%1: begin: %2").arg(id).arg(db_.lastError().text()),
                IsLockError(db_.lastError()), QStringLiteral("begin: ") + db_.lastError().text()};
    }
    // A statement that cannot be prepared is a failure as much as one that cannot run.
    QSqlQuery query(db_);
    const core::DbStatus del =
        core::RunSql(query, QStringLiteral("delete from Record_Table where ID = ?"), {id});
    if (!del.Ok()) {
        const bool locked = IsLockError(query.lastError());
        query.finish();
        db_.rollback();
        return {false, QStringLiteral("delete ID=%1: %2").arg(id).arg(del.Error), locked,
                del.Error};
    }
    query.finish();
    if (voice.kind == TStoredVoicePath::Kind::Path) {
        const QFileInfo fi(voice.path);
        // A missing file is no error; a file (or link) that stays is.
        if (fi.exists() || fi.isSymLink()) {
            QFile f(voice.path);
            if (!f.remove()) {
                const QString err = f.errorString();
                db_.rollback();
                return {false, QStringLiteral("remove %1: %2").arg(voice.path, err), false,
                        QStringLiteral("remove voice file: ") + err};
            }
        }
    }
    if (!db_.commit()) {
        const QString err = db_.lastError().text();
        const bool locked = IsLockError(db_.lastError());
        db_.rollback();
        return {false, QStringLiteral("delete ID=%1: commit: %2").arg(id).arg(err), locked,
                QStringLiteral("commit: ") + err};
    }
    return {true, QString(), false, QString()};
}

}  // namespace records
