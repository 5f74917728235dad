// Reading, editing and atomically saving INI files with private-profile rules.
#include "platform/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QStringDecoder>
#include <cerrno>
#include <cstring>

#include "platform/GbkCodec.h"

namespace platform {

namespace {

// Names compare case-insensitively with Qt's Unicode case rules, so "Net" and "NET" name the same
// section or key.
bool SameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Each CR and each LF becomes one blank, so "a\r\nb" turns into "a  b" with two blanks and can
// never start a new line in the file.
QString OneLine(QString s) {
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return s;
}

// Bytes one character takes in the file's encoding (GBK: one for ASCII, two for most others,
// four for the rare four-byte forms outside the basic plane).
int CharBytes(char32_t c, bool gbk) {
    if (c < 0x80) return 1;
    if (gbk) return c > 0xFFFF ? 4 : 2;
    // UTF-8 counts two bytes below U+0800, three for the rest of the basic plane and four beyond
    // it; U+4E2D takes three here but two for GBK.
    if (c < 0x800) return 2;
    return c > 0xFFFF ? 4 : 3;
}

// Walks whole characters, joining a surrogate pair into one code point, and stops before the first
// one that would pass `maxBytes`, so no character is split. With a limit of 5 in UTF-8, "ab中文"
// adds 1, 2, 5, then 8, and is cut to "ab中".
QString CutToBytes(const QString& value, int maxBytes, bool gbk) {
    int used = 0;
    qsizetype end = 0;
    for (qsizetype i = 0; i < value.size();) {
        char32_t c = value[i].unicode();
        qsizetype units = 1;
        // A lone surrogate is counted on its own unit value, which is below U+10000.
        if (value[i].isHighSurrogate() && i + 1 < value.size() && value[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(value[i], value[i + 1]);
            units = 2;
        }
        used += CharBytes(c, gbk);
        if (used > maxBytes) break;
        i += units;
        end = i;
    }
    return value.left(end);
}

// Strips only a matching pair at both ends: "'x'" gives x, "\"\"" gives empty text, while "'x\""
// and a lone quote stay as they are.
QString StripQuotes(const QString& v) {
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        return v.mid(1, v.size() - 2);
    return v;
}

// Takes one sign, then an optional "$" or "0x" prefix, then digits in that base; a sign after the
// prefix is refused. "-$FF" gives -255, "$-1" gives none.
std::optional<int> ParseDelphiInt(const QString& text) {
    QString s = text.trimmed();
    if (s.isEmpty()) return std::nullopt;
    bool negative = false;
    if (s.front() == u'-' || s.front() == u'+') {
        negative = s.front() == u'-';
        s.remove(0, 1);
    }
    int base = 10;
    if (s.startsWith(u'$')) {
        base = 16;
        s.remove(0, 1);
    } else if (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        s.remove(0, 2);
    }
    if (s.isEmpty() || s.front() == u'-' || s.front() == u'+') return std::nullopt;
    bool ok = false;
    const qlonglong v = s.toLongLong(&ok, base);
    if (!ok) return std::nullopt;
    const qlonglong signedValue = negative ? -v : v;
    // "-$80000000" is -2147483648 and fits, while "$80000000" is 2147483648 and gives none.
    if (signedValue < INT32_MIN || signedValue > INT32_MAX) return std::nullopt;
    return int(signedValue);
}

}  // namespace

// Splits on LF only, so each line keeps its own "\r\n", "\n" or no ending. Text that ends in a
// line end adds no empty last line, and empty input gives no lines.
void IniFile::Parse(const QByteArray& bytes) {
    lines_.clear();
    QByteArray body = bytes;
    hadBom_ = body.startsWith("\xEF\xBB\xBF");
    if (hadBom_) body.remove(0, 3);
    wasGbk_ = !IsUtf8(body);
    // A second BOM is text of the first line, as it stands in the file: decoded, not dropped
    // (which fromUtf8 would do), so that the file written back means what it meant.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                    QStringConverter::Flag::ConvertInitialBom);
    const QString text = wasGbk_ ? DecodeGbk(body) : QString(utf8.decode(body));
    // The BOM was removed already, and the file is written back as UTF-8, so a BOM in front of
    // non-UTF-8 bytes is not written again.
    if (wasGbk_) hadBom_ = false;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype nl = text.indexOf(QLatin1Char('\n'), start);
        Line line;
        if (nl < 0) {
            line.text = text.mid(start);
            start = text.size();
        } else {
            qsizetype end = nl;
            line.ending = "\n";
            // A CR counts as part of the ending only right before the LF; a CR anywhere else,
            // including at the end of a last line that has no LF, stays in the text.
            if (end > start && text[end - 1] == u'\r') {
                --end;
                line.ending = "\r\n";
            }
            line.text = text.mid(start, end - start);
            start = nl + 1;
        }
        lines_.push_back(std::move(line));
    }
    Reindex();
}

// Both the missing and the unreadable case leave the object empty, so nothing from an earlier file
// survives a Load.
bool IniFile::Load(const QString& path, QString* error) {
    QFile file(path);
    if (!file.exists()) {
        Parse({});
        return true;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("open %1: %2").arg(path, file.errorString());
        Parse({});
        return false;
    }
    Parse(file.readAll());
    return true;
}

// Rebuilds the index in a single pass over the lines. Lines before the first header belong to no
// section and are skipped, as is every line of a repeated section until the next header.
// `lastLine` moves on every non-blank line, comments included, so keys added later go before a
// section's trailing blank lines.
void IniFile::Reindex() {
    sections_.clear();
    Section* current = nullptr;  // the section the following lines belong to, if it is a first one
    bool inDuplicate = false;
    for (int i = 0; i < int(lines_.size()); ++i) {
        const QString t = lines_[size_t(i)].text.trimmed();
        if (t.isEmpty()) continue;
        // Lines are trimmed first, so an indented "[x]" is a header; a header without ']' takes
        // the rest of the line, so "[abc" names abc.
        if (t.front() == u'[') {
            qsizetype close = t.indexOf(QLatin1Char(']'));
            const QString name = (close < 0 ? t.mid(1) : t.mid(1, close - 1)).trimmed();
            if (FindSection(name)) {
                inDuplicate = true;
                current = nullptr;
            } else {
                inDuplicate = false;
                sections_.push_back(Section{name, i, i, {}});
                // Taken again after each push_back, which can move the vector's elements.
                current = &sections_.back();
            }
            continue;
        }
        if (!current || inDuplicate) continue;
        current->lastLine = i;
        if (t.front() == u';') continue;
        const qsizetype eq = t.indexOf(QLatin1Char('='));
        if (eq <= 0) continue;
        const QString key = t.left(eq).trimmed();
        if (key.isEmpty()) continue;
        bool seen = false;
        // Only the first key of a name is indexed; a later duplicate stays in the lines but is
        // never read or rewritten.
        for (const KeyPos& k : current->keys) seen = seen || SameName(k.name, key);
        if (seen) continue;
        const QString value = StripQuotes(t.mid(eq + 1).trimmed());
        // The limit is counted in the encoding the file was read in, GBK or UTF-8, even though
        // saving writes UTF-8.
        current->keys.push_back(KeyPos{i, key, CutToBytes(value, kMaxValueBytes, wasGbk_)});
    }
}

const IniFile::Section* IniFile::FindSection(const QString& name) const {
    for (const Section& s : sections_)
        if (SameName(s.name, name)) return &s;
    return nullptr;
}

const IniFile::KeyPos* IniFile::FindKey(const QString& section, const QString& key) const {
    const Section* s = FindSection(section);
    if (!s) return nullptr;
    for (const KeyPos& k : s->keys)
        if (SameName(k.name, key)) return &k;
    return nullptr;
}

bool IniFile::SectionExists(const QString& section) const { return FindSection(section); }

bool IniFile::ValueExists(const QString& section, const QString& key) const {
    return FindKey(section, key);
}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    const KeyPos* k = FindKey(section, key);
    return k ? k->value : def;
}

