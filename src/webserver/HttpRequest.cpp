// Parsing of the HTTP request line, the header lines and the request target.
#include "webserver/HttpRequest.h"

#include <string_view>

#include "webserver/Text.h"
#include "webserver/Url.h"

namespace web {
namespace {

// Accepts only ASCII digits, with no sign or spaces, and fails on empty text. Past the limit the
// value is held at limit + 1 so it cannot overflow: with limit 999, "12345" yields 1000.
bool ParseDigits(std::string_view text, std::int64_t limit, std::int64_t& value) {
    if (text.empty()) return false;
    std::int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
        if (v > limit) v = limit + 1;  // saturate: the caller only compares with the limit
    }
    value = v;
    return true;
}

// Takes the text before the first space (all of it when there is none); true when a space
// followed and was consumed.
bool TakeWord(std::string_view& rest, std::string_view& word) {
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos) {
        word = rest;
        rest = {};
        return false;
    }
    word = rest.substr(0, space);
    rest.remove_prefix(space + 1);
    return true;
}

// The line is taken by copy because EncodeQuotedSections rewrites it in place before the split.
int ParseRequestLine(std::string line, THTTPData& data) {
    if (!EncodeQuotedSections(line)) return 400;
    std::string_view rest = line;
    std::string_view method, target, version;
    if (!TakeWord(rest, method) || method.empty()) return 400;
    if (!TakeWord(rest, target) || target.empty()) return 400;
    // Its result is ignored: "GET / HTTP/1.0" leaves rest empty, and so does "GET / HTTP/1.0 "
    // once the single trailing space is consumed.
    TakeWord(rest, version);
    if (!rest.empty() || version.empty()) return 400;  // more than one trailing space or a 4th word
    // "HTTP/1.1" gives numbers "1.1". Both parts must be non-empty digit runs up to 999, so
    // "HTTP/1." and "HTTP/x.1" fail.
    if (version.substr(0, 5) != "HTTP/") return 400;
    const std::string_view numbers = version.substr(5);
    const std::size_t dot = numbers.find('.');
    if (dot == std::string_view::npos) return 400;
    std::int64_t major = 0, minor = 0;
    if (!ParseDigits(numbers.substr(0, dot), 999, major) ||
        !ParseDigits(numbers.substr(dot + 1), 999, minor)) {
        return 400;
    }
    // The record is written only after every check has passed, so a refused line leaves data
    // unchanged.
    data.Method = UpperAscii(method);
    data.RequestURI.assign(target);
    data.Version.assign(version);
    data.VersionMajor = static_cast<int>(major);
    data.VersionMinor = static_cast<int>(minor);
    return 0;
}

}  // namespace

int ParseRequestHead(TCollector& collector, const HttpLimits& limits, THTTPData& data) {
    collector.HeadersParsed = true;
    if (!collector.HasLines()) return 400;
    if (const int status = ParseRequestLine(collector.PopFirstLine(), data); status != 0) {
        return status;
    }
    // -1 means no Content-Length was seen.
    std::int64_t contentLength = -1;
    bool transferEncoding = false;
    std::string name, value;
    while (collector.HasLines()) {
        if (!SplitHeaderLine(collector.PopFirstLine(), name, value)) return 400;
        if (name == "CONTENT-LENGTH") {
            std::int64_t n = 0;
            if (!ParseDigits(value, limits.MaxBodyBytes, n)) return 400;
            // A repeated equal value is accepted. Two values both above the limit saturate to the
            // same number and reach the 413 below.
            if (contentLength >= 0 && n != contentLength) return 400;
            contentLength = n;
        } else if (name == "TRANSFER-ENCODING") {
            transferEncoding = true;
        }
        // A header is stored by the first group that knows its name. The value is moved only into
        // the last one, because the earlier calls still read it.
        if (!data.RequestGeneral.SetByName(name, value) &&
            !data.RequestHeader.SetByName(name, value)) {
            data.RequestEntity.SetByName(name, std::move(value));
        }
    }
    // Checked after the loop, so a malformed later header line still answers 400 first.
    if (transferEncoding) return 411;
    if (contentLength > limits.MaxBodyBytes) return 413;
    // Without Content-Length, no body bytes are expected.
    collector.SetExpectedLength(contentLength < 0 ? 0 : contentLength);
    return 0;
}

int PrepareRequest(THTTPData& data) {
    // Set before the method check, so a 403 answer still knows the client's wish.
    data.KeepAlive =
        UpperAscii(data.RequestGeneral.Get(TGeneralHeader::Connection)) == "KEEP-ALIVE";
    if (data.Method != "GET" && data.Method != "HEAD" && data.Method != "POST") return 403;
    std::string target = data.RequestURI;
    // The query is split off first, so "/a;b?c;d" gives Query "c;d", Params "b" and Path "/a".
    if (const std::size_t q = target.find('?'); q != std::string::npos) {
        data.Query = target.substr(q + 1);
        target.resize(q);
        // A query without "=" is also kept percent-decoded, and one that does not decode answers
        // 400.
        if (data.Query.find('=') == std::string::npos) {
            std::string decoded = data.Query;
            if (!PercentDecodePath(decoded)) return 400;
            data.IsIndexQuery = std::move(decoded);
        }
    }
    if (const std::size_t p = target.find(';'); p != std::string::npos) {
        data.Params = target.substr(p + 1);
        target.resize(p);
    }
    if (!PercentDecodePath(target)) return 400;
    data.Path = std::move(target);
    return 0;
}

}  // namespace web
