// Builds the CGI/1.1 environment a script of the cgi-bin folder runs with: the server's own
// variables, overridden by the ones describing the request.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "webserver/HttpRequest.h"

namespace web {

// What the connection knows of the server and of the client.
struct CgiConnectionFacts {
    std::string DocumentRoot;  // absolute, without its final "/"
    std::string RemoteHost;
    std::string RemoteAddr;
    std::uint16_t ServerPort = 0;
    // Where a script's error output goes (the server's error log); empty: nowhere.
    std::function<void(const std::string& line)> ErrorLog;
    // The memory for script output all connections share; null: each run bounded alone.
    class CgiOutputBudget* OutputBudget = nullptr;
};

// A script found for a request path.
struct CgiScriptLocation {
    std::string ScriptPath;  // the file ("<root>/cgi-bin/env.sh")
    std::string ScriptName;  // its URL path, as the request wrote it ("/cgi-bin/env.sh")
    std::string PathInfo;    // the request path after the script ("/a/b"), maybe empty
};

inline constexpr const char* kCgiServerName = "KESTRIN S.R.L.";

// The environment of one run as "NAME=value" strings. First the inherited strings (the server's
// own environment, each "NAME=value"; a string without "=" is dropped), except those whose name
// the request variables below use; then the request variables, in this order, each also when
// its value is empty:
//   PATH_INFO, PATH_TRANSLATED (the root followed by PATH_INFO, empty without PATH_INFO),
//   REMOTE_HOST, REMOTE_ADDR, GATEWAY_INTERFACE "CGI/1.1", SCRIPT_NAME, REQUEST_METHOD,
//   HTTP_ACCEPT, HTTP_ACCEPT_CHARSET, HTTP_ACCEPT_ENCODING, HTTP_ACCEPT_LANGUAGE, HTTP_FROM,
//   HTTP_HOST, HTTP_REFERER, HTTP_USER_AGENT, HTTP_COOKIE, QUERY_STRING (still percent-encoded),
//   SERVER_SOFTWARE, SERVER_NAME, SERVER_PROTOCOL (the version as the client wrote it),
//   SERVER_PORT, CONTENT_TYPE, CONTENT_LENGTH (the length of the received body, "0" without),
//   USER_NAME, USER_PASSWORD, AUTH_TYPE (always empty: the server has no authentication).
// A value is cut at a NUL byte, which an environment string cannot hold. Pure; any thread.
std::vector<std::string> BuildCgiEnvironment(const THTTPData& data, const CgiConnectionFacts& facts,
                                             const CgiScriptLocation& script,
                                             const std::vector<std::string>& inherited);

// The calling process's own environment as "NAME=value" strings.
std::vector<std::string> ProcessEnvironment();

}  // namespace web
