// Turns a request record into its response head: status line, header block in the fixed order,
// the generated page of error and status answers, and the access-log facts.
#pragma once

#include <cstdint>
#include <string>

#include "webserver/HttpDate.h"
#include "webserver/HttpRequest.h"

namespace web {

inline constexpr const char* kServerSoftware = "Pebbleserv/1.9";

// Completes the response of a request whose mapping has been applied (or whose reading failed):
//   a file answer whose If-Modified-Since names exactly the file's write time becomes 304 (file
//   closed, no body, no Content-Length, the file's other headers, kept alive when asked); an
//   error or status page clears keep-alive, gets Content-Type text/html and the generated page as
//   body; Content-Length (but for 304), Connection ("Keep-Alive" when kept alive) and Server are
//   set.
// Returns the header block: "HTTP/1.0 <status line>" CR LF, the general, response and entity
// header lines, and the empty line. The status line text is left in statusLine.
std::string BuildResponseHead(THTTPData& data, std::string& statusLine);

// The byte count of the access log: the Content-Length of a file or CGI answer, -1 for a
// generated page.
std::int64_t AccessLogSize(const THTTPData& data);

}  // namespace web
