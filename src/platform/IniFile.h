// Settings files in the classic private-profile form: "[section]" lines, then "key=value" lines.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace platform {

// An INI file held in memory.
//
// Reading follows the classic private-profile rules: section and key names match without regard
// to case (A-Z and other letters Unicode knows), the first section of a name wins (later
// duplicates are never read or written), and so does the first key of a name inside it; names and
// values are trimmed of blanks, one pair of enclosing quotes ('...' or "...") is stripped from a
// value, and a value is cut to 2047 bytes of the file's text encoding. Lines starting with ';' and
// every line the reader does not understand are kept exactly as they were.
//
// Files are read as UTF-8 when they are well-formed UTF-8, else as GBK; they are always written as
// UTF-8. Every untouched line keeps its bytes (and its own line end) when the file was UTF-8.
//
// Not thread-safe; one owner at a time.
class IniFile {
  public:
    static constexpr int kMaxValueBytes = 2047;

    IniFile() = default;

    // Parses the bytes of a file (replacing what the object held).
    void Parse(const QByteArray& bytes);
    // Reads a file. A missing file is no error: the object is then empty. Returns false (with
    // `error` filled when given) only when an existing file cannot be read.
    bool Load(const QString& path, QString* error = nullptr);

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;

    // The value, or `def` when the section or key is missing.
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // Decimal (with sign), "$hex" or "0xhex"; `def` when missing or not a number that fits.
    int ReadInteger(const QString& section, const QString& key, int def) const;
    // True for any non-zero integer; `def` when missing or not a number.
    bool ReadBool(const QString& section, const QString& key, bool def) const;
    // As ReadInteger, but a value that is there and no number (or does not fit) is told apart:
    // `def` when the key is missing or its value empty, none when the value cannot be read.
    std::optional<int> ReadIntegerChecked(const QString& section, const QString& key,
                                          int def) const;

    // Replaces the key's value in place (keeping the existing spelling of the key), or adds the key
    // at the end of its section, or adds the section at the end of the file. Line breaks inside
    // names or values become blanks: a value can never add a line of its own to the file.
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value);

    // The file as UTF-8 bytes.
    QByteArray ToBytes() const;
    // Writes the file atomically: a temporary file in the same folder, flushed to disk, then
    // renamed over `path`. `mode` sets the file's permission bits (e.g. 0600); without it an
    // existing file keeps its bits and a new one gets 0644. The folder must exist.
    bool Save(const QString& path, QString* error = nullptr,
              std::optional<mode_t> mode = std::nullopt) const;

    // Section names in file order (first occurrences), for tests and diagnostics.
    QStringList SectionNames() const;
    // Key names of a section in file order.
    QStringList KeyNames(const QString& section) const;

  private:
    // Well-formed UTF-8 decodes and encodes back to the same bytes, so keeping the text is keeping
    // the bytes of a UTF-8 file.
    struct Line {
        QString text;       // the line without its line end
        QByteArray ending;  // "\r\n", "\n" or "" (last line without one)
    };
    struct KeyPos {
        int line;
        QString name;   // trimmed key as spelled in the file
        QString value;  // trimmed, quotes stripped, cut to the limit
    };
    struct Section {
        QString name;
        int headerLine;  // -1 for keys before the first section (never read)
        int lastLine;    // last line that belongs to the section
        std::vector<KeyPos> keys;
    };

    void Reindex();
    const Section* FindSection(const QString& name) const;
    const KeyPos* FindKey(const QString& section, const QString& key) const;
    QByteArray DefaultEnding() const;

    std::vector<Line> lines_;
    std::vector<Section> sections_;  // first occurrence of each name only
    bool wasGbk_ = false;
    bool hadBom_ = false;
};

}  // namespace platform
