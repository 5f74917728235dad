// Watches the storage of calls and tells the operator when it fails and when it recovers.
#include "recording/StorageMonitor.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "platform/LogSink.h"
#include "platform/Prompter.h"
#include "platform/QueuedCall.h"
#include "recording/RecordStoreDb.h"

namespace recording {

namespace {
const QString kTitle = QStringLiteral("录音存储");

QString Errno(const QString& op, const QString& path, int err) {
    return QStringLiteral("%1 %2: %3").arg(op, path, QString::fromLocal8Bit(std::strerror(err)));
}

QString ThreadFaultText(const QString& thread, const QString& what) {
    return QStringLiteral("线程 %1 出现异常,已继续运行:%2").arg(thread, what);
}
}  // namespace

qint64 TPosixStorageProbe::FreeBytes(const QString& path) {
    // The nearest folder that exists (the voice root may not be made yet).
    QFileInfo info(path);
    while (!info.exists() && !info.absolutePath().isEmpty() && info.absolutePath() != "/")
        info = QFileInfo(info.absolutePath());
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(info.absoluteFilePath()).constData(), &st) != 0) return -1;
    return static_cast<qint64>(st.f_bavail) * static_cast<qint64>(st.f_frsize);
}

bool TPosixStorageProbe::Exists(const QString& file) { return QFileInfo::exists(file); }

QString TPosixStorageProbe::WriteCheck(const QString& folder) {
    if (!QDir().mkpath(folder)) return Errno(QStringLiteral("create folder"), folder, errno);
    QByteArray name = QFile::encodeName(folder + "/.write-check-XXXXXX");
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return Errno(QStringLiteral("create"), folder, errno);
    ::close(fd);
    ::unlink(name.constData());
    return {};
}

TStorageMonitor::TStorageMonitor(TStorageMonitorConfig config, IStorageProbe& probe,
                                 platform::INotifier& notifier, platform::ILogSink& errorLog,
                                 StateHandler showState)
    : config_(std::move(config)),
      probe_(probe),
      notifier_(notifier),
      errorLog_(errorLog),
      showState_(std::move(showState)) {}

void TStorageMonitor::Check() {
    // A file deleted while no call ends is seen here; the store sees it at its next batch.
    if (!probe_.Exists(config_.dbFile))
        Set(Fault::DatabaseFile, QStringLiteral("数据库文件已被删除:%1").arg(config_.dbFile));
    else if (!storeSawDeletion_)
        Set(Fault::DatabaseFile, QString());
    const QString write = probe_.WriteCheck(config_.voiceRoot);
    Set(Fault::VoiceFolder,
        write.isEmpty() ? QString() : QStringLiteral("录音文件夹无法写入:%1").arg(write));

    QString space;
    QString spacePath;
    for (const QString& path : {config_.voiceRoot, QFileInfo(config_.dbFile).absolutePath()}) {
        const qint64 free = probe_.FreeBytes(path);
        if (free >= 0 && free < config_.minFreeBytes) {
            space = QStringLiteral("磁盘空间不足:%1 只剩 %2 MB(下限 %3 MB)")
                        .arg(path)
                        .arg(free / (1024 * 1024))
                        .arg(config_.minFreeBytes / (1024 * 1024));
            spacePath = path;
            break;
        }
    }
    // The free space changes at every check while calls are recorded: a spell of low space on
    // one folder is one error-log line (and its end another), the status bar showing the figure
    // of the last check.
    const bool sameSpell = !space.isEmpty() && spacePath == lowSpacePath_ &&
                           !faults_[static_cast<size_t>(Fault::DiskSpace)].isEmpty();
    lowSpacePath_ = spacePath;
    Set(Fault::DiskSpace, space, /*logged=*/sameSpell);
}

void TStorageMonitor::SetDatabaseError(const QString& error) {
    // A deleted file is its own fault: the operator must put the file back, not free space.
    const bool deleted = IsDatabaseFileGone(error);
    storeSawDeletion_ = deleted;
    const QString file =
        deleted ? QStringLiteral("数据库文件已被删除:%1").arg(config_.dbFile) : QString();
    const QString write = !error.isEmpty() && !deleted
                              ? QStringLiteral("数据库无法写入,通话记录暂存待写:%1").arg(error)
                              : QString();
    // One fault turning into the other is never told as a recovery: the new one is set first.
    if (deleted) {
        Set(Fault::DatabaseFile, file);
        Set(Fault::Database, write);
    } else {
        Set(Fault::Database, write);
        Set(Fault::DatabaseFile, file);
    }
}

void TStorageMonitor::SetSpoolError(const QString& error) {
    Set(Fault::Spool,
        error.isEmpty()
            ? QString()
            : QStringLiteral("通话记录暂存文件无法写入,程序若此时退出将丢失记录:%1").arg(error));
}

void TStorageMonitor::SetSettingsSaveError(const QString& error) {
    Set(Fault::Settings, error.isEmpty()
                             ? QString()
                             : QStringLiteral("设置无法保存,录音文件计数未写入:%1").arg(error));
}

void TStorageMonitor::SetRejected(int total, const QString& file, const QString& reason) {
    if (total <= 0) return;
    Set(Fault::Rejected,
        QStringLiteral("%1 条通话记录被数据库拒绝,已另存于 %2:%3").arg(total).arg(file, reason));
}

void TStorageMonitor::NoteThreadFault(const QString& thread, const QString& what) {
    Set(Fault::Thread, ThreadFaultText(thread, what));
}

platform::ThreadFaultHandler TStorageMonitor::ThreadFaultHandler(QObject* context) {
    return [this, context](const QString& thread, const QString& what) {
        const QString text = ThreadFaultText(thread, what);
        errorLog_.DebugLog(text);
        platform::PostQueuedCall(context,
                                 [this, text] { Set(Fault::Thread, text, /*logged=*/true); });
    };
}

bool TStorageMonitor::Failing() const {
    for (const QString& f : faults_)
        if (!f.isEmpty()) return true;
    return false;
}

QString TStorageMonitor::Summary() const {
    QStringList lines;
    for (const QString& f : faults_)
        if (!f.isEmpty()) lines << f;
    return lines.join(QLatin1Char('\n'));
}

QString TStorageMonitor::StateText() const {
    for (const QString& f : faults_)
        if (!f.isEmpty()) return QStringLiteral("存储故障:") + f;
    return QStringLiteral("存储正常");
}

void TStorageMonitor::Set(Fault f, const QString& text, bool logged) {
    QString& now = faults_[static_cast<size_t>(f)];
    if (now == text) return;
    const bool wasFailing = Failing();
    const QString before = now;
    now = text;
    if (!text.isEmpty() && before.isEmpty()) {
        if (!logged) errorLog_.DebugLog(text);
        notifier_.Balloon(kTitle, text, platform::BoxIcon::Error);
    } else if (text.isEmpty()) {
        errorLog_.DebugLog(QStringLiteral("已恢复:") + before);
        if (wasFailing && !Failing())
            notifier_.Balloon(kTitle, QStringLiteral("录音存储已恢复正常"),
                              platform::BoxIcon::Information);
    } else if (!logged) {
        errorLog_.DebugLog(text);  // the same fault, another detail: logged, no second balloon
    }
    if (showState_) showState_(StateText(), Failing());
}

}  // namespace recording
