// The program's settings: the record every subsystem reads, and the values the main window shows.
#pragma once

#include <QString>
#include <QTime>
#include <array>

namespace core {

// Built-in defaults of the administrator account: the name and password of the account that a new
// database gets, and the defaults of the recording-link login. They are the defaults of the
// [Defaults] keys of sys.ini. Those keys act only when a database gets its Users_Table (the first
// start on a new database) and as the recording-link login while [Record] holds none; the
// password of an existing account is changed in the account window ("帐户管理").
inline constexpr const char* kBuiltInAdminUserName = "admin";
inline constexpr const char* kBuiltInAdminPassword = "qelup";

// Values of [Defaults] in sys.ini (AdminUserName; AdminPassword, stored sealed).
struct TDefaults {
    QString AdminUserName = QString::fromLatin1(kBuiltInAdminUserName);
    QString AdminPassword = QString::fromLatin1(kBuiltInAdminPassword);
};

// The settings record. Loaded and saved by THostParamFiles; everything else reads it. Owned by
// the main thread; other threads only read fields that change at load time (`DBDir`) or get their
// own copy (the log gate keeps its own atomic copy of `Debug`).
struct THostParam {
    QString HostIP = QStringLiteral("127.0.0.1");  // PBX address
    QString HostPort = QStringLiteral("5003");     // PBX TCP port of the console link
    QString TelNo;                                 // console phone number
    QString TelPassword;                           // console password (kept when RecPwdFlag)
    bool RecPwdFlag = false;                       // remember the console password
    QString OutNo = QStringLiteral("9");           // outside-line prefix
    QString LDNo = QStringLiteral("0");            // long-distance prefix
    QString CompanyCaption;
    QString CompanyURL;
    QString SMSReturnNos;  // SMS reply number
    QString SMSCompany;    // SMS company signature
    QString DBFile;        // main database; empty before the first load (default: AppPaths)
    QString CrmDBFile;  // contacts database of the companion CRM program; empty = none (read only)
    std::array<int, 6> ColWidths{20, 100, 100, 100, 100, 100};
    int RingFlag = 0;             // ring tone: 0 on, 1 off
    int IncomStyle = 0;           // incoming call: 0 a window, 1 a tray balloon
    bool ShowConsole = false;     // the operator console is shown ("工具" / "操作台")
    int VoiceFileCount = 0;       // voice files made since the current day folder was created
    int RecordGraceSeconds = 60;  // calls kept recording through a recording-link outage
    QString RecordUserName;       // recording-link user name, set from the main window at close
    QString RecordPassword;       // recording-link password, set from the main window at close
    QString DBDir;                // folder of DBFile with its trailing separator (computed at load)
    bool BackupRunning = false;
    int LastBackupDay = -1;  // day of the month of the last backup pass; -1 after every load
    int TimeStandard = 0;    // record-time standard, set from the main window at close
    int Debug = 0;           // non-zero switches the diagnostics log on; never saved
    bool HideTelNos_Flag = false;
    QString ProductName;    // OEM.ini: window title
    QString Version;        // OEM.ini: window title
    int RemotePort = 9001;  // port of the client query service
    // Less free disk space than this (in MB) on the voice or database folder is a storage fault
    // shown to the operator.
    int MinFreeDiskMB = 1024;
    int ClientIdleMinutes = 30;    // query service: a connection idle this long is closed (0 never)
    int ClientsPerAddress = 64;    // query service: connections one address may hold (0 no limit)
    int ClientSearchSeconds = 10;  // query service: a search running longer is stopped (0 never)
    TDefaults Defaults;
};

// The values that the windows show and edit and that are saved beside the record: the main
// window's recording-link fields, record-time choice and backup settings, and the settings
// window's hide-numbers check box. Windows bind their controls to this model; load and save work
// without any window.
struct TUiSettings {
    QString Edit_RecordIP;                             // recording-link PBX address ([host] IP)
    QString Edit_RecordPort = QStringLiteral("5003");  // recording-link port (not loaded)
    QString Edit_Username;                             // [Record] UserName
    QString MaskEdit_Password;                         // [Record] Password
    int RadioGroup_TimeSelect = 0;  // [Record] TimeStandard: 0 exchange, 1 PC clock
    QString Edit_BackupDB;          // [Backup] BackupDBFile
    int SpinEdit_BakeupDays = 30;   // [Backup] BackupDays
    int RadioGroup_BakeupMode = 0;  // [Backup] BackupMode
    int RadioGroup_BakeupFlag = 0;  // [Backup] BackupFlag: 0 on, 1 off
    QTime DateTimePicker_BakeupTime = QTime(0, 0, 5);  // [Backup] BackupTime
    bool CheckBox_HideTelNos_Flag = false;  // settings window: saved as [system] HideTelNos_Flag
};

}  // namespace core
