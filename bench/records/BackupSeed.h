// Older calls for the backup to work on, shared by the backup benchmark and the voice benchmark's
// burst with a backup pass: rows that ended 40 days before `now`, each with a 64 KB voice file
// "old_<n>.wav" in day folders of 500 calls.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <cstring>

#include "core/SysDM.h"
#include "platform/DateTime.h"

namespace benchseed {

inline constexpr int kVoiceBytes = 64 * 1024;

inline bool SeedOldCalls(core::TSys_DM& dm, int rows, const QDateTime& now) {
    constexpr int kRowsPerDay = 500;
    QSqlDatabase& db = dm.MainConnection().Db();
    QRandomGenerator rng(7);
    QByteArray voice(kVoiceBytes, '\0');
    db.transaction();
    QSqlQuery q(db);
    q.prepare(QStringLiteral(
        "insert into Record_Table (Caller, Called, startTime, connectTime, voiceFileName, IOFlag, "
        "DurationTime, shortDir) values (?,?,?,?,?,?,?,?)"));
    for (int i = 0; i < rows; ++i) {
        const QDateTime end = now.addDays(-40).addSecs(-i * 10);
        const QString day = QDate(2025, 1, 1).addDays(i / kRowsPerDay).toString("yyyyMMdd");
        const QString name = QStringLiteral("old_%1.wav").arg(i);
        const QString folder = dm.DBDir() + "voiceFile/" + day;
        if (i % kRowsPerDay == 0 && !QDir().mkpath(folder)) return false;
        for (int k = 0; k < kVoiceBytes; k += 4) {
            const quint32 v = rng.generate();
            std::memcpy(voice.data() + k, &v, 4);
        }
        QFile f(folder + '/' + name);
        if (!f.open(QIODevice::WriteOnly) || f.write(voice) != kVoiceBytes) return false;
        q.addBindValue(QStringLiteral("8001"));
        q.addBindValue(QStringLiteral("139%1").arg(i, 8, 10, QChar('0')));
        q.addBindValue(platform::ToDbText(end.addSecs(-8)));
        q.addBindValue(platform::ToDbText(end));
        q.addBindValue(name);
        q.addBindValue(1);
        q.addBindValue(8);
        q.addBindValue(day);
        if (!q.exec()) return false;
    }
    return db.commit();
}

}  // namespace benchseed
