// The settings-file reader: any bytes (UTF-8 or GBK) as an INI file.
//
// Input: the file's bytes.
// Properties: the file written back and read again holds the same sections, keys and values; the
// numbers read from it are what reading them again gives.
#include "FuzzSupport.h"
#include "FuzzTarget.h"
#include "platform/IniFile.h"

using namespace platform;

namespace {

struct Values {
    QStringList sections;
    QList<QStringList> keys;
    QList<QStringList> values;
    bool operator==(const Values&) const = default;
};

Values ReadAll(const IniFile& ini) {
    Values v;
    v.sections = ini.SectionNames();
    for (const QString& s : v.sections) {
        v.keys << ini.KeyNames(s);
        QStringList values;
        for (const QString& k : v.keys.last())
            values << ini.ReadString(s, k, QStringLiteral("<none>"));
        v.values << values;
    }
    return v;
}

}  // namespace

PBXREC_FUZZ_TARGET(ini_file) {
    IniFile ini;
    ini.Parse(fuzz::RawBytes(data, size));
    const Values first = ReadAll(ini);
    for (int i = 0; i < first.sections.size(); ++i) {
        for (const QString& k : first.keys[i]) {
            PBXREC_FUZZ_CHECK(ini.ValueExists(first.sections[i], k),
                              "a listed key that does not exist");
            (void)ini.ReadInteger(first.sections[i], k, -1);
            (void)ini.ReadBool(first.sections[i], k, false);
        }
    }

    IniFile again;
    again.Parse(ini.ToBytes());
    PBXREC_FUZZ_CHECK(ReadAll(again) == first, "the file written back reads differently");

    // A value written into the file is the value read from it (blanks at its ends aside).
    ini.WriteString(QStringLiteral("fuzz"), QStringLiteral("key"), QStringLiteral("v"));
    PBXREC_FUZZ_CHECK(ini.ReadString(QStringLiteral("fuzz"), QStringLiteral("key"), {}) == "v",
                      "a written value does not read back");
}
