// Answers requests for the cgi-bin folder of the document root: finds the script, runs it with
// the CGI/1.1 environment and turns its output into the response.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "webserver/CgiEnvironment.h"
#include "webserver/CgiProcess.h"
#include "webserver/HttpRequest.h"

namespace web {

// Finds the script of a request path that begins with "/cgi-bin/" (any letter case; the folder
// on disk is "<root>/cgi-bin"): walks the segments after the folder while they name folders; the
// first that names a regular file is the script, and the rest of the path (from its "/") is the
// path information. Returns 0 and fills `script`, or the errno value that explains why there is
// none: the cgi-bin folder or a segment missing (ENOENT), a path that ends at a folder (EISDIR),
// something that is neither a file nor a folder (EACCES). Reads the file system only.
int LocateCgiScript(std::string_view documentRoot, std::string_view decodedPath,
                    CgiScriptLocation& script);

// Serves a file of the document root into the response, as the static-file service does.
using CgiServeFile = std::function<void(const std::string& fullPath, THTTPData& data)>;

// Answers a request whose decoded path begins with "/cgi-bin/", filling data's status, error
// text and response records. Runs the script on the calling thread (the connection's) and waits
// for it within limits.TimeLimit. The answers:
//   no script on the path, or it cannot run: 500, "Internal Server Error: " and the reason;
//   its output incomplete or not a CGI head: 500, "Internal Server Error: " and its error output
//     (at most limits.MaxErrorBytes), or "CGI script <path> returned nothing" without one;
//   too much output: 500, "CGI script <path> returned too much output";
//   no end within the time limit: 504; the script and its process group are killed;
//   the connection connectionFd shut down or broken meanwhile (RunCgiProcess): 503, likewise;
//   a Location with "://": 302 to it, the script's fields and body dropped;
//   any other Location: a URL path on this server, mapped with the request rules
//     (MapRequestPath), so it never leaves the document root: a file is served through
//     serveFile, a folder without its "/" redirected, a refusal answered, the cgi-bin folder 403;
//   otherwise the script's entity: its Status ("NNN reason", 200 to 599) or 200, its fields and
//     body; a status other than 200 is answered like an error page (no keep-alive, a generated
//     page when the body is empty).
// A query without "=" is passed, decoded, as the script's one argument. Every heading is
// escaped when the page is generated.
// indexScript, when not empty, is a folder's CGI index (MapCgiScript::IndexScript): it is the
// script, run for the folder's request path (its SCRIPT_NAME) without path information.
void AnswerCgiRequest(const CgiConnectionFacts& facts, const CgiLimits& limits, int connectionFd,
                      THTTPData& data, const CgiServeFile& serveFile,
                      const std::string& indexScript = {});

}  // namespace web
