// Byte-string helpers of the HTTP server: numbers, trimming, token splitting, paths, system texts.
#include "webserver/Text.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace web {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Skips leading characters outside the run, copies the first run into token, then drops it and the
// one separator after it from text. It returns false only for an empty text; a text with no run at
// all gives an empty token and is emptied, yet returns true. Example with IsDigit: "ab12,34" gives
// token "12" and leaves "34".
template <typename Pred>
bool TakeNextRun(std::string& text, std::string& token, Pred inRun) {
    token.clear();
    if (text.empty()) return false;
    std::size_t start = 0;
    while (start < text.size() && !inRun(text[start])) ++start;
    std::size_t end = start;
    while (end < text.size() && inRun(text[end])) ++end;
    token.assign(text, start, end - start);
    if (end < text.size()) ++end;  // the separator after the run
    text.erase(0, end);
    return true;
}

// The common part of the splitters, once the empty text has been ruled out.
bool SplitHead(std::string& text, std::string& head, char delimiter) {
    // Returns true when no delimiter is left: head takes the whole rest and text is emptied, so it
    // is the last piece. Otherwise it returns false after moving the part before the delimiter
    // into head. Example: "GET /x" gives head "GET" and leaves "/x".
    const std::size_t at = text.find(delimiter);
    if (at == std::string::npos) {
        head.swap(text);
        text.clear();
        return true;
    }
    head.assign(text, 0, at);
    text.erase(0, at + 1);
    return false;
}

}  // namespace

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string UpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string IntToText(std::int64_t value) { return std::to_string(value); }

// Zeros go in front of the whole decimal text, so value 7 with width 3 gives "007". A width of
// zero or less, or one the text already reaches, leaves the text unchanged.
std::string IntToTextZeroPad(std::int64_t value, int width) {
    std::string text = IntToText(value);
    if (width > 0 && text.size() < static_cast<std::size_t>(width))
        text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
    return text;
}

std::string TrimLeadBlanks(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    return std::string(text.substr(i));
}

std::string TrimTrailBlanks(std::string_view text) {
    std::size_t n = text.size();
    while (n > 0 && IsBlank(text[n - 1])) --n;
    return std::string(text.substr(0, n));
}

// Only spaces and tabs count as blanks; CR, LF and other bytes stay.
std::string TrimBlanks(std::string_view text) { return TrimTrailBlanks(TrimLeadBlanks(text)); }

bool IsAllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!IsDigit(c)) return false;
    return true;
}

bool TakeNextNumber(std::string& text, std::string& token) {
    return TakeNextRun(text, token, IsDigit);
}

bool TakeNextWord(std::string& text, std::string& token) {
    return TakeNextRun(text, token, IsLetter);
}

bool SplitAtChar(std::string& text, std::string& head, char delimiter) {
    head.clear();
    if (text.empty()) return false;
    // With a space delimiter, blanks at both ends go first, so "  a b " splits into head "a" and
    // rest "b" rather than into an empty head. A text without any space is left untrimmed.
    if (delimiter == ' ' && text.find(' ') != std::string::npos) text = TrimBlanks(text);
    return SplitHead(text, head, delimiter);
}

bool SplitAtSpace(std::string& text, std::string& head) {
    head.clear();
    if (text.empty()) return false;
    return SplitHead(text, head, ' ');
}

// Only the head is upper-cased; the rest of text keeps its case.
bool SplitAtSpaceUpper(std::string& text, std::string& head) {
    const bool result = SplitAtSpace(text, head);
    head = UpperAscii(head);
    return result;
}

bool ReplaceAllText(std::string_view search, std::string_view replacement, std::string& text) {
    if (search.empty()) return false;
    bool replaced = false;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(search, from);
        if (at == std::string::npos) break;
        text.replace(at, search.size(), replacement);
        // The search resumes after the inserted replacement, so a replacement that contains the
        // search text is never matched again. Example: "a" replaced by "aa" in "a" yields "aa" and
        // ends.
        from = at + replacement.size();
        replaced = true;
    }
    return replaced;
}

