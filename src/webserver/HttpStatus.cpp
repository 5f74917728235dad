// Status table of the HTTP server and the generated status pages.
#include "webserver/HttpStatus.h"

#include <array>
#include <utility>

namespace web {
namespace {

// The count 37 must equal the number of entries listed, since more entries fail to compile. Codes
// are matched by value, so the order of the entries does not matter.
constexpr std::array<std::pair<int, std::string_view>, 37> kStatusTable = {{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Time-out"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Large"},
    {415, "Unsupported Media Type"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Time-out"},
    {505, "HTTP Version not supported"},
}};

}  // namespace

std::string_view HttpReason(int code) {
    // Linear scan of the 37 entries, taking the first match. The returned view points at a string
    // literal, so it stays valid for the whole program.
    for (const auto& [c, reason] : kStatusTable) {
        if (c == code) return reason;
    }
    return "Unknown";
}

// Escapes one character at a time. Any character outside the five listed is copied unchanged,
// including bytes of multi-byte UTF-8.
std::string HtmlEscape(std::string_view text) {
    std::string out;
    // Reserves only the input's length, since escapes grow the result. For example, "<a>" (3
    // chars) becomes "&lt;a&gt;" (9 chars).
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string BuildStatusPage(std::string_view statusLine, std::string_view heading) {
    std::string page = "<HTML><TITLE>";
    // The title is escaped like the heading, so a status line such as "404 <x>" shows as the text
    // "404 &lt;x&gt;".
    page += HtmlEscape(statusLine);
    page += "</TITLE><BODY><H1>";
    page += HtmlEscape(heading);
    page += "</H1></BODY></HTML>";
    return page;
}

}  // namespace web
