// Keeps the rows that the database refused, so that a full disk or a locked file never drops one.
#include "recording/RecordSpool.h"

#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstring>

#include "platform/DateTime.h"

namespace recording {

namespace {

// Each step becomes one flat object: the kind as "start" or "finish", the journal key as keyDir
// and keyName, the row's fields under their own names with the start time as database text, and
// the rowKey. FromJson reads back these same names.
QJsonObject ToJson(const TRecordOp& op) {
    const TRecordRecord& r = op.rec;
    return QJsonObject{
        {"op", op.kind == TRecordOp::Kind::Start ? "start" : "finish"},
        {"keyDir", op.key.ShortDir},
        {"keyName", op.key.VoiceFileName},
        {"Caller", r.Caller},
        {"Called", r.Called},
        {"StartTime", platform::ToDbText(r.StartTime)},
        {"IOFlag", r.IOFlag},
        {"VoiceFileName", r.VoiceFileName},
        {"DivertSource", r.DivertSource},
        {"DivertTarget", r.DivertTarget},
        {"DurationTime", r.DurationTime},
        {"ShortDir", r.ShortDir},
        {"rowKey", op.rowKey},
    };
}

// Only the "op" field decides whether a line is a step at all; any other value returns false, and
// the caller counts the line as damage. Fields that are absent come back as empty strings or zero.
bool FromJson(const QJsonObject& o, TRecordOp& op) {
    const QString kind = o.value("op").toString();
    if (kind != "start" && kind != "finish") return false;
    op.kind = kind == "start" ? TRecordOp::Kind::Start : TRecordOp::Kind::Finish;
    op.key = {o.value("keyDir").toString(), o.value("keyName").toString()};
    TRecordRecord& r = op.rec;
    r.Caller = o.value("Caller").toString();
    r.Called = o.value("Called").toString();
    // A time that cannot be read is kept as none: the step is not dropped here, the store then
    // refuses it for good (and sets it aside with its numbers) or keeps the journal entry.
    r.StartTime = platform::FromDbText(o.value("StartTime").toString()).value_or(QDateTime());
    r.IOFlag = static_cast<qint16>(o.value("IOFlag").toInt());
    r.VoiceFileName = o.value("VoiceFileName").toString();
    r.DivertSource = o.value("DivertSource").toString();
    r.DivertTarget = o.value("DivertTarget").toString();
    r.DurationTime = o.value("DurationTime").toInt();
    r.ShortDir = o.value("ShortDir").toString();
    op.rowKey = o.value("rowKey").toString();
    return true;
}

}  // namespace

// A file that cannot be opened yields no steps, and the error is set only when the file exists, so
// a missing spool reads as empty without any error.
std::vector<TRecordOp> TRecordSpool::Load(TSpoolDamage* damage, QString* error) const {
    std::vector<TRecordOp> ops;
    TSpoolDamage found;
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error && f.exists()) *error = QStringLiteral("read %1: %2").arg(path_, f.errorString());
    } else {
        while (!f.atEnd()) {
            const QByteArray raw = f.readLine();
            const QByteArray line = raw.trimmed();
            if (line.isEmpty()) continue;
            TRecordOp op;
            const QJsonDocument doc = QJsonDocument::fromJson(line);
            // A line that cannot be parsed counts as a torn end only when it is the last line and
            // has no newline; otherwise it counts as corrupt. For example, "A\nB\nxx" gives two
            // steps and a torn end, while "A\nxx\nB\n" gives two steps and one corrupt line.
            if (doc.isObject() && FromJson(doc.object(), op))
                ops.push_back(std::move(op));
            else if (f.atEnd() && !raw.endsWith('\n'))
                found.tornEnd = true;
            else
                ++found.corruptLines;
        }
    }
    if (damage) *damage = found;
    return ops;
}

// An empty list removes the file instead of leaving it empty, and a file that is already missing
// counts as success.
QString TRecordSpool::Save(const std::vector<TRecordOp>& ops) const {
    if (ops.empty()) {
        if (QFile::exists(path_) && !QFile::remove(path_))
            return QStringLiteral("remove %1 failed").arg(path_);
        return {};
    }
    QByteArray text;
    for (const TRecordOp& op : ops)
        text += QJsonDocument(ToJson(op)).toJson(QJsonDocument::Compact) + '\n';
    // Every line ends in a newline, which is what Load relies on to tell a torn end from a corrupt
    // line.
    return platform::ReplaceFileContent(path_, text, files_);
}

QString TRecordSpool::Append(const std::vector<TRecordOp>& ops, const QStringList& reasons) const {
    QFile f(path_);
    // Unbuffered: what a failed write leaves is cut off below, and nothing is written later.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return QStringLiteral("write %1: %2").arg(path_, f.errorString());
    // The size before the write is the point the file is cut back to if the write or the sync
    // fails.
    const qint64 before = f.size();
    QByteArray text;
    for (size_t i = 0; i < ops.size(); ++i) {
        QJsonObject o = ToJson(ops[i]);
        // When there are fewer reasons than steps, the later steps carry no "reason" field;
        // FromJson never reads that field.
        if (i < size_t(reasons.size())) o.insert("reason", reasons[qsizetype(i)]);
        text += QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    }
    QString error;
    // The injected Sync is used when it is set; otherwise fsync runs on the handle, and errno is
    // read right after a failure.
    if (f.write(text) != text.size())
        error = f.errorString();
    else if ((files_.Sync ? files_.Sync(f.handle()) : ::fsync(f.handle())) != 0)
        error = QString::fromLocal8Bit(std::strerror(errno));
    if (error.isEmpty()) return {};
    // A torn last line would hide what follows it: the file keeps only what it held before.
    (void)f.resize(before);
    return QStringLiteral("write %1: %2").arg(path_, error);
}

// Lines that are not removed, unreadable ones included, are copied byte for byte. A step with an
// empty rowKey is never removed, even if the set holds the empty string.
QString TRecordSpool::Remove(const QSet<QString>& rowKeys, int* removed) const {
    *removed = 0;
    QFile in(path_);
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("read %1: %2").arg(path_, in.errorString());
    QByteArray kept;
    while (!in.atEnd()) {
        const QByteArray line = in.readLine();
        const QJsonDocument doc = QJsonDocument::fromJson(line.trimmed());
        TRecordOp op;
        if (doc.isObject() && FromJson(doc.object(), op) && rowKeys.contains(op.rowKey) &&
            !op.rowKey.isEmpty()) {
            ++*removed;
            continue;
        }
        kept += line;
    }
    // A read error returns before anything is rewritten, so the file is left untouched.
    if (in.error() != QFileDevice::NoError)
        return QStringLiteral("read %1: %2").arg(path_, in.errorString());
    in.close();
    // Nothing matched, so the file is not rewritten at all.
    if (*removed == 0) return {};
    const QString error = platform::ReplaceFileContent(path_, kept, files_);
    // The count is reset because a failed replace leaves the old content in place, so no line
    // actually went.
    if (!error.isEmpty()) *removed = 0;
    return error;
}

}  // namespace recording
