// Name tables of the HTTP header records, matching of header lines and building of header text.
#include "webserver/HttpHeaders.h"

#include "webserver/Text.h"

namespace web {
namespace {

// Each table pairs by index with the Field enum of its record: the matched name is compared with
// an upper-cased header name, and the written name is what a response header line shows. The
// records keep pointers to these tables, which last for the whole program.
constexpr std::array<std::string_view, 7> kGeneralMatched = {
    "CACHE-CONTROL", "CONNECTION", "DATE", "PRAGMA", "TRANSFER-ENCODING", "UPGRADE", "VIA"};
constexpr std::array<std::string_view, 7> kGeneralWritten = {
    "Cache-Control", "Connection", "Date", "Pragma", "Transfer-Encoding", "Upgrade", "Via"};

constexpr std::array<std::string_view, 18> kRequestMatched = {"ACCEPT",
                                                              "ACCEPT-CHARSET",
                                                              "ACCEPT-ENCODING",
                                                              "ACCEPT-LANGUAGE",
                                                              "AUTHORIZATION",
                                                              "FROM",
                                                              "HOST",
                                                              "IF-MODIFIED-SINCE",
                                                              "IF-MATCH",
                                                              "IF-NONE-MATCH",
                                                              "IF-RANGE",
                                                              "IF-UNMODIFIED-SINCE",
                                                              "MAX-FORWARDS",
                                                              "PROXY-AUTHORIZATION",
                                                              "RANGE",
                                                              "REFERER",
                                                              "USER-AGENT",
                                                              "COOKIE"};
// All empty, so request fields are only ever matched and never written.
constexpr std::array<std::string_view, 18> kRequestWritten = {};

// All empty, so response fields can be set only by index (Set), never through SetByName.
constexpr std::array<std::string_view, 9> kResponseMatched = {};
constexpr std::array<std::string_view, 9> kResponseWritten = {
    "Age",  "Location", "Proxy-Authenticate", "Public", "Retry-After", "Server",
    "Vary", "Warning",  "WWW-Authenticate"};

constexpr std::array<std::string_view, 17> kEntityMatched = {"ALLOW",
                                                             "CONTENT-BASE",
                                                             "CONTENT-ENCODING",
                                                             "CONTENT-LANGUAGE",
                                                             "CONTENT-LENGTH",
                                                             "CONTENT-LOCATION",
                                                             "CONTENT-MD5",
                                                             "CONTENT-RANGE",
                                                             "CONTENT-TYPE",
                                                             "ETAG",
                                                             "EXPIRES",
                                                             "LAST-MODIFIED",
                                                             "ACCEPT-RANGES",
                                                             "CONTENT-DISPOSITION",
                                                             "SET-COOKIE",
                                                             "STATUS",
                                                             "LOCATION"};
// Status and Location are empty here, so a CGI script's "Status:" and "Location:" lines can be
// stored but are never written by AppendFields.
constexpr std::array<std::string_view, 17> kEntityWritten = {"Allow",
                                                             "Content-Base",
                                                             "Content-Encoding",
                                                             "Content-Language",
                                                             "Content-Length",
                                                             "Content-Location",
                                                             "Content-MD5",
                                                             "Content-Range",
                                                             "Content-Type",
                                                             "ETag",
                                                             "Expires",
                                                             "Last-Modified",
                                                             "Accept-Ranges",
                                                             "Content-Disposition",
                                                             "Set-Cookie",
                                                             "",
                                                             ""};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

template <std::size_t N>
bool THeaderRecord<N>::SetByName(std::string_view upperName, std::string value) {
    for (std::size_t i = 0; i < N; ++i) {
        // The emptiness test keeps an empty upperName from landing in a slot whose matched name is
        // empty, such as any slot of the response record. The first equal name wins, and a later
        // header of the same name replaces the earlier value.
        if (!(*matched_)[i].empty() && (*matched_)[i] == upperName) {
            fields_[i] = std::move(value);
            return true;
        }
    }
    return false;
}

template <std::size_t N>
void THeaderRecord<N>::AppendFields(std::string& text, std::size_t first, std::size_t last) const {
    // A field with no written name is skipped even when it holds a value.
    for (std::size_t i = first; i < last; ++i) {
        if (!(*written_)[i].empty()) AppendHeaderLine(text, (*written_)[i], fields_[i]);
    }
}

// The member templates are defined only in this file, so only these four sizes exist: 7 general, 9
// response, 17 entity and 18 request.
template class THeaderRecord<7>;
template class THeaderRecord<9>;
template class THeaderRecord<17>;
template class THeaderRecord<18>;

// An empty value means the field is absent, so nothing is written for it.
void AppendHeaderLine(std::string& text, std::string_view name, std::string_view value) {
    // (Two scans of the value: find_first_of would look for both at every character.)
    if (value.empty() || value.find('\r') != std::string_view::npos ||
        value.find('\n') != std::string_view::npos) {
        // The whole line is dropped rather than cleaned. For example, a value of "a\r\nX: b"
        // writes no line at all.
        return;
    }
    text.append(name);
    text.append(": ");
    text.append(value);
    text.append("\r\n");
}

TGeneralHeader::TGeneralHeader() : THeaderRecord(kGeneralMatched, kGeneralWritten) {}
TRequestHeader::TRequestHeader() : THeaderRecord(kRequestMatched, kRequestWritten) {}
TResponseHeader::TResponseHeader() : THeaderRecord(kResponseMatched, kResponseWritten) {}
TEntityHeader::TEntityHeader() : THeaderRecord(kEntityMatched, kEntityWritten) {}

void TEntityHeader::AppendText(std::string& text) const {
    // The range ends at ContentDisposition + 1 because the end is exclusive. Set-Cookie is
    // appended on its own after it, which leaves Status and Location out.
    AppendFields(text, Allow, ContentDisposition + 1);
    AppendHeaderLine(text, kEntityWritten[SetCookie], Get(SetCookie));
}

bool SplitHeaderLine(std::string_view line, std::string& upperName, std::string& value) {
    const std::size_t colon = line.find(':');
    // A colon at 0 means an empty name. No colon at all means the text is not a header line.
    if (colon == 0 || colon == std::string_view::npos) return false;
    const std::string_view name = line.substr(0, colon);
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        // Any byte at or below 0x20 (space, tab, control) or DEL in the name refuses the line.
        if (u <= 0x20 || u == 0x7F) return false;  // "Host :" or a folded line
    }
    // Only spaces and tabs are trimmed, and the value may end up empty. For example,
    // "Content-Type:\t text/html \t" gives "CONTENT-TYPE" and "text/html". Because the search
    // stops at the first colon, later colons stay in the value, so "Host: a:8080" gives "a:8080".
    std::string_view rest = line.substr(colon + 1);
    while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && IsBlank(rest.back())) rest.remove_suffix(1);
    upperName = UpperAscii(name);
    value.assign(rest);
    return true;
}

}  // namespace web
