// Byte-string helpers of the HTTP server: numbers, trimming, token splitting, paths, system texts.
#pragma once

// Contract for every routine here: texts are plain bytes (GBK or UTF-8 alike); only ASCII bytes
// are ever interpreted, no locale is consulted, nothing throws except std::bad_alloc, and every
// routine is safe from any thread. Positions, where a routine speaks of them, are 1-based with 0
// meaning "none". Paths use "/" as their only separator; "\" and ":" are ordinary name bytes.

#include <cstdint>
#include <string>
#include <string_view>

namespace web {

// Decimal text of a value, "-" for negatives, no leading zeros.
std::string IntToText(std::int64_t value);
// IntToText with "0" put in front until the text is at least `width` long (7,2 -> "07";
// 123,2 -> "123").
std::string IntToTextZeroPad(std::int64_t value, int width);

// Without leading / trailing / both spaces and tabs; other control bytes stay.
std::string TrimLeadBlanks(std::string_view text);
std::string TrimTrailBlanks(std::string_view text);
std::string TrimBlanks(std::string_view text);

// Copies in which only the ASCII letters change case (A-Z <-> a-z); every other byte, including
// bytes of double-byte characters, is copied unchanged.
std::string LowerAscii(std::string_view text);
std::string UpperAscii(std::string_view text);

// True when `text` is not empty and every byte is 0-9.
bool IsAllDigits(std::string_view text);

// Token readers of the date parser. `token` := empty; an empty `text` gives false. Otherwise the
// bytes before the first digit (letter A-Z/a-z) are dropped, the run of digits (letters) moves
// into `token`, one more byte (the separator) is dropped, and the result is true. A text without
// any digit (letter) ends empty with an empty token and true.
bool TakeNextNumber(std::string& text, std::string& token);
bool TakeNextWord(std::string& text, std::string& token);

// Splits off the head before the first `delimiter`. `head` := empty; an empty `text` gives false.
// With a space as delimiter, a text that contains a space is trimmed (TrimBlanks) first. `head` :=
// the bytes before the first delimiter (all of them when there is none) and they leave `text`.
// NOTE the inverted result: true when NO delimiter followed the head (the text is now empty);
// false when a delimiter was found and removed (the text holds what followed it, maybe nothing).
bool SplitAtChar(std::string& text, std::string& head, char delimiter);
// As SplitAtChar with a space, without the trimming.
bool SplitAtSpace(std::string& text, std::string& head);
// As SplitAtSpace, with `head` upper-cased (UpperAscii).
bool SplitAtSpaceUpper(std::string& text, std::string& head);

// Replaces every occurrence of `search` (case-sensitive, left to right); the search resumes after
// each inserted replacement, which is never searched again. True when at least one replacement
// was made; an empty `search` replaces nothing.
bool ReplaceAllText(std::string_view search, std::string_view replacement, std::string& text);

// Scanning backwards from the last byte: the position of the first byte that is in `delimiters`;
// a NUL byte met on the way ends the scan with its own position; 0 when the start is reached.
std::size_t LastDelimiterPos(std::string_view delimiters, std::string_view text);

// The extension of the last path component with its dot: "a/b.wav" -> ".wav", ".hidden" ->
// ".hidden", "a." -> ".", "dir.x/file" -> ""; a NUL byte after the last dot ("a.b", NUL, "x")
// ends the scan there and gives "".
std::string FileExtOf(std::string_view path);

// A path split into folder (with its final "/"), name and extension (with its dot):
// "/voice/a.wav" -> "/voice/", "a", ".wav"; "/a.b/c" -> "/a.b/", "c", ""; "a.b.c" -> "", "a.b",
// ".c".
struct FilePathParts {
    std::string directory;
    std::string name;
    std::string extension;
};
FilePathParts SplitFilePath(std::string_view path);

// Key order of the server's text-keyed tables: bytes compared as unsigned values; the first
// difference decides (its sign), otherwise the shorter text sorts first. Negative, 0 or positive.
int CompareBytesText(std::string_view a, std::string_view b);

// Dotted text of an IPv4 address held as accept() delivers it (network byte order):
// first octet first, decimal without leading zeros ("192.0.2.10", "10.0.0.1").
std::string IPv4ToDotted(std::uint32_t addressNetworkOrder);

// The C library's English text for an errno value, without trailing blanks, control bytes and
// dots ("No such file or directory"). Thread-safe.
std::string SystemErrorText(int errorNumber);

// Ends the process at once for a broken programming invariant: writes `reason` to stderr and
// exits with a non-zero code, without running static destructors. Nothing reachable from outside
// input (a request, a peer) may call it; such input is refused instead.
[[noreturn]] void FatalStop(const char* reason);

}  // namespace web
