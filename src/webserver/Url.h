// Request-URI byte classes, path percent-decoding, quoted-section encoding and strict numbers.
#pragma once

// Contract: pure functions on bytes, safe from any thread, never throw (except std::bad_alloc).
// The byte classes follow the HTTP/1.0 URI grammar: "\" and every byte 0x80-0xFF are path
// characters; / ; ? # % < >, the space, the double quote and control bytes are not.

#include <cstdint>
#include <string>
#include <string_view>

namespace web {

bool IsAlphaAscii(unsigned char c);
bool IsDigitAscii(unsigned char c);
bool IsControlChar(unsigned char c);   // 0x00-0x1F, 0x7F
bool IsReservedChar(unsigned char c);  // & + / : ; = ? @
bool IsExtraChar(unsigned char c);     // ! ' ( ) * ,
bool IsSafeChar(unsigned char c);      // $ - . _
bool IsUnsafeChar(unsigned char c);    // space " # % < > and control bytes
bool IsNationalChar(unsigned char c);  // none of the above: [ \ ] ^ ` { | } ~ and 0x80-0xFF
bool IsUriChar(unsigned char c);       // letter, digit, safe, extra or national
bool IsPathChar(unsigned char c);      // : @ & = + or a URI character

// Decodes a request path in place. "%XX" (two hex digits, either case) gives one byte; every other
// byte must be a path character or "/". Decoded bytes other than control bytes are not judged
// again (%2F gives "/", %25 "%", %5C "\"); a decoded control byte (%00-%1F, %7F) fails, so no NUL,
// CR or LF can reach a path, a log line or a CGI variable. On failure `text` is left unchanged and
// the result is false. The empty text succeeds.
bool PercentDecodePath(std::string& text);

// Prepares a request line in place: the bytes 0x00-0x09, 0x0B, 0x0C and 0x0E-0x1F fail (LF, CR and
// 0x7F pass); each double quote toggles quoting and is dropped; bytes inside quotes become "%xx"
// (lower-case hex). An unbalanced quote fails. On failure `text` is left unchanged, result false.
bool EncodeQuotedSections(std::string& text);

// The two lower-case hexadecimal digits of a byte ("0a", "ff").
std::string ByteToHex2(unsigned char byte);

// Strict unsigned decimal: false for an empty text, any byte other than 0-9, or a value above
// INT64_MAX (refused, never wrapped); `value` is left untouched then. Leading zeros are fine.
bool ParseUnsigned(std::string_view text, std::int64_t& value);
// ParseUnsigned's value, or 0 when it fails.
std::int64_t ParseUnsignedOrZero(std::string_view text);

}  // namespace web
