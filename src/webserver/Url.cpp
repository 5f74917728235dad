// Request-URI byte classes, path percent-decoding, quoted-section encoding and strict numbers.
#include "webserver/Url.h"

#include <array>
#include <limits>

namespace web {
namespace {

// Gives the value 0-15 of one hex digit in either case ('c' -> 12, 'C' -> 12), or -1 for any other
// byte; PercentDecodePath refuses an escape as soon as either digit gives -1.
int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Set membership for the class tests below; a NUL byte is never a member of any set.
bool IsOneOf(unsigned char c, std::string_view set) {
    return c != 0 && set.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool IsAlphaAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigitAscii(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsControlChar(unsigned char c) { return c < 0x20 || c == 0x7F; }
bool IsReservedChar(unsigned char c) { return IsOneOf(c, "&+/:;=?@"); }
bool IsExtraChar(unsigned char c) { return IsOneOf(c, "!'()*,"); }
bool IsSafeChar(unsigned char c) { return IsOneOf(c, "$-._"); }
bool IsUnsafeChar(unsigned char c) { return IsControlChar(c) || IsOneOf(c, " \"#%<>"); }

// Defined by exclusion: a byte added to any of the sets above leaves this class without any change
// here.
bool IsNationalChar(unsigned char c) {
    return !IsAlphaAscii(c) && !IsDigitAscii(c) && !IsReservedChar(c) && !IsExtraChar(c) &&
           !IsSafeChar(c) && !IsUnsafeChar(c);
}

bool IsUriChar(unsigned char c) {
    return IsAlphaAscii(c) || IsDigitAscii(c) || IsSafeChar(c) || IsExtraChar(c) ||
           IsNationalChar(c);
}

bool IsPathChar(unsigned char c) { return IsOneOf(c, ":@&=+") || IsUriChar(c); }

bool PercentDecodePath(std::string& text) {
    // The path bytes by class, looked up once per byte instead of through the class tests.
    static const std::array<bool, 256> kPathByte = [] {
        // Built once, on the first call. '/' is added by hand because IsPathChar leaves it out: it
        // is reserved and not among ":@&=+".
        std::array<bool, 256> table{};
        for (int c = 0; c < 256; ++c) {
            const auto u = static_cast<unsigned char>(c);
            table[u] = u == '/' || IsPathChar(u);
        }
        return table;
    }();
    // Most paths have nothing encoded: they are only checked, in place.
    std::size_t i = 0;
    // Checks the prefix before the first '%'; a refused byte fails here while `text` is still
    // untouched.
    while (i < text.size() && text[i] != '%') {
        if (!kPathByte[static_cast<unsigned char>(text[i])]) return false;
        ++i;
    }
    // No escape at all, and every byte passed: the text stays as it is and nothing is copied.
    if (i == text.size()) return true;
    std::string out;
    out.reserve(text.size());
    out.append(text, 0, i);
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            // Both hex digits must exist: for "ab%4" (size 4, '%' at 2), 2 + 2 >= 4 refuses it;
            // "ab%41" (size 5) goes on.
            if (i + 2 >= text.size()) return false;
            const int high = HexValue(static_cast<unsigned char>(text[i + 1]));
            const int low = HexValue(static_cast<unsigned char>(text[i + 2]));
            if (high < 0 || low < 0) return false;
            // "%41" gives 4 * 16 + 1 = 65, the byte 'A'; "%2f" gives 47, a '/' that is not checked
            // again.
            const auto decoded = static_cast<unsigned char>(high * 16 + low);
            if (IsControlChar(decoded)) return false;
            out.push_back(static_cast<char>(decoded));
            // Skips the two hex digits; the loop's ++i then moves past the second one.
            i += 2;
        } else if (kPathByte[c]) {
            out.push_back(static_cast<char>(c));
        } else {
            return false;
        }
    }
    // Every failure returns before this swap, so `text` changes only on success.
    text.swap(out);
    return true;
}

bool EncodeQuotedSections(std::string& text) {
    // Refuses control bytes below 0x20 other than LF and CR; 0x7F is not below 0x20, so it passes.
    const auto refused = [](unsigned char c) { return c < 0x20 && c != '\n' && c != '\r'; };
    if (text.find('"') == std::string::npos) {  // nothing quoted: only checked, in place
        for (char ch : text) {
            if (refused(static_cast<unsigned char>(ch))) return false;
        }
        return true;
    }
    std::string out;
    out.reserve(text.size());
    bool quoting = false;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (refused(c)) return false;
        if (c == '"') {
            // The quote byte itself is never copied. For example, a"b c"d becomes a%62%20%63d.
            quoting = !quoting;
        } else if (quoting) {
            out.push_back('%');
            out += ByteToHex2(c);
        } else {
            out.push_back(ch);
        }
    }
    // An odd number of quotes fails before the swap.
    if (quoting) return false;
    text.swap(out);
    return true;
}

std::string ByteToHex2(unsigned char byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // The high nibble picks the first digit: 0xA5 gives "a5", 0x0A gives "0a".
    return {kDigits[byte >> 4], kDigits[byte & 0x0F]};
}

bool ParseUnsigned(std::string_view text, std::int64_t& value) {
    if (text.empty()) return false;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t v = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return false;
        const int digit = ch - '0';
        // v * 10 + digit stays within kMax exactly when v <= (kMax - digit) / 10. For v =
        // 922337203685477580, digit 7 passes and gives INT64_MAX, while digit 8 is refused because
        // (kMax - 8) / 10 is 922337203685477579.
        if (v > (kMax - digit) / 10) return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

std::int64_t ParseUnsignedOrZero(std::string_view text) {
    std::int64_t value = 0;
    // Failure and the text "0" both give 0 here.
    return ParseUnsigned(text, value) ? value : 0;
}

}  // namespace web