int IniFile::ReadInteger(const QString& section, const QString& key, int def) const {
    const KeyPos* k = FindKey(section, key);
    if (!k) return def;
    // A value that is not a number, such as "abc", gives `def`, just as a missing key does.
    return ParseDelphiInt(k->value).value_or(def);
}

std::optional<int> IniFile::ReadIntegerChecked(const QString& section, const QString& key,
                                               int def) const {
    const KeyPos* k = FindKey(section, key);
    // A missing key or a value of blanks gives `def`; "12x" gives none.
    if (!k || k->value.trimmed().isEmpty()) return def;
    return ParseDelphiInt(k->value);
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool def) const {
    // "2" reads as true; "yes" is no number and so gives `def`.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

QByteArray IniFile::DefaultEnding() const {
    for (const Line& l : lines_)
        if (!l.ending.isEmpty()) return l.ending;
    // The first line end found in the file is reused; an empty file, or one line with no end, gets
    // "\r\n".
    return "\r\n";
}

void IniFile::WriteString(const QString& sectionIn, const QString& keyIn, const QString& valueIn) {
    const QString section = OneLine(sectionIn).trimmed();
    const QString key = OneLine(keyIn).trimmed();
    const QString value = OneLine(valueIn);
    const QByteArray ending = DefaultEnding();
    auto terminateLast = [&](size_t upTo) {
        // A line that has no ending gets one before a line is added after it, so the new line is
        // not joined onto it.
        if (upTo < lines_.size() && lines_[upTo].ending.isEmpty()) lines_[upTo].ending = ending;
    };
    if (const KeyPos* k = FindKey(section, key)) {
        // Rewrites the whole line, so the old spacing and quotes are lost. The value goes in
        // unquoted and untrimmed, so surrounding blanks or enclosing quotes read back stripped.
        lines_[size_t(k->line)].text = k->name + QLatin1Char('=') + value;
    } else if (const Section* s = FindSection(section)) {
        const size_t at = size_t(s->lastLine);
        terminateLast(at);
        lines_.insert(lines_.begin() + qsizetype(at) + 1,
                      Line{key + QLatin1Char('=') + value, ending});
    } else {
        if (!lines_.empty()) terminateLast(lines_.size() - 1);
        lines_.push_back(Line{QLatin1Char('[') + section + QLatin1Char(']'), ending});
        lines_.push_back(Line{key + QLatin1Char('=') + value, ending});
    }
    // An insert shifts line numbers, so the index is rebuilt.
    Reindex();
}

void IniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}

void IniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

QByteArray IniFile::ToBytes() const {
    QByteArray out;
    if (hadBom_) out += "\xEF\xBB\xBF";
    for (const Line& l : lines_) {
        out += l.text.toUtf8();
        out += l.ending;
    }
    return out;
}

bool IniFile::Save(const QString& path, QString* error, std::optional<mode_t> mode) const {
    auto fail = [&](const char* what, int err) {
        if (error)
            *error = QStringLiteral("%1 %2: %3")
                         .arg(QLatin1String(what), path, QString::fromLocal8Bit(strerror(err)));
        return false;
    };
    const QByteArray target = QFile::encodeName(path);
    mode_t bits = 0644;
    struct stat st {};
    if (mode) {
        bits = *mode;
    } else if (::stat(target.constData(), &st) == 0) {
        // Only the permission bits, setuid, setgid and sticky included, are carried over.
        bits = st.st_mode & 07777;
    }
    QByteArray tmpl = target + ".XXXXXX";
    // The temporary sits next to the target, so rename replaces it in one step; its name is
    // created unique.
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return fail("create temporary for", errno);
    const QByteArray data = ToBytes();
    qsizetype written = 0;
    int err = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        written += n;
    }
    // mkostemp creates the file as 0600, so the wanted bits are set before the rename; fsync puts
    // the data on disk before the file takes the target's name.
    if (!err && ::fchmod(fd, bits) != 0) err = errno;
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(tmpl.constData(), target.constData()) != 0) err = errno;
    if (err) {
        ::unlink(tmpl.constData());
        return fail("write", err);
    }
    return true;
}

QStringList IniFile::SectionNames() const {
    QStringList names;
    for (const Section& s : sections_) names << s.name;
    return names;
}

QStringList IniFile::KeyNames(const QString& section) const {
    QStringList names;
    if (const Section* s = FindSection(section))
        for (const KeyPos& k : s->keys) names << k.name;
    return names;
}

}  // namespace platform
