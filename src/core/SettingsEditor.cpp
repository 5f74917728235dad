// The decisions behind the settings window: apply, cancel, and a new database folder.
#include "core/SettingsEditor.h"

#include <QDir>
#include <QFileInfo>

#include "core/MainShell.h"
#include "core/SysDM.h"
#include "platform/Ipv4Text.h"
#include "platform/LogSink.h"
#include "platform/Prompter.h"

namespace core {

TSettingsEditor::TSettingsEditor(THostParam& param, TUiSettings& ui, platform::IPrompter& prompter,
                                 platform::ILogSink& log,
                                 std::function<DbStatus(const QString&)> createDatabase)
    : param_(param),
      ui_(ui),
      prompter_(prompter),
      log_(log),
      createDatabase_(std::move(createDatabase)) {}

bool TSettingsEditor::Apply(const QString& dbFileText, const QString& portText) {
    const QString title = QString::fromUtf8(kAppTitle);
    if (dbFileText.isEmpty() || !QFileInfo(dbFileText).isFile()) {
        prompter_.Error(title, QStringLiteral("数据库文件错误,请重新选择!"));
        return false;
    }
    // A port that cannot be listened on is refused here, not replaced at the next start.
    bool ok = false;
    const QString trimmed = portText.trimmed();
    const int port = trimmed.toInt(&ok, 10);
    if (!ok || trimmed.startsWith(QLatin1Char('+')) || port < 1 || port > 65535) {
        prompter_.Error(
            title,
            QStringLiteral("录音查询端口\"%1\"无效,请输入 1 到 65535 之间的数字!").arg(portText));
        return false;
    }
    // Only the stored setting changes: the database in use (and DBDir, the voice-file tree and the
    // HTTP root built on it) stays until the next start, so no recording is written where the
    // records don't point.
    param_.DBFile = dbFileText;
    param_.RemotePort = port;
    prompter_.Inform(title, QStringLiteral("配置更改成功,下次重启程序生效!"));
    return true;
}

bool TSettingsEditor::ApplyPbx(const QString& hostIP, const QString& outNo, const QString& ldNo) {
    if (!platform::IsIPv4Address(hostIP)) {
        prompter_.Error(QString::fromUtf8(kAppTitle), ExchangeAddressRefusal(hostIP));
        return false;
    }
    param_.HostIP = hostIP.trimmed();
    param_.OutNo = outNo;
    param_.LDNo = ldNo;
    return true;
}

QString ExchangeAddressRefusal(const QString& hostIP) {
    const QString what = hostIP.trimmed().isEmpty()
                             ? QStringLiteral("交换机IP地址不能为空")
                             : QStringLiteral("交换机IP地址\"%1\"无效").arg(hostIP);
    return what + QStringLiteral(",请输入如 192.168.1.100 的IP地址!");
}

void TSettingsEditor::ApplyRing(int ringFlag) { param_.RingFlag = ringFlag; }

void TSettingsEditor::SetHideTelNos(bool hide) { ui_.CheckBox_HideTelNos_Flag = hide; }

QString TSettingsEditor::PrepareDatabaseFolder(const QString& folder) {
    QString dir = folder;
    if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    const QString dbFile = dir + QString::fromLatin1(kDbFileName);
    if (!QFileInfo::exists(dbFile)) {
        const DbStatus s = createDatabase_ ? createDatabase_(dbFile)
                                           : DbStatus::Failure(QStringLiteral("no schema"));
        if (!s.Ok())
            log_.DebugLog(QStringLiteral("New database %1 not created: %2").arg(dbFile, s.Error));
    }
    const QString voiceDir = dir + QString::fromLatin1(TSys_DM::kVoiceFolder);
    if (!QDir().mkpath(voiceDir)) {
        log_.DebugLog(QStringLiteral("Folder %1 not created").arg(voiceDir));
        return QString();
    }
    return dbFile;
}

DbStatus CreateMainDatabase(const QString& dbFile, TSysDMOptions options, platform::ILogSink& log) {
    {
        // The module only opens a configured file that exists; make it first.
        TDbConnection file(QStringLiteral("newdb"));
        const DbStatus s = file.Open(dbFile, TDbConnection::Mode::ReadWriteCreate);
        if (!s.Ok()) return s;
    }
    if (!QFileInfo(dbFile).isFile()) return DbStatus::Failure(QStringLiteral("not created"));
    options.MainDbFile = dbFile;
    options.CrmDbFile.clear();
    TSys_DM dm(std::move(options), log);
    const DbStatus s = dm.Open();
    if (dm.MainDbFile() != dbFile) return DbStatus::Failure(QStringLiteral("not opened"));
    return s;
}

}  // namespace core
