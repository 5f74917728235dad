// Settings load and save in the fixed key order of sys.ini.
#include "core/HostParamFiles.h"

#include <atomic>
#include <climits>
#include <mutex>

#include "platform/AppPaths.h"
#include "platform/IniFile.h"
#include "platform/LogSink.h"
#include "platform/Prompter.h"
#include "platform/SecretStore.h"

namespace core {

namespace {
QString S(const char* utf8) { return QString::fromUtf8(utf8); }
}  // namespace

std::optional<QTime> ParseTimeOfDay(const QString& text) {
    const QString t = text.trimmed();
    for (const char* fmt : {"H:mm:ss", "H:mm"}) {
        const QTime time = QTime::fromString(t, QLatin1String(fmt));
        if (time.isValid()) return time;
    }
    return std::nullopt;
}

THostParamFiles::THostParamFiles(const platform::AppPaths& paths, platform::SecretStore& secrets,
                                 platform::IPrompter& prompter, platform::ILogSink& log)
    : paths_(paths), secrets_(secrets), prompter_(prompter), log_(log) {}

bool THostParamFiles::Fail(const QString& logLine, const QString& warning) {
    log_.DebugLog(logLine);
    // The settings are read more than once at start; the same warning is shown once.
    if (warning != shownWarning_) prompter_.Warn(QString(), warning);
    shownWarning_ = warning;
    return false;
}

int ReadCheckedNumber(const platform::IniFile& ini, const QString& section, const QString& key,
                      int def, int lo, int hi, QStringList& bad) {
    const std::optional<int> value = ini.ReadIntegerChecked(section, key, def);
    if (value && *value >= lo && *value <= hi) return *value;
    bad << QStringLiteral("[%1] %2=%3(默认 %4)")
               .arg(section, key, ini.ReadString(section, key, QString()).trimmed())
               .arg(def);
    return def;
}

QString THostParamFiles::BadValuesWarning(const QString& file, const QStringList& values) {
    return QStringLiteral(
               "警告:系统配置文件 %1 中有无效的值,已改用默认值:%2。请改正该文件后重新启动。")
        .arg(file, values.join(u';'));
}

QString THostParamFiles::SaveWarning(const QString& file, const QString& cause) {
    return QStringLiteral("警告:无法保存系统配置文件 %1:%2").arg(file, cause);
}

bool THostParamFiles::SaveFailed(const QString& cause) {
    log_.DebugLog(QStringLiteral("settings: save failed: ") + cause);
    prompter_.Warn(QString(), SaveWarning(paths_.SysIni(), cause));
    return false;
}

QString THostParamFiles::OpenSecret(const platform::IniFile& ini, const char* section,
                                    const char* key, const QString& def) {
    const QString stored = ini.ReadString(S(section), S(key), def);
    QString error;
    if (auto plain = secrets_.Open(stored, &error)) return *plain;
    log_.DebugLog(
        QStringLiteral("settings: [%1] %2 cannot be opened: %3").arg(S(section), S(key), error));
    return def;
}

bool THostParamFiles::ReadHostParam(THostParam& p, TUiSettings& ui) {
    platform::IniFile sys, oem;
    QString error;
    if (!sys.Load(paths_.SysIni(), &error) || !oem.Load(paths_.OemIni(), &error))
        return Fail(QStringLiteral("settings: load failed: ") + error, S(kLoadWarning));

    // A value that is no number, or lies outside its range, takes its default; the keys are
    // named together in one warning at the end of the load, so that the operator can correct the
    // file.
    QStringList bad;
    auto number = [&](const char* section, const QString& key, int def, int lo = INT_MIN,
                      int hi = INT_MAX) {
        return ReadCheckedNumber(sys, S(section), key, def, lo, hi, bad);
    };

    p.Defaults.AdminUserName =
        sys.ReadString(S("Defaults"), S("AdminUserName"), S(kBuiltInAdminUserName));
    p.Defaults.AdminPassword =
        OpenSecret(sys, "Defaults", "AdminPassword", S(kBuiltInAdminPassword));

    p.HostIP = sys.ReadString(S("host"), S("IP"), S("127.0.0.1"));
    p.HostPort = sys.ReadString(S("host"), S("Port"), S("5003"));
    p.TelNo = sys.ReadString(S("User"), S("userName"), QString());
    p.TelPassword = OpenSecret(sys, "User", "password", QString());
    p.RecPwdFlag = number("User", S("recPwdFlag"), 0) != 0;
    p.OutNo = sys.ReadString(S("other"), S("outNo"), S("9"));
    p.LDNo = sys.ReadString(S("other"), S("LDNo"), S("0"));
    p.CompanyCaption = sys.ReadString(S("company"), S("caption"), QString());
    p.CompanyURL = sys.ReadString(S("company"), S("URL"), QString());
    p.SMSReturnNos = sys.ReadString(S("GSM"), S("SMSReturnNos"), QString());
    p.SMSCompany = sys.ReadString(S("GSM"), S("company"), QString());
    const std::array<int, 6> widthDefaults{20, 100, 100, 100, 100, 100};
    for (int i = 0; i < 6; ++i)
        p.ColWidths[size_t(i)] =
            number("MainDBgrid", QStringLiteral("ColWidths%1").arg(i), widthDefaults[size_t(i)]);

    p.DBFile = sys.ReadString(S("DB"), S("DBFile"), paths_.DefaultDbFile());
    p.DBDir = platform::FolderOf(p.DBFile);
    // Set by hand where a CRM program keeps its contacts; pbxrec never writes it (the key survives
    // every save like any other line it does not write).
    p.CrmDBFile = sys.ReadString(S("DB"), S("CrmDBFile"), QString());

    p.RingFlag = number("Ring", S("Flag"), 0);
    p.IncomStyle = number("Ring", S("IncomStyle"), 0);
    p.ShowConsole = number("Console", S("Visible"), 0) != 0;
    p.VoiceFileCount = number("Record", S("VoiceFileCount"), 0);
    // Set by hand (never written: the key survives every save like any line pbxrec does not write).
    p.RecordGraceSeconds = number("Record", S("GraceSeconds"), 60, 1, 86400);

    ui.Edit_RecordIP = p.HostIP;
    ui.Edit_Username = sys.ReadString(S("Record"), S("UserName"), p.Defaults.AdminUserName);
    ui.MaskEdit_Password = OpenSecret(sys, "Record", "Password", p.Defaults.AdminPassword);

    ui.Edit_BackupDB = sys.ReadString(S("Backup"), S("BackupDBFile"), QString());
    ui.SpinEdit_BakeupDays = number("Backup", S("BackupDays"), 30);
    ui.RadioGroup_BakeupMode = number("Backup", S("BackupMode"), 0);
    ui.RadioGroup_BakeupFlag = number("Backup", S("BackupFlag"), 0);
    p.LastBackupDay = -1;

    // A bad backup time does not end the load: the key takes its default and the rest is read.
    const QString backupTime = sys.ReadString(S("Backup"), S("BackupTime"), S("00:00:05"));
    if (auto t = ParseTimeOfDay(backupTime)) {
        ui.DateTimePicker_BakeupTime = *t;
    } else {
        ui.DateTimePicker_BakeupTime = QTime(0, 0, 5);
        bad << QStringLiteral("[Backup] BackupTime=%1(默认 00:00:05)").arg(backupTime.trimmed());
    }

    ui.RadioGroup_TimeSelect = number("Record", S("TimeStandard"), 0);
    p.Debug = number("system", S("Debug"), 0);
    p.HideTelNos_Flag = number("system", S("HideTelNos_Flag"), 0) != 0;
    ui.CheckBox_HideTelNos_Flag = p.HideTelNos_Flag;
    p.ProductName = oem.ReadString(S("OEM"), S("ProductName"), QString());
    p.Version = oem.ReadString(S("OEM"), S("Version"), QString());
    p.RemotePort = number("System", S("RemotePort"), 9001, 1, 65535);
    p.MinFreeDiskMB = number("Record", S("MinFreeDiskMB"), 1024, 0);
    p.ClientIdleMinutes = number("System", S("ClientIdleMinutes"), 30, 0);
    p.ClientsPerAddress = number("System", S("ClientsPerAddress"), 64, 0);
    p.ClientSearchSeconds = number("System", S("ClientSearchSeconds"), 10, 0);
    if (bad.isEmpty()) return true;
    return Fail(QStringLiteral("settings: invalid values, defaults used: ") + bad.join(u';'),
                BadValuesWarning(paths_.SysIni(), bad));
}

bool THostParamFiles::WriteSecret(platform::IniFile& ini, const char* section, const char* key,
                                  const QString& plain) {
    // An unchanged password keeps its sealed text, so a save does not rewrite it needlessly.
    const QString existing = ini.ReadString(S(section), S(key), QString());
    if (platform::SecretStore::IsSealed(existing) && secrets_.Open(existing) == plain) {
        ini.WriteString(S(section), S(key), existing);
        return true;
    }
    QString error;
    const auto sealed = secrets_.Seal(plain, &error);
    if (!sealed) {
        log_.DebugLog(
            QStringLiteral("settings: cannot seal [%1] %2: %3").arg(S(section), S(key), error));
        return false;
    }
    ini.WriteString(S(section), S(key), *sealed);
    return true;
}

namespace {

// The saves of the settings file by every THostParamFiles of the process (the main thread's and
// the voice-file counter's), in the order in which their values were taken.
struct TSettingsWriteOrder {
    std::atomic<uint64_t> taken{0};
    std::mutex mutex;      // held while the file is written
    uint64_t written = 0;  // guarded by mutex: the newest values on disk
};

TSettingsWriteOrder& WriteOrder() {
    static TSettingsWriteOrder order;
    return order;
}

}  // namespace

bool THostParamFiles::WriteHostParam(const THostParam& p, const TUiSettings& ui) {
    return WriteTaken(++WriteOrder().taken, p, ui);
}

std::function<bool()> THostParamFiles::PrepareWrite(const THostParam& p, const TUiSettings& ui) {
    const uint64_t taken = ++WriteOrder().taken;
    return [this, taken, p, ui] { return WriteTaken(taken, p, ui); };
}

bool THostParamFiles::WriteTaken(uint64_t taken, const THostParam& p, const TUiSettings& ui) {
    TSettingsWriteOrder& order = WriteOrder();
    std::lock_guard lock(order.mutex);
    if (taken < order.written) return true;  // newer values are on disk already
    if (!WriteNow(p, ui)) return false;
    order.written = taken;
    return true;
}

bool THostParamFiles::WriteNow(const THostParam& p, const TUiSettings& ui) {
    if (!platform::EnsureDir(paths_.IniDir()))
        return SaveFailed(QStringLiteral("无法创建文件夹 ") + paths_.IniDir());
    platform::IniFile ini;
    QString error;
    if (!ini.Load(paths_.SysIni(), &error)) return SaveFailed(error);

    ini.WriteString(S("host"), S("IP"), p.HostIP);
    ini.WriteString(S("host"), S("Port"), p.HostPort);
    ini.WriteString(S("user"), S("userName"), p.TelNo);
    bool ok = WriteSecret(ini, "user", "passWord", p.TelPassword);
    ini.WriteBool(S("user"), S("recPwdFlag"), p.RecPwdFlag);
    ini.WriteString(S("other"), S("outNo"), p.OutNo);
    ini.WriteString(S("other"), S("lDNo"), p.LDNo);
    ini.WriteString(S("company"), S("caption"), p.CompanyCaption);
    ini.WriteString(S("Company"), S("URL"), p.CompanyURL);
    ini.WriteString(S("GSM"), S("SMSReturnNos"), p.SMSReturnNos);
    ini.WriteString(S("GSM"), S("company"), p.SMSCompany);
    for (int i = 0; i < 6; ++i)
        ini.WriteInteger(S("MainDBgrid"), QStringLiteral("ColWidths%1").arg(i),
                         p.ColWidths[size_t(i)]);
    ini.WriteString(S("DB"), S("DBFile"), p.DBFile);
    ini.WriteInteger(S("Ring"), S("Flag"), p.RingFlag);
    ini.WriteInteger(S("Ring"), S("IncomStyle"), p.IncomStyle);
    ini.WriteInteger(S("Console"), S("Visible"), p.ShowConsole ? 1 : 0);
    ini.WriteInteger(S("Record"), S("VoiceFileCount"), p.VoiceFileCount);
    // The window's user name and password are what is stored (they replace the record's).
    ini.WriteString(S("Record"), S("UserName"), ui.Edit_Username);
    ok = WriteSecret(ini, "Record", "Password", ui.MaskEdit_Password) && ok;
    ini.WriteString(S("Backup"), S("BackupDBFile"), ui.Edit_BackupDB);
    ini.WriteInteger(S("Backup"), S("BackupDays"), ui.SpinEdit_BakeupDays);
    ini.WriteInteger(S("Backup"), S("BackupMode"), ui.RadioGroup_BakeupMode);
    ini.WriteInteger(S("Backup"), S("BackupFlag"), ui.RadioGroup_BakeupFlag);
    ini.WriteString(S("Backup"), S("BackupTime"),
                    ui.DateTimePicker_BakeupTime.toString(QStringLiteral("HH:mm:ss")));
    ini.WriteInteger(S("Record"), S("TimeStandard"), ui.RadioGroup_TimeSelect);
    ini.WriteBool(S("system"), S("HideTelNos_Flag"), ui.CheckBox_HideTelNos_Flag);
    ini.WriteInteger(S("System"), S("RemotePort"), p.RemotePort);
    ini.WriteInteger(S("Record"), S("MinFreeDiskMB"), p.MinFreeDiskMB);
    ini.WriteInteger(S("System"), S("ClientIdleMinutes"), p.ClientIdleMinutes);
    ini.WriteInteger(S("System"), S("ClientsPerAddress"), p.ClientsPerAddress);
    ini.WriteInteger(S("System"), S("ClientSearchSeconds"), p.ClientSearchSeconds);
    ini.WriteString(S("Defaults"), S("AdminUserName"), p.Defaults.AdminUserName);
    ok = WriteSecret(ini, "Defaults", "AdminPassword", p.Defaults.AdminPassword) && ok;
    // A password that cannot be sealed is never written in clear: the file stays as it was.
    if (!ok) return SaveFailed(QStringLiteral("密码无法加密保存(密钥文件不可用)"));

    if (!ini.Save(paths_.SysIni(), &error, 0600)) return SaveFailed(error);
    return true;
}

}  // namespace core
