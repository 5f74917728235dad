/*
 * Tests how THostParamFiles reads the settings ini and the OEM ini into THostParam and
 * TUiSettings, and how it saves them back. Each test uses the fixture's temporary program folder,
 * whose AppPaths, SecretStore, ScriptedPrompter and RecordingLogSink are handed to the
 * THostParamFiles under test. The prompter keeps every warning text and the log sink keeps every
 * log line, so a test can check both after a call. A read fills a default for each missing or bad
 * value and returns false when a value was bad. A save keeps a fixed section order, seals
 * passwords through the SecretStore, leaves lines it does not know untouched and reports a failure
 * through the prompter.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/HostParamFiles.h"
#include "platform/AppPaths.h"
#include "platform/GbkCodec.h"
#include "platform/IniFile.h"
#include "platform/RecordingLogSink.h"
#include "platform/ScriptedPrompter.h"
#include "platform/SecretStore.h"

using namespace core;
using namespace platform;

namespace {

// Members are built in declaration order, so dir_ must stay first: paths_, secrets_ and files_ are
// built from what comes before them.
class HostParamFilesTest : public testing::Test {
  protected:
    // The temporary folder acts as the program folder, and the secret key file's path is taken
    // from paths_. Neither the ini folder nor any ini file exists until a test writes one.
    HostParamFilesTest()
        : paths_(dir_.path()),
          secrets_(paths_.SecretKeyFile()),
          files_(paths_, secrets_, prompter_, log_) {}

    // The parent folder is made first, because tests write into an ini folder that does not exist
    // yet. A failed ASSERT here ends only this helper, not the calling test.
    void WriteFile(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(FolderOf(path));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A file that cannot be opened gives an empty array, so a comparison with the expected bytes
    // fails instead of throwing.
    QByteArray ReadFile(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // A new IniFile is loaded from disk on each call, so the result always shows the most recent
    // save.
    IniFile SysIni() {
        IniFile ini;
        ini.Load(paths_.SysIni());
        return ini;
    }

    QTemporaryDir dir_;
    AppPaths paths_;
    SecretStore secrets_;
    ScriptedPrompter prompter_;
    RecordingLogSink log_;
    THostParamFiles files_;
};

// Debug and LastBackupDay are set to non-default values first, to show that a read with no file
// resets them to 0 and -1 instead of keeping what the caller passed in. No file is not a fault:
// the read returns true and shows no prompt.
TEST_F(HostParamFilesTest, NoFilesGiveTheDefaults) {
    THostParam p;
    p.Debug = 5;
    p.LastBackupDay = 12;
    TUiSettings ui;
    EXPECT_TRUE(files_.ReadHostParam(p, ui));
    EXPECT_EQ(p.HostIP, "127.0.0.1");
    EXPECT_EQ(p.HostPort, "5003");
    EXPECT_EQ(p.OutNo, "9");
    EXPECT_EQ(p.LDNo, "0");
    EXPECT_EQ(p.ColWidths, (std::array<int, 6>{20, 100, 100, 100, 100, 100}));
    // The default database sits under AppDir, and DBDir is its folder with a trailing slash.
    EXPECT_EQ(p.DBFile, paths_.AppDir() + "Database/Notes_DB.db");
    EXPECT_EQ(p.DBDir, paths_.AppDir() + "Database/");
    EXPECT_EQ(p.RemotePort, 9001);
    EXPECT_EQ(p.Debug, 0);
    EXPECT_EQ(p.LastBackupDay, -1);
    EXPECT_EQ(ui.Edit_RecordIP, "127.0.0.1");
    EXPECT_EQ(ui.Edit_Username, "admin");
    EXPECT_EQ(ui.MaskEdit_Password, "qelup");
    EXPECT_EQ(ui.SpinEdit_BakeupDays, 30);
    EXPECT_EQ(ui.DateTimePicker_BakeupTime, QTime(0, 0, 5));
    EXPECT_TRUE(prompter_.Boxes().empty());
    EXPECT_FALSE(QFile::exists(paths_.SysIni()));  // a load never writes
}

// A save made from nothing but defaults must write every section and key in one fixed order and
// must seal the default record password.
TEST_F(HostParamFilesTest, FileCreatedFromNothingHasTheFixedOrderAndNoClearPassword) {
    THostParam p;
    TUiSettings ui;
    files_.ReadHostParam(p, ui);
    ASSERT_TRUE(files_.WriteHostParam(p, ui));
    IniFile ini = SysIni();
    EXPECT_EQ(ini.SectionNames(),
              (QStringList{"host", "user", "other", "company", "GSM", "MainDBgrid", "DB", "Ring",
                           "Console", "Record", "Backup", "system", "Defaults"}));
    EXPECT_EQ(ini.KeyNames("Record"), (QStringList{"VoiceFileCount", "UserName", "Password",
                                                   "TimeStandard", "MinFreeDiskMB"}));
    EXPECT_EQ(ini.KeyNames("user"), (QStringList{"userName", "passWord", "recPwdFlag"}));
    EXPECT_EQ(ini.KeyNames("company"), (QStringList{"caption", "URL"}));
    EXPECT_EQ(ini.KeyNames("system"),
              (QStringList{"HideTelNos_Flag", "RemotePort", "ClientIdleMinutes",
                           "ClientsPerAddress", "ClientSearchSeconds"}));
    // Debug is read but never written, so the key is absent even though THostParam has the field.
    EXPECT_FALSE(ini.ValueExists("system", "Debug"));
    EXPECT_EQ(ini.ReadString("Backup", "BackupTime", {}), "00:00:05");
    // The raw bytes are searched, so the clear password must not appear anywhere in the file, not
    // just under its own key.
    EXPECT_FALSE(ReadFile(paths_.SysIni()).contains("qelup"));
    EXPECT_TRUE(SecretStore::IsSealed(ini.ReadString("Record", "Password", {})));

    // Masking with 0777 keeps only the permission bits. 0600 means that only the owner can read
    // and write the ini file and the key file.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(paths_.SysIni()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(paths_.SecretKeyFile()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Every kind of field is changed, including UTF-8 text and a console password, and then read back
// by a second THostParamFiles.
TEST_F(HostParamFilesTest, RoundTripWithEncryptedPasswords) {
    THostParam p;
    TUiSettings ui;
    files_.ReadHostParam(p, ui);
    p.HostIP = "127.0.0.2";
    p.TelNo = "8001";
    p.TelPassword = QString::fromUtf8("控制台pw");
    p.RecPwdFlag = true;
    p.CompanyCaption = QString::fromUtf8("某公司");
    p.ColWidths = {1, 2, 3, 4, 5, 6};
    p.DBFile = "/data/rec/Notes_DB.db";
    p.IncomStyle = 1;
    p.VoiceFileCount = 77;
    p.RemotePort = 9100;
    p.MinFreeDiskMB = 2048;
    // RecordUserName is overwritten from Edit_Username on save, so this value must not come back.
    p.RecordUserName = "ignored-record-name";  // the window's value is what is stored
    ui.Edit_Username = "linkuser";
    ui.MaskEdit_Password = "linkpw";
    ui.RadioGroup_TimeSelect = 1;
    ui.Edit_BackupDB = "/bak/RecordBak_DB.db";
    ui.SpinEdit_BakeupDays = 7;
    ui.RadioGroup_BakeupMode = 2;
    ui.RadioGroup_BakeupFlag = 1;
    ui.DateTimePicker_BakeupTime = QTime(23, 30, 0);
    ui.CheckBox_HideTelNos_Flag = true;
    ASSERT_TRUE(files_.WriteHostParam(p, ui));
    const QByteArray onDisk = ReadFile(paths_.SysIni());
    EXPECT_FALSE(onDisk.contains("linkpw"));
    EXPECT_FALSE(onDisk.contains(QString::fromUtf8("控制台pw").toUtf8()));

    // A new SecretStore on the same key file stands for a restart. The sealed passwords can be
    // opened again only because the key is still on disk.
    SecretStore secrets(paths_.SecretKeyFile());  // as at the next start
    THostParamFiles next(paths_, secrets, prompter_, log_);
    THostParam q;
    TUiSettings u;
    EXPECT_TRUE(next.ReadHostParam(q, u));
    EXPECT_EQ(q.HostIP, "127.0.0.2");
    EXPECT_EQ(q.TelNo, "8001");
    EXPECT_EQ(q.TelPassword, QString::fromUtf8("控制台pw"));
    EXPECT_TRUE(q.RecPwdFlag);
    EXPECT_EQ(q.CompanyCaption, QString::fromUtf8("某公司"));
    EXPECT_EQ(q.ColWidths, (std::array<int, 6>{1, 2, 3, 4, 5, 6}));
    // DBDir is derived from DBFile when it is read: "/data/rec/Notes_DB.db" gives "/data/rec/".
    EXPECT_EQ(q.DBDir, "/data/rec/");
    EXPECT_EQ(q.IncomStyle, 1);
    EXPECT_EQ(q.VoiceFileCount, 77);
    EXPECT_EQ(q.RemotePort, 9100);
    EXPECT_EQ(q.MinFreeDiskMB, 2048);
    // HideTelNos_Flag on THostParam comes from the window's CheckBox_HideTelNos_Flag that was
    // saved.
    EXPECT_TRUE(q.HideTelNos_Flag);
    EXPECT_EQ(u.Edit_Username, "linkuser");
    EXPECT_EQ(u.MaskEdit_Password, "linkpw");
    EXPECT_EQ(u.RadioGroup_TimeSelect, 1);
    EXPECT_EQ(u.Edit_BackupDB, "/bak/RecordBak_DB.db");
    EXPECT_EQ(u.SpinEdit_BakeupDays, 7);
    EXPECT_EQ(u.RadioGroup_BakeupMode, 2);
    EXPECT_EQ(u.RadioGroup_BakeupFlag, 1);
    EXPECT_EQ(u.DateTimePicker_BakeupTime, QTime(23, 30, 0));
    EXPECT_TRUE(u.CheckBox_HideTelNos_Flag);

    // Saving unchanged values does not rewrite the sealed passwords.
    ASSERT_TRUE(next.WriteHostParam(q, u));
    // The file is identical byte for byte, so the sealed strings already on disk were kept rather
    // than written anew.
    EXPECT_EQ(ReadFile(paths_.SysIni()), onDisk);
}

// The old file spells the section as "User" and the key as "password", while a save writes "user"
// and "passWord". The read still finds them, so names are matched without regard to letter case.
TEST_F(HostParamFilesTest, LegacyPlainPasswordsAreReadAndSealedByTheNextSave) {
    WriteFile(paths_.SysIni(),
              "[User]\r\nuserName=8001\r\npassword=oldconsole\r\n"
              "[Record]\r\nUserName=link\r\nPassword=oldlink\r\n");
    THostParam p;
    TUiSettings ui;
    ASSERT_TRUE(files_.ReadHostParam(p, ui));
    EXPECT_EQ(p.TelPassword, "oldconsole");
    EXPECT_EQ(ui.MaskEdit_Password, "oldlink");
    // This save is the one that replaces both clear passwords with sealed ones.
    ASSERT_TRUE(files_.WriteHostParam(p, ui));
    const QByteArray onDisk = ReadFile(paths_.SysIni());
    EXPECT_FALSE(onDisk.contains("oldconsole"));
    EXPECT_FALSE(onDisk.contains("oldlink"));
    THostParam q;
    TUiSettings u;
    files_.ReadHostParam(q, u);
    EXPECT_EQ(q.TelPassword, "oldconsole");
    EXPECT_EQ(u.MaskEdit_Password, "oldlink");
}

// The "<missing>" default is not returned, so the key is written with an empty value rather than
// left out.
TEST_F(HostParamFilesTest, ForgottenConsolePasswordIsSavedEmpty) {
    THostParam p;
    TUiSettings ui;
    files_.ReadHostParam(p, ui);
    p.TelPassword.clear();
    ASSERT_TRUE(files_.WriteHostParam(p, ui));
    EXPECT_EQ(SysIni().ReadString("user", "passWord", "<missing>"), QString());
}

// A single bad value does not stop the load. BackupTime 25:00:00 takes the default 00:00:05, the
// read returns false, and keys after it in the same section and in later sections still load.
TEST_F(HostParamFilesTest, BadBackupTimeFallsBackAndTheRestStillLoads) {
    WriteFile(paths_.SysIni(),
              "[Backup]\r\nBackupDays=9\r\nBackupTime=25:00:00\r\n"
              "[Record]\r\nTimeStandard=1\r\n"
              "[system]\r\nDebug=1\r\nHideTelNos_Flag=1\r\nRemotePort=9200\r\n");
    // Product name and version come from the separate OEM ini, which is read in the same call.
    WriteFile(paths_.OemIni(), "[OEM]\r\nProductName=Rec\r\nVersion=3.2\r\n");
    THostParam p;
    TUiSettings ui;
    EXPECT_FALSE(files_.ReadHostParam(p, ui));
    EXPECT_EQ(
        prompter_.Texts(),
        std::vector<QString>{THostParamFiles::BadValuesWarning(
            paths_.SysIni(), {QStringLiteral("[Backup] BackupTime=25:00:00(默认 00:00:05)")})});
    EXPECT_EQ(ui.DateTimePicker_BakeupTime, QTime(0, 0, 5));
    EXPECT_EQ(ui.SpinEdit_BakeupDays, 9);
    EXPECT_EQ(ui.RadioGroup_TimeSelect, 1);
    EXPECT_EQ(p.Debug, 1);
    EXPECT_TRUE(p.HideTelNos_Flag);
    EXPECT_EQ(p.RemotePort, 9200);
    EXPECT_EQ(p.ProductName, "Rec");
    EXPECT_EQ(p.Version, "3.2");
}

// Section and key names in another letter case, an OEM file in GBK and a value that is not a
// number, all in one read.
TEST_F(HostParamFilesTest, OtherCaseGbkOemAndBadNumbers) {
    WriteFile(paths_.SysIni(),
              "[HOST]\r\nIP=127.0.0.9\r\n[SYSTEM]\r\nDEBUG=2\r\nREMOTEPORT=abc\r\n"
              "[ring]\r\nincomstyle=1\r\n[backup]\r\nbackuptime=7:05\r\n");
    // EncodeGbk stores the OEM text as GBK bytes. ProductName can match the UTF-8 literal only if
    // the read decodes GBK.
    WriteFile(paths_.OemIni(), EncodeGbk(QString::fromUtf8("[OEM]\r\nProductName=录音系统\r\n")));
    THostParam p;
    TUiSettings ui;
    // The bad number is named as the file spells its key; the rest is read.
    EXPECT_FALSE(files_.ReadHostParam(p, ui));
    EXPECT_EQ(prompter_.Texts(),
              std::vector<QString>{THostParamFiles::BadValuesWarning(
                  paths_.SysIni(), {QStringLiteral("[System] RemotePort=abc(默认 9001)")})});
    EXPECT_EQ(p.HostIP, "127.0.0.9");
    EXPECT_EQ(ui.Edit_RecordIP, "127.0.0.9");
    EXPECT_EQ(p.Debug, 2);
    EXPECT_EQ(p.RemotePort, 9001);
    EXPECT_EQ(p.IncomStyle, 1);
    // "7:05" has no seconds and a one-digit hour, but it is accepted as 07:05:00 and causes no
    // warning.
    EXPECT_EQ(ui.DateTimePicker_BakeupTime, QTime(7, 5, 0));
    EXPECT_EQ(p.ProductName, QString::fromUtf8("录音系统"));
}

// A value that is no number or lies outside its range takes the default and is named in the
// warning; a value inside its range, and an empty one, are no fault.
TEST_F(HostParamFilesTest, BadNumbersTakeTheirDefaultsAndAreNamed) {
    // Each case writes one line under its section, followed by a [host] section. field picks the
    // integer that is checked, and a null named means the read must return true and show no
    // prompt.
    struct Case {
        const char* line;  // under its section
        const char* section;
        int (*field)(const THostParam&);
        int expected;
        const char* named;  // in the warning; null: no warning
    };
    // These lambdas capture nothing, so they convert to the plain function pointer that
    // Case::field holds.
    auto grace = [](const THostParam& p) { return p.RecordGraceSeconds; };
    auto port = [](const THostParam& p) { return p.RemotePort; };
    auto minFree = [](const THostParam& p) { return p.MinFreeDiskMB; };
    auto idle = [](const THostParam& p) { return p.ClientIdleMinutes; };
    auto perAddress = [](const THostParam& p) { return p.ClientsPerAddress; };
    auto searchSeconds = [](const THostParam& p) { return p.ClientSearchSeconds; };
    auto debug = [](const THostParam& p) { return p.Debug; };
    // The edges come in pairs: GraceSeconds 86400 is kept but 0 and 86401 are not, RemotePort
    // 65535 is kept but 0 and 99999 are not, and MinFreeDiskMB and ClientSearchSeconds accept 0.
    // An empty value takes the default silently, and "$10" is read as hexadecimal, giving 16.
    const Case cases[] = {
        {"GraceSeconds=abc", "Record", grace, 60, "[Record] GraceSeconds=abc(默认 60)"},
        {"GraceSeconds=0", "Record", grace, 60, "[Record] GraceSeconds=0(默认 60)"},
        {"GraceSeconds=86401", "Record", grace, 60, "[Record] GraceSeconds=86401(默认 60)"},
        {"GraceSeconds=86400", "Record", grace, 86400, nullptr},
        {"GraceSeconds=", "Record", grace, 60, nullptr},
        {"RemotePort=99999", "System", port, 9001, "[System] RemotePort=99999(默认 9001)"},
        {"RemotePort=0", "System", port, 9001, "[System] RemotePort=0(默认 9001)"},
        {"RemotePort=65535", "System", port, 65535, nullptr},
        {"MinFreeDiskMB=-5", "Record", minFree, 1024, "[Record] MinFreeDiskMB=-5(默认 1024)"},
        {"MinFreeDiskMB=0", "Record", minFree, 0, nullptr},
        {"MinFreeDiskMB=1 GB", "Record", minFree, 1024, "[Record] MinFreeDiskMB=1 GB(默认 1024)"},
        {"ClientIdleMinutes=x", "System", idle, 30, "[System] ClientIdleMinutes=x(默认 30)"},
        {"ClientsPerAddress=-1", "System", perAddress, 64,
         "[System] ClientsPerAddress=-1(默认 64)"},
        {"ClientSearchSeconds=-2", "System", searchSeconds, 10,
         "[System] ClientSearchSeconds=-2(默认 10)"},
        {"ClientSearchSeconds=0", "System", searchSeconds, 0, nullptr},
        {"Debug=on", "system", debug, 0, "[system] Debug=on(默认 0)"},
        {"Debug=$10", "system", debug, 16, nullptr},
    };
    // Each case gets its own folder and prompter, so no file or warning carries over into the next
    // case. The fixture's secrets_ and log_ are shared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        QTemporaryDir dir;
        AppPaths paths(dir.path());
        ScriptedPrompter prompter;
        THostParamFiles files(paths, secrets_, prompter, log_);
        WriteFile(paths.SysIni(), QByteArray("[") + c.section + "]\r\n" + c.line +
                                      "\r\n[host]\r\nIP=127.0.0.7\r\n");
        THostParam p;
        TUiSettings ui;
        // The return value is true exactly when the case expects no warning.
        EXPECT_EQ(files.ReadHostParam(p, ui), c.named == nullptr);
        EXPECT_EQ(c.field(p), c.expected);
        EXPECT_EQ(p.HostIP, "127.0.0.7");  // the keys after it are still read
        std::vector<QString> expected;
        if (c.named)
            expected.push_back(
                THostParamFiles::BadValuesWarning(paths.SysIni(), {QString::fromUtf8(c.named)}));
        EXPECT_EQ(prompter.Texts(), expected);
    }
}

// Every bad value is named in one warning, shown once however often the file is read.
TEST_F(HostParamFilesTest, BadValuesGiveOneWarningForTheWholeFile) {
    // Three bad values in three sections, to be gathered into one warning in file order.
    WriteFile(paths_.SysIni(),
              "[Record]\r\nGraceSeconds=abc\r\n[Backup]\r\nBackupTime=25:99\r\n"
              "[System]\r\nRemotePort=99999\r\n");
    const std::vector<QString> warning{THostParamFiles::BadValuesWarning(
        paths_.SysIni(), {QStringLiteral("[Record] GraceSeconds=abc(默认 60)"),
                          QStringLiteral("[Backup] BackupTime=25:99(默认 00:00:05)"),
                          QStringLiteral("[System] RemotePort=99999(默认 9001)")})};
    THostParam p;
    TUiSettings ui;
    // Reading twice still leaves a single text in the prompter: the warning for a file is shown
    // only once.
    EXPECT_FALSE(files_.ReadHostParam(p, ui));
    EXPECT_FALSE(files_.ReadHostParam(p, ui));
    EXPECT_EQ(prompter_.Texts(), warning);
    EXPECT_TRUE(warning[0].contains(paths_.SysIni()));
}

// A comment line, an unknown key with odd spacing and an unknown section are all in the file
// before the save.
TEST_F(HostParamFilesTest, SaveKeepsUnknownLinesAndDebugByteForByte) {
    WriteFile(paths_.SysIni(),
              "; site notes\r\n[system]\r\nDebug=1\r\nFutureKey = keep  me \r\n"
              "[Extra]\r\nx=1\r\n");
    THostParam p;
    TUiSettings ui;
    files_.ReadHostParam(p, ui);
    // Debug is changed in memory, but the file must still say Debug=1 afterwards, because a save
    // never writes Debug.
    p.Debug = 0;  // never saved
    ASSERT_TRUE(files_.WriteHostParam(p, ui));
    const QByteArray onDisk = ReadFile(paths_.SysIni());
    EXPECT_TRUE(
        onDisk.startsWith("; site notes\r\n[system]\r\nDebug=1\r\nFutureKey = keep  me \r\n"));
    EXPECT_TRUE(onDisk.contains("[Extra]\r\nx=1\r\n"));
}

TEST_F(HostParamFilesTest, SealedValueWithoutItsKeyTakesTheDefaultAndLogsNoSecret) {
    THostParam p;
    TUiSettings ui;
    files_.ReadHostParam(p, ui);
    ui.MaskEdit_Password = "topsecret";
    ASSERT_TRUE(files_.WriteHostParam(p, ui));
    // Removing the key file and building a new SecretStore means the sealed value can no longer be
    // opened.
    QFile::remove(paths_.SecretKeyFile());
    SecretStore fresh(paths_.SecretKeyFile());
    THostParamFiles next(paths_, fresh, prompter_, log_);
    TUiSettings u;
    next.ReadHostParam(p, u);
    // The password that cannot be opened falls back to the default. The log names the key, and the
    // loop below checks that no log line holds the clear password.
    EXPECT_EQ(u.MaskEdit_Password, "qelup");
    EXPECT_TRUE(log_.Contains("[Record] Password"));
    for (const QString& line : log_.Lines()) EXPECT_FALSE(line.contains("topsecret"));
}

// With no [Record] login in the file, the [Defaults] keys become both the default values and what
// the window fields show.
TEST_F(HostParamFilesTest, DefaultsKeysChangeTheLoginDefaults) {
    WriteFile(paths_.SysIni(), "[Defaults]\r\nAdminUserName=boss\r\nAdminPassword=changed\r\n");
    THostParam p;
    TUiSettings ui;
    files_.ReadHostParam(p, ui);
    EXPECT_EQ(p.Defaults.AdminUserName, "boss");
    EXPECT_EQ(p.Defaults.AdminPassword, "changed");
    EXPECT_EQ(ui.Edit_Username, "boss");
    EXPECT_EQ(ui.MaskEdit_Password, "changed");
}

TEST_F(HostParamFilesTest, SaveFailureShowsTheWarning) {
    // An AppDir whose "ini" is a plain file: the folder cannot be made.
    QTemporaryDir other;
    // A plain file called "ini" blocks the folder that SysIni needs, so the save fails before
    // anything is written.
    WriteFile(other.filePath("ini"), "not a folder");
    AppPaths bad(other.path());
    SecretStore secrets(bad.SecretKeyFile());
    THostParamFiles files(bad, secrets, prompter_, log_);
    THostParam p;
    TUiSettings ui;
    EXPECT_FALSE(files.WriteHostParam(p, ui));
    EXPECT_EQ(prompter_.Texts(),
              std::vector<QString>{THostParamFiles::SaveWarning(
                  bad.SysIni(), QStringLiteral("无法创建文件夹 ") + bad.IniDir())});
}

TEST_F(HostParamFilesTest, PasswordThatCannotBeSealedIsNeverWrittenInClear) {
    WriteFile(paths_.SysIni(), "[Record]\r\nUserName=link\r\n");
    // A folder at the key file's path means no key can be created. The save must then fail as a
    // whole and leave the old bytes in place, instead of writing the password in clear.
    QDir().mkpath(paths_.SecretKeyFile());  // the key file cannot be created
    THostParam p;
    TUiSettings ui;
    files_.ReadHostParam(p, ui);
    ui.MaskEdit_Password = "fresh-secret";
    EXPECT_FALSE(files_.WriteHostParam(p, ui));
    EXPECT_EQ(ReadFile(paths_.SysIni()), QByteArray("[Record]\r\nUserName=link\r\n"));
    EXPECT_EQ(prompter_.Texts(),
              std::vector<QString>{THostParamFiles::SaveWarning(
                  paths_.SysIni(), QStringLiteral("密码无法加密保存(密钥文件不可用)"))});
}

// A save prepared earlier and run late (the voice-file counter's, on its own thread) never puts
// back older values over a save of newer ones; in the other order the newer ones are written.
TEST_F(HostParamFilesTest, ASaveRunLateNeverPutsBackOlderValues) {
    // PrepareWrite captures the values at the time it is called and returns the save as a function
    // to run later. Run after a newer WriteHostParam, it reports success but writes nothing.
    THostParam p;
    TUiSettings ui;
    p.VoiceFileCount = 7;
    p.ShowConsole = false;
    const std::function<bool()> older = files_.PrepareWrite(p, ui);
    p.VoiceFileCount = 8;
    p.ShowConsole = true;  // the operator switched the console on in between
    ASSERT_TRUE(files_.WriteHostParam(p, ui));
    EXPECT_TRUE(older());  // nothing to do: newer values are on disk
    EXPECT_EQ(SysIni().ReadInteger(QStringLiteral("Record"), QStringLiteral("VoiceFileCount"), 0),
              8);
    // Visible=1 in [Console] comes from ShowConsole being true in the newer save, not from the
    // older closure.
    EXPECT_EQ(SysIni().ReadInteger(QStringLiteral("Console"), QStringLiteral("Visible"), 0), 1);

    p.VoiceFileCount = 9;
    // This closure is prepared after the last save, so running it does write its values: here the
    // count 9.
    const std::function<bool()> newer = files_.PrepareWrite(p, ui);
    ASSERT_TRUE(newer());
    EXPECT_EQ(SysIni().ReadInteger(QStringLiteral("Record"), QStringLiteral("VoiceFileCount"), 0),
              9);
}

// IniDir is checked to be absent first, so the save itself has to create the folder.
TEST_F(HostParamFilesTest, MissingIniFolderIsCreatedBySave) {
    THostParam p;
    TUiSettings ui;
    ASSERT_FALSE(QDir(paths_.IniDir()).exists());
    EXPECT_TRUE(files_.WriteHostParam(p, ui));
    EXPECT_TRUE(QFile::exists(paths_.SysIni()));
}

}  // namespace

// CrmDBFile is empty when the file does not name one. Once [DB] names a file, it is read, and a
// save followed by another read keeps it.
TEST_F(HostParamFilesTest, CrmDatabaseIsReadAndSurvivesEverySave) {
    THostParam p;
    TUiSettings ui;
    files_.ReadHostParam(p, ui);
    EXPECT_TRUE(p.CrmDBFile.isEmpty());  // no CRM unless one is named

    WriteFile(paths_.SysIni(), "[DB]\r\nCrmDBFile=/srv/crm/contacts.db\r\n");
    files_.ReadHostParam(p, ui);
    EXPECT_EQ(p.CrmDBFile, "/srv/crm/contacts.db");
    ASSERT_TRUE(files_.WriteHostParam(p, ui));
    THostParam again;
    files_.ReadHostParam(again, ui);
    EXPECT_EQ(again.CrmDBFile, "/srv/crm/contacts.db");
}
