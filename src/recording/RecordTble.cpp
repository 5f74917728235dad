// Stores each finished call as a Record_Table row, enriched from the CRM database when present.
#include "recording/RecordTble.h"

#include <QSqlQuery>
#include <QVariant>

#include "core/CrmLookup.h"
#include "core/DbConnection.h"
#include "platform/DateTime.h"
#include "platform/LogSink.h"

namespace recording {

namespace {

// True when the text holds only blanks and control characters (or nothing).
bool IsBlank(const QString& s) {
    for (QChar c : s)
        if (c.unicode() > u' ') return false;
    return true;
}

QString NumberOrQuestionMark(const QString& number) {
    return number.isEmpty() ? QStringLiteral("?") : number;
}

}  // namespace

TRecordTble::TRecordTble(core::TDbConnection& mainDb, core::ICrmLookup& crm,
                         platform::ILogSink& log)
    : db_(mainDb), crm_(crm), log_(log) {}

TAddRecordResult TRecordTble::AddRecord(const TRecordRecord& r) {
    // A call is refused only when both numbers are blank. With one blank number the row is still
    // stored: an empty number becomes "?", but a number holding only spaces is stored as it is,
    // since NumberOrQuestionMark checks only for empty.
    if (IsBlank(r.Caller) && IsBlank(r.Called)) return {TAddRecordStatus::NoNumber, -1, {}};
    // With kMaxDurationSeconds at 24 × 86400 = 2,073,600, a DurationTime of 2,073,600 is stored
    // and 2,073,601 is refused. The check comes before any CRM lookup or database access.
    if (r.DurationTime > kMaxDurationSeconds) {
        log_.DebugLog(QStringLiteral("Call record %1 -> %2 not stored: duration %3 s")
                          .arg(r.Caller, r.Called)
                          .arg(r.DurationTime));
        return {TAddRecordStatus::TooLong, -1, {}};
    }
    // An invalid start time is answered as Failed with its text in Error, before any CRM lookup is
    // made.
    if (!r.StartTime.isValid()) {
        const QString error = QStringLiteral("Call record %1 -> %2 not stored: no start time")
                                  .arg(r.Caller, r.Called);
        log_.DebugLog(error);
        return {TAddRecordStatus::Failed, -1, error};
    }

    // Only IOFlag 1 makes the Caller the extension; any other value, 0 or 2 alike, takes the
    // Called as the extension. Example: IOFlag 1, Caller "801", Called "555" looks up user "801"
    // and the customer class of "555".
    const bool callerIsExtension = r.IOFlag == 1;
    const QString& extension = callerIsExtension ? r.Caller : r.Called;
    const QString& otherParty = callerIsExtension ? r.Called : r.Caller;
    core::DbResult<core::TExtUser> user = crm_.GetExtUser(extension);
    // A failed lookup does not block the row: its value is reset to a default TExtUser, and the
    // row is stored without a user.
    if (!user.Ok()) {
        log_.DebugLog(QStringLiteral("Call record stored without CRM user: %1").arg(user.Error));
        user.Value = core::TExtUser{};
    }
    core::DbResult<QString> customerClass = crm_.GetCustomerClass(otherParty);
    if (!customerClass.Ok()) {
        log_.DebugLog(QStringLiteral("Call record stored without customer class: %1")
                          .arg(customerClass.Error));
        customerClass.Value.clear();
    }

    // Example: StartTime 10:00:00 with DurationTime 90 gives a connectTime of 10:01:30.
    const QDateTime connectTime = r.StartTime.addSecs(r.DurationTime);
    QSqlQuery q(db_.Db());
    // The fourteen bound values are positional, so their order must match the column list exactly.
    const core::DbStatus s = core::RunSql(
        q,
        QStringLiteral("insert into Record_Table (Caller, Called, startTime, connectTime, "
                       "voiceFileName, IOFlag, DivertSource, DivertTarget, DurationTime, shortDir, "
                       "Users_ID, Users_Name, Users_WorkNo, Customer_Class_Str) "
                       "values (?,?,?,?,?,?,?,?,?,?,?,?,?,?)"),
        {NumberOrQuestionMark(r.Caller), NumberOrQuestionMark(r.Called),
         platform::ToDbText(r.StartTime), platform::ToDbText(connectTime), r.VoiceFileName,
         r.IOFlag, r.DivertSource, r.DivertTarget, r.DurationTime, r.ShortDir, user.Value.ID,
         user.Value.Name, user.Value.WorkNo, customerClass.Value});
    if (!s.Ok()) {
        log_.DebugLog(
            QStringLiteral("Call record %1 -> %2 not stored: %3").arg(r.Caller, r.Called, s.Error));
        return {TAddRecordStatus::Failed, -1, s.Error};
    }
    // If the driver reports no insert id, the answer is still Stored, but with ID -1.
    const QVariant id = q.lastInsertId();
    return {TAddRecordStatus::Stored, id.isValid() ? id.toInt() : -1, {}};
}

}  // namespace recording
