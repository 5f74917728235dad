// Loading and saving the settings record and the window values: ini/sys.ini and ini/OEM.ini.
#pragma once

#include <QString>
#include <QStringList>
#include <QTime>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/HostParam.h"

namespace platform {
class AppPaths;
class IniFile;
class ILogSink;
class IPrompter;
class SecretStore;
}  // namespace platform

namespace core {

// The settings files of one installation.
//
// Load reads ini/sys.ini and ini/OEM.ini; save writes ini/sys.ini only (created with mode 0600,
// written atomically, every other line of the file kept). The passwords [Record] Password,
// [user] passWord and [Defaults] AdminPassword are stored sealed by the secret store; a plain
// value left by an older install is read as it is and sealed by the next save. No password is
// ever logged or shown.
//
// Main thread only. The references must outlive the object.
// The whole number under `key` of the settings file, when it lies in lo..hi; `def` when it is
// missing or empty, and also when it is no number or out of range, which then adds
// "[section] key=value(默认 def)" to `bad` (for BadValuesWarning).
int ReadCheckedNumber(const platform::IniFile& ini, const QString& section, const QString& key,
                      int def, int lo, int hi, QStringList& bad);

class THostParamFiles {
  public:
    static constexpr const char* kLoadWarning = "警告:没找到系统配置文件,系统可能无法运行!";
    // A failed save names its cause: "警告:无法保存系统配置文件 <file>:<cause>".
    static QString SaveWarning(const QString& file, const QString& cause);
    // Values of the settings file that are no number, lie outside their range or (BackupTime)
    // are no time of day, each "[section] key=value(默认 default)": "警告:系统配置文件 <file>
    // 中有无效的值,已改用默认值:<values>。请改正该文件后重新启动。".
    static QString BadValuesWarning(const QString& file, const QStringList& values);

    THostParamFiles(const platform::AppPaths& paths, platform::SecretStore& secrets,
                    platform::IPrompter& prompter, platform::ILogSink& log);

    // Fills the record and the window values from the files; a missing file, section or key, or
    // an empty value, takes the default. A value that is no number or lies outside its range
    // ([Record] GraceSeconds 1..86400, [System] RemotePort 1..65535, [Record] MinFreeDiskMB,
    // [System] ClientIdleMinutes, ClientsPerAddress and ClientSearchSeconds not negative), and a
    // [Backup] BackupTime that is no time of day, take their defaults, every other key is still
    // read, and one warning names them all (BadValuesWarning). Leaves RecordUserName,
    // RecordPassword, TimeStandard, BackupRunning and Edit_RecordPort as they are. Returns false
    // when a warning was due; a warning the same as the last one shown is not shown again (the
    // settings are read more than once at start).
    bool ReadHostParam(THostParam& p, TUiSettings& ui);

    // Saves every stored field and window value into ini/sys.ini (creating the ini folder when
    // missing). Not saved: Debug, ProductName, Version, DBDir, BackupRunning, LastBackupDay and
    // the record's TimeStandard (the window's choice is saved). On failure shows the save warning
    // with its cause (a full disk, a folder that cannot be made, a password that cannot be
    // sealed) and returns false; the file on disk is then unchanged.
    bool WriteHostParam(const THostParam& p, const TUiSettings& ui);

    // Takes the values now and returns the save of them, to be run later on any one thread (the
    // object must outlive it). Every save of ini/sys.ini in the process is ordered by when its
    // values were taken: a save whose values are older than those already written does nothing
    // (and reports success), so a save run late never puts back an older setting.
    std::function<bool()> PrepareWrite(const THostParam& p, const TUiSettings& ui);

  private:
    QString OpenSecret(const platform::IniFile& ini, const char* section, const char* key,
                       const QString& def);
    bool WriteSecret(platform::IniFile& ini, const char* section, const char* key,
                     const QString& plain);
    bool Fail(const QString& logLine, const QString& warning);
    bool SaveFailed(const QString& cause);
    bool WriteTaken(uint64_t taken, const THostParam& p, const TUiSettings& ui);
    bool WriteNow(const THostParam& p, const TUiSettings& ui);

    const platform::AppPaths& paths_;
    platform::SecretStore& secrets_;
    platform::IPrompter& prompter_;
    platform::ILogSink& log_;
    QString shownWarning_;
};

// Parses a time of day as the settings file holds it ("HH:MM:SS", also "H:MM:SS" and "H:MM").
std::optional<QTime> ParseTimeOfDay(const QString& text);

}  // namespace core
