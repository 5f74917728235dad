// Reads what a CGI script wrote to its standard output: the header lines it chose for the
// answer, its Status and Location, and the body.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "webserver/HttpHeaders.h"

namespace web {

enum class CgiOutputResult {
    Accepted,
    Incomplete,     // no empty line after the head, or fewer body bytes than its Content-Length
    Refused,        // a head line that is no header line, or a head beyond kMaxCgiHeadBytes
    InvalidStatus,  // a Status that is not "NNN" or "NNN reason" with NNN from 200 to 599
};

inline constexpr std::size_t kMaxCgiHeadBytes = 65536;

// Splits a script's whole output into head and body and fills `entity`. Head lines end with LF or
// CR LF; the first empty line ends the head (output that begins with it has no fields). Each head
// line is "Name: value" (SplitHeaderLine) and is matched by name into the entity fields only:
// Content-Type, Set-Cookie, Status, Location and the other entity fields; any other name
// (Connection, Server, ...) is ignored, so a script cannot set the server's own header lines.
// The body is the rest of the output; when the script gave a decimal Content-Length, exactly that
// many bytes (more are dropped, fewer make the output incomplete). On acceptance the entity's
// ContentLengthValue and Content-Length hold the body's length. Pure; any thread.
CgiOutputResult ParseCgiOutput(std::string_view output, TEntityHeader& entity);
// The same, taking the output's memory for the body instead of copying it.
CgiOutputResult TakeCgiOutput(std::string&& output, TEntityHeader& entity);

// True when the output so far holds a whole head that declares a decimal Content-Length and at
// least that many body bytes: the script has said all it will say, and its reader may stop
// (whatever it writes later, or whoever still holds its output open). Pure; any thread.
bool CgiOutputComplete(std::string_view output);

// The code of a Status value checked as above, or 0 when it is not valid.
int CgiStatusCode(std::string_view status);

}  // namespace web