// Returns one past the last delimiter or NUL byte, or 0 when there is none. Example with "./" on
// "dir/f.txt": the '.' is at index 5, so the result is 6.
std::size_t LastDelimiterPos(std::string_view delimiters, std::string_view text) {
    for (std::size_t i = text.size(); i > 0; --i) {
        const char c = text[i - 1];
        if (c == '\0' || delimiters.find(c) != std::string_view::npos) return i;
    }
    return 0;
}

// The extension counts only when the last delimiter is a dot. "d/f.txt" gives ".txt", while
// "a.b/c" gives "" because its last delimiter is '/'.
std::string FileExtOf(std::string_view path) {
    const std::size_t pos = LastDelimiterPos("./", path);
    if (pos == 0 || path[pos - 1] != '.') return {};
    return std::string(path.substr(pos - 1));
}

// Walks from the end, starting in Extension only when the path holds a dot somewhere. The dot
// stays with ext and the slash with dir. Example: "d/f.txt" gives dir "d/", name "f", ext ".txt".
// In "a.b/c", the '/' turns the collected "c" into the name, giving dir "a.b/", name "c", ext "".
FilePathParts SplitFilePath(std::string_view path) {
    enum class State { Extension, Name, Directory };
    State state = path.find('.') == std::string_view::npos ? State::Name : State::Extension;
    // Collected backwards, reversed at the end.
    std::string dir, name, ext;
    for (std::size_t i = path.size(); i > 0; --i) {
        const char c = path[i - 1];
        switch (state) {
            case State::Extension:
                if (c == '.') {
                    ext.push_back(c);
                    state = State::Name;
                } else if (c == '/') {
                    name.swap(ext);  // the last component had no dot
                    ext.clear();
                    dir.push_back(c);
                    state = State::Directory;
                } else {
                    ext.push_back(c);
                }
                break;
            case State::Name:
                if (c == '/') {
                    dir.push_back(c);
                    state = State::Directory;
                } else {
                    name.push_back(c);
                }
                break;
            case State::Directory:
                dir.push_back(c);
                break;
        }
    }
    return {std::string(dir.rbegin(), dir.rend()), std::string(name.rbegin(), name.rend()),
            std::string(ext.rbegin(), ext.rend())};
}

// Bytes compare as unsigned, so 0x80 sorts after 'z'. The result is the difference of the first
// unequal bytes; with equal prefixes, the shorter text comes first (-1).
int CompareBytesText(std::string_view a, std::string_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const int ca = static_cast<unsigned char>(a[i]);
        const int cb = static_cast<unsigned char>(b[i]);
        if (ca != cb) return ca - cb;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::string IPv4ToDotted(std::uint32_t addressNetworkOrder) {
    // The bytes are read in memory order, and in network order the first octet comes first on any
    // host.
    unsigned char bytes[4];
    std::memcpy(bytes, &addressNetworkOrder, 4);
    std::string text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) text.push_back('.');
        text += std::to_string(bytes[i]);
    }
    return text;
}

std::string SystemErrorText(int errorNumber) {
    char buffer[256];
    // GNU strerror_r: returns the text, which may or may not live in `buffer`.
    const char* text = ::strerror_r(errorNumber, buffer, sizeof buffer);
    std::string out = text ? text : "";
    // Trailing spaces, control bytes and periods are stripped, so the text fits inside a longer
    // message.
    while (!out.empty() && (static_cast<unsigned char>(out.back()) <= 0x20 || out.back() == '.'))
        out.pop_back();
    return out;
}

void FatalStop(const char* reason) {
    const char* text = reason ? reason : "";
    std::string line = "fatal stop: ";
    line += text;
    line += '\n';
    // A single write and _Exit: no destructors, atexit handlers or stdio flushes run. A short
    // write is not retried.
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    std::_Exit(EXIT_FAILURE);
}

}  // namespace web
