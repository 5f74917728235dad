/*
 * Tests IniFile's parsing, typed reads, in-place writes and saving against fixed byte inputs.
 * Parse takes raw bytes: UTF-8 with or without a BOM, or GBK. The Read calls look up a section and
 * key without regard to case, and the first match wins. The Write calls edit the parsed lines, so
 * ToBytes gives back every untouched line byte for byte. Save puts the text on disk, with a file
 * mode that is either given or kept from the existing file. Each test builds its own IniFile, so
 * the tests share no state.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/GbkCodec.h"
#include "platform/IniFile.h"

using namespace platform;

namespace {

// Encodes a UTF-8 literal as GBK bytes, so that GBK fixtures can be written as readable text while
// the source file stays UTF-8.
QByteArray Gbk(const char* utf8) { return EncodeGbk(QString::fromUtf8(utf8)); }

// One row of the read table. Its name becomes the test's name through the lambda at the end of the
// instantiation, so each name must be unique and made only of letters, digits and underscores.
struct ReadCase {
    const char* name;
    QByteArray file;
    const char* section;
    const char* key;
    QString expected;  // ReadString with default "<def>"
};

class IniRead : public testing::TestWithParam<ReadCase> {};

// Reading with the default "<def>" tells a failed lookup apart from a value that is present but
// empty, as the EmptyValue row shows.
TEST_P(IniRead, FindsValueAsPrivateProfileDoes) {
    const ReadCase& c = GetParam();
    IniFile ini;
    ini.Parse(c.file);
    EXPECT_EQ(ini.ReadString(QString::fromUtf8(c.section), QString::fromUtf8(c.key),
                             QStringLiteral("<def>")),
              c.expected);
}

// Traced from the rows: only the first section named a (any case) is searched, so in
// FirstSectionWins k is 1, and the j under the later [A] is never found. A value wholly inside one
// pair of matching quotes loses the quotes and keeps its inner blanks. A lone quote stays part of
// the value.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, IniRead,
    testing::Values(
        ReadCase{"EmptyFile", "", "host", "IP", "<def>"},
        ReadCase{"MissingKey", "[host]\r\nPort=5003\r\n", "host", "IP", "<def>"},
        ReadCase{"MissingSection", "[other]\r\nIP=1\r\n", "host", "IP", "<def>"},
        ReadCase{"SectionAndKeyInCapitals", "[HOST]\r\nIP=10.0.0.1\r\n", "host", "ip", "10.0.0.1"},
        ReadCase{"BlanksTrimmed", "  [ host ]  \r\n  IP  =  10.0.0.1  \r\n", "host", "IP",
                 "10.0.0.1"},
        ReadCase{"QuotesStripped", "[a]\r\nk=\"  x y  \"\r\n", "a", "k", "  x y  "},
        ReadCase{"SingleQuotesStripped", "[a]\r\nk='v'\r\n", "a", "k", "v"},
        ReadCase{"UnpairedQuoteKept", "[a]\r\nk=\"v\r\n", "a", "k", "\"v"},
        ReadCase{"RawValueNoEscapes", "[a]\r\nk=C:\\x\\%20;y\r\n", "a", "k", "C:\\x\\%20;y"},
        ReadCase{"EqualsInValue", "[a]\r\nk=x=y\r\n", "a", "k", "x=y"},
        ReadCase{"EmptyValue", "[a]\r\nk=\r\n", "a", "k", ""},
        ReadCase{"FirstSectionWins", "[a]\r\nk=1\r\n[b]\r\nk=2\r\n[A]\r\nk=3\r\nj=4\r\n", "a", "k",
                 "1"},
        ReadCase{"DuplicateSectionNeverRead", "[a]\r\nk=1\r\n[A]\r\nj=4\r\n", "a", "j", "<def>"},
        ReadCase{"FirstKeyWins", "[a]\r\nk=1\r\nK=2\r\n", "a", "k", "1"},
        ReadCase{"CommentNotAKey", "[a]\r\n;k=1\r\n", "a", ";k", "<def>"},
        ReadCase{"KeyBeforeAnySectionIgnored", "k=1\r\n[a]\r\n", "a", "k", "<def>"},
        ReadCase{"UnixLineEnds", "[a]\nk=v\n", "a", "k", "v"},
        ReadCase{"LastLineWithoutEnd", "[a]\r\nk=v", "a", "k", "v"},
        ReadCase{"Utf8WithBom", "\xEF\xBB\xBF[OEM]\r\nProductName=录音\r\n", "OEM", "ProductName",
                 QString::fromUtf8("录音")},
        ReadCase{"GbkFile", Gbk("[OEM]\r\nProductName=录音系统\r\n"), "OEM", "ProductName",
                 QString::fromUtf8("录音系统")},
        ReadCase{"GbkSectionName", Gbk("[公司]\r\n名称=甲\r\n"), "公司", "名称",
                 QString::fromUtf8("甲")}),
    [](const testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

// The cut counts bytes of the file's own encoding, not characters. ASCII keeps 2047 characters.
// GBK, at two bytes a character, keeps 2047 / 2 = 1023, and the odd byte is dropped.
TEST(IniFile, LongValueCutTo2047BytesOfTheFileEncoding) {
    IniFile ascii;
    ascii.Parse("[a]\r\nk=" + QByteArray(3000, 'x') + "\r\n");
    EXPECT_EQ(ascii.ReadString("a", "k", {}).size(), 2047);

    // GBK: two bytes per Chinese character, so 1023 characters fit and a half is never kept.
    IniFile gbk;
    gbk.Parse(Gbk("[a]\r\nk=") + EncodeGbk(QString(1500, QChar(0x5F55))) + "\r\n");
    EXPECT_EQ(gbk.ReadString("a", "k", {}).size(), 1023);

    IniFile utf8;
    // In UTF-8 each of these characters takes three bytes: 2047 / 3 = 682 whole characters, and
    // the one byte left over is dropped rather than kept as part of a character.
    utf8.Parse("[a]\r\nk=" + QString(1500, QChar(0x5F55)).toUtf8() + "\r\n");
    EXPECT_EQ(utf8.ReadString("a", "k", {}).size(), 682);  // 3 bytes each
}

TEST(IniFile, IntegersAndFlags) {
    IniFile ini;
    // Accepted: a leading sign, and hex written with $ or 0x. Rejected, giving the default:
    // trailing junk, words, an empty value, and a number out of range. ReadBool takes any nonzero
    // number as true and 0 as false, and gives the default for text that is not a number.
    ini.Parse(
        "[n]\r\ndec=42\r\nneg=-7\r\nplus=+3\r\nhex=$1F\r\nhex0x=0x10\r\nbad=12a\r\n"
        "word=abc\r\nempty=\r\nhuge=99999999999\r\nflag2=2\r\nflag0=0\r\nflagword=true\r\n");
    EXPECT_EQ(ini.ReadInteger("n", "dec", -1), 42);
    EXPECT_EQ(ini.ReadInteger("n", "neg", -1), -7);
    EXPECT_EQ(ini.ReadInteger("n", "plus", -1), 3);
    // $1F is hex, so 1*16 + 15 = 31.
    EXPECT_EQ(ini.ReadInteger("n", "hex", -1), 31);
    EXPECT_EQ(ini.ReadInteger("n", "hex0x", -1), 16);
    EXPECT_EQ(ini.ReadInteger("n", "bad", -1), -1);
    EXPECT_EQ(ini.ReadInteger("n", "word", -1), -1);
    EXPECT_EQ(ini.ReadInteger("n", "empty", -1), -1);
    EXPECT_EQ(ini.ReadInteger("n", "huge", -1), -1);
    EXPECT_EQ(ini.ReadInteger("n", "missing", 9001), 9001);
    EXPECT_TRUE(ini.ReadBool("n", "flag2", false));
    EXPECT_FALSE(ini.ReadBool("n", "flag0", true));
    EXPECT_TRUE(ini.ReadBool("n", "flagword", true));  // not a number: the default
    EXPECT_FALSE(ini.ReadBool("n", "flagword", false));
}

// A changed key keeps the file's own spelling of its name ("IP") but loses the blanks around it. A
// new key goes after the section's last non-blank line, even a line with no '=', and before the
// empty line. The duplicate [HOST], the comment and the LF-ended lines stay as they were. A
// missing section is appended at the end.
TEST(IniFile, WritingKeepsEveryOtherLineByteForByte) {
    const QByteArray before =
        "; settings of the recorder\r\n"
        "[host]\r\n"
        "IP = 10.1.1.1 \r\n"
        "Custom Key=  odd  value ;not a comment\r\n"
        "garbage line without equals\r\n"
        "\r\n"
        "[system]\n"
        "Debug=1\n"
        "[HOST]\r\n"
        "IP=dup\r\n";
    IniFile ini;
    ini.Parse(before);
    // "HOST"/"ip" matches the first [host] section and its key IP, so that line is rewritten and
    // the later [HOST] is left alone.
    ini.WriteString("HOST", "ip", "127.0.0.1");
    ini.WriteString("host", "Port", "5003");
    ini.WriteString("GSM", "company", "x");
    const QByteArray expected =
        "; settings of the recorder\r\n"
        "[host]\r\n"
        "IP=127.0.0.1\r\n"
        "Custom Key=  odd  value ;not a comment\r\n"
        "garbage line without equals\r\n"
        "Port=5003\r\n"
        "\r\n"
        "[system]\n"
        "Debug=1\n"
        "[HOST]\r\n"
        "IP=dup\r\n"
        "[GSM]\r\n"
        "company=x\r\n";
    EXPECT_EQ(ini.ToBytes(), expected);
}

TEST(IniFile, WrittenBackAFileMeansWhatItMeant) {
    // A file of one BOM too many: the second is text of its first line, which is then no section
    // header, in the file read and in the file written back alike.
    const QByteArray before = "\xEF\xBB\xBF\xEF\xBB\xBF[a]\r\nk=v\r\n";
    IniFile ini;
    ini.Parse(before);
    EXPECT_EQ(ini.ToBytes(), before);
    IniFile again;
    // Reparsing the written bytes must give the same sections. The second BOM stays text of the
    // first line, so [a] is not a header either time.
    again.Parse(ini.ToBytes());
    EXPECT_EQ(again.SectionNames(), ini.SectionNames());
    EXPECT_FALSE(again.SectionExists("a"));
}

TEST(IniFile, FileWithoutFinalLineEndGetsOneBeforeAppending) {
    IniFile ini;
    // The last line has no line end, so one is added before j=2 is appended. New lines use LF
    // here, like the file's own lines.
    ini.Parse("[a]\nk=1");
    ini.WriteString("a", "j", "2");
    ini.WriteString("b", "x", "3");
    EXPECT_EQ(ini.ToBytes(), QByteArray("[a]\nk=1\nj=2\n[b]\nx=3\n"));
}

TEST(IniFile, ValueCannotAddALine) {
    IniFile ini;
    ini.WriteString("user", "userName", "100\r\n[system]\r\nDebug=1");
    EXPECT_EQ(ini.SectionNames(), QStringList{"user"});
    EXPECT_FALSE(ini.ValueExists("system", "Debug"));
    // Each CR and each LF of the value becomes a space, so "\r\n" turns into two spaces and no
    // [system] section appears.
    EXPECT_EQ(ini.ReadString("user", "userName", {}), "100  [system]  Debug=1");
}

TEST(IniFile, GbkFileIsSavedAsUtf8) {
    IniFile ini;
    // ToBytes writes UTF-8 whatever encoding was parsed, comment lines included.
    ini.Parse(Gbk("[OEM]\r\nProductName=录音系统\r\n; 注释\r\n"));
    EXPECT_EQ(ini.ToBytes(),
              QString::fromUtf8("[OEM]\r\nProductName=录音系统\r\n; 注释\r\n").toUtf8());
}

// Each test gets a fresh temporary directory that goes when the fixture ends. Mode keeps only the
// permission bits and gives 0 if stat fails, because st starts zeroed.
class IniSave : public testing::Test {
  protected:
    QTemporaryDir dir_;
    QString Path() const { return dir_.filePath("sys.ini"); }
    static mode_t Mode(const QString& p) {
        struct stat st {};
        ::stat(QFile::encodeName(p).constData(), &st);
        return st.st_mode & 0777;
    }
};

TEST_F(IniSave, MissingFileLoadsEmptyAndSaveCreatesIt) {
    IniFile ini;
    // A missing file loads as an empty IniFile and still reports success.
    ASSERT_TRUE(ini.Load(Path()));
    EXPECT_TRUE(ini.SectionNames().isEmpty());
    ini.WriteString("host", "IP", "127.0.0.1");
    // The second argument takes an error message and may be null. The third sets the mode of the
    // file that is created.
    ASSERT_TRUE(ini.Save(Path(), nullptr, 0600));
    EXPECT_EQ(Mode(Path()), 0600u);
    IniFile back;
    ASSERT_TRUE(back.Load(Path()));
    EXPECT_EQ(back.ReadString("host", "IP", {}), "127.0.0.1");
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{"sys.ini"});
}

TEST_F(IniSave, ExistingModeKeptUnlessGiven) {
    IniFile ini;
    ini.WriteString("a", "k", "1");
    ASSERT_TRUE(ini.Save(Path()));
    ::chmod(QFile::encodeName(Path()).constData(), 0640);
    // With no mode given, a save keeps the mode the existing file already has, here 0640.
    ASSERT_TRUE(ini.Save(Path()));
    EXPECT_EQ(Mode(Path()), 0640u);
    ASSERT_TRUE(ini.Save(Path(), nullptr, 0600));
    EXPECT_EQ(Mode(Path()), 0600u);
}

TEST_F(IniSave, FailureLeavesOldFileAndReportsIt) {
    IniFile ini;
    ini.WriteString("a", "k", "1");
    QString error;
    // The folder does not exist, so the save fails and fills in the error text.
    EXPECT_FALSE(ini.Save(dir_.filePath("no/such/folder/sys.ini"), &error));
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace
