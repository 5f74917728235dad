// The CGI gateway: script lookup, one run, and the answer made of its output.
#include "webserver/CgiGateway.h"

#include <sys/stat.h>

#include <cerrno>
#include <variant>

#include "webserver/CgiOutput.h"
#include "webserver/HttpStatus.h"
#include "webserver/RequestMapping.h"
#include "webserver/Text.h"
#include "webserver/Url.h"

namespace web {
namespace {

constexpr std::string_view kCgiFolder = "/cgi-bin/";

// Every answer built here is flagged as an error page. Callers pass an empty text where the page
// should carry no detail.
void AnswerStatus(THTTPData& data, int code, std::string errorText) {
    data.StatusCode = code;
    data.ErrorPage = true;
    data.ErrorText = std::move(errorText);
}

void AnswerSystemError(THTTPData& data, int error) {
    // `error` is an errno value, for example ENOENT from LocateCgiScript, so a missing script
    // answers 500 with the system's text for that error.
    AnswerStatus(data, 500, "Internal Server Error: " + SystemErrorText(error));
}

// A script's local Location: a path on this server, answered as if it had been requested.
void AnswerLocalLocation(const CgiConnectionFacts& facts, std::string location, THTTPData& data,
                         const CgiServeFile& serveFile) {
    // The query is dropped before decoding: "/docs/a.html?x=1" is mapped as "/docs/a.html". A path
    // that fails to decode is refused with 403.
    if (const std::size_t q = location.find('?'); q != std::string::npos) location.resize(q);
    if (!PercentDecodePath(location)) {
        AnswerStatus(data, 403, {});
        return;
    }
    const MappingResult mapped = MapRequestPath(facts.DocumentRoot, location);
    if (const auto* file = std::get_if<MapServeFile>(&mapped)) {
        serveFile(file->FullPath, data);
    } else if (const auto* redirect = std::get_if<MapRedirect>(&mapped)) {
        data.ResponseHeader.Set(TResponseHeader::Location, redirect->Location);
        AnswerStatus(data, 302, {});
    } else if (const auto* status = std::get_if<MapStatus>(&mapped)) {
        AnswerStatus(data, status->Code, status->ErrorText);
    } else {
        // The remaining mapping result is a script, so a Location can never start another CGI run.
        AnswerStatus(data, 403, {});  // the cgi-bin folder: scripts are neither served nor chained
    }
}

void AnswerScriptOutput(const CgiConnectionFacts& facts, CgiRunResult& run, THTTPData& data,
                        const CgiServeFile& serveFile) {
    TEntityHeader entity;
    // The output string is moved in, so an accepted body reuses its buffer. The share moves to
    // data on every path, including refusals, and so lives as long as the response.
    const CgiOutputResult parsed = TakeCgiOutput(std::move(run.Output), entity);
    data.CgiShare = std::move(run.Share);  // the body's memory, given back with the answer
    // The order of the tests picks the message: error output first, then an invalid Status, and
    // otherwise (Incomplete or Refused) "returned nothing".
    if (parsed != CgiOutputResult::Accepted) {
        if (!run.ErrorOutput.empty()) {
            AnswerStatus(data, 500, {});  // what it said is in the error log
        } else if (parsed == CgiOutputResult::InvalidStatus) {
            AnswerStatus(data, 500,
                         "CGI script " + data.Path +
                             " returned an invalid status: " + entity.Get(TEntityHeader::Status));
        } else {
            AnswerStatus(data, 500, "CGI script " + data.Path + " returned nothing");
        }
        return;
    }
    const std::string location = entity.Get(TEntityHeader::Location);
    // A Location holding "://" is an absolute URL. It is answered with 302, and because
    // ResponseEntity is never set, the script's fields and body are dropped.
    if (location.find("://") != std::string::npos) {
        data.ResponseHeader.Set(TResponseHeader::Location, location);
        AnswerStatus(data, 302, {});
        return;
    }
    if (!location.empty()) {
        AnswerLocalLocation(facts, location, data, serveFile);
        return;
    }
    const std::string status = entity.Get(TEntityHeader::Status);
    // Status was already validated by the parse, so CgiStatusCode returns 200 to 599 here. "404
    // Gone" gives 404 and "Gone", because substr(4) skips the digits and the space. "404" alone
    // takes HttpReason(404), and no Status gives 200.
    const int code = status.empty() ? 200 : CgiStatusCode(status);
    std::string reason = status.size() > 4 ? status.substr(4) : std::string(HttpReason(code));
    // The connection writes the Status value as the status line.
    entity.Set(TEntityHeader::Status, IntToText(code) + " " + reason);
    data.ResponseEntity = std::move(entity);
    data.StatusCode = code;
    // Any code other than 200 is answered as an error page, with the reason as its text.
    data.ErrorPage = code != 200;
    data.ErrorText = code != 200 ? std::move(reason) : std::string();
}

}  // namespace

int LocateCgiScript(std::string_view documentRoot, std::string_view decodedPath,
                    CgiScriptLocation& script) {
    // Only the prefix is compared case-insensitively: "/CGI-BIN/x" matches, but the folder opened
    // on disk is always "<root>/cgi-bin". A path shorter than "/cgi-bin/" answers ENOENT.
    if (decodedPath.size() < kCgiFolder.size() ||
        LowerAscii(decodedPath.substr(0, kCgiFolder.size())) != kCgiFolder) {
        return ENOENT;
    }
    std::string path = std::string(documentRoot) + "/cgi-bin";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;

    std::size_t pos = kCgiFolder.size();  // start of the next segment in decodedPath
    // For "/cgi-bin/a/run.sh/x/y", it stats "<root>/cgi-bin/a" (a folder), then ".../a/run.sh" (a
    // file). That gives ScriptName "/cgi-bin/a/run.sh" and PathInfo "/x/y".
    for (;;) {
        if (pos >= decodedPath.size()) return EISDIR;  // ends at a folder
        std::size_t end = decodedPath.find('/', pos);
        if (end == std::string_view::npos) end = decodedPath.size();
        // An empty segment, as in "/cgi-bin/a//b", is treated like a path ending at a folder.
        if (end == pos) return EISDIR;
        path += '/';
        path.append(decodedPath.substr(pos, end - pos));
        // stat's errno is returned unchanged, for example ENOENT for a missing segment or EACCES
        // for a folder that cannot be searched.
        if (::stat(path.c_str(), &st) != 0) return errno;
        if (S_ISREG(st.st_mode)) {
            script.ScriptPath = std::move(path);
            script.ScriptName.assign(decodedPath.substr(0, end));
            script.PathInfo.assign(decodedPath.substr(end));
            return 0;
        }
        // A device, pipe or socket on the path answers EACCES.
        if (!S_ISDIR(st.st_mode)) return EACCES;
        pos = end + 1;
    }
}

void AnswerCgiRequest(const CgiConnectionFacts& facts, const CgiLimits& limits, int connectionFd,
                      THTTPData& data, const CgiServeFile& serveFile,
                      const std::string& indexScript) {
    CgiScriptLocation script;
    // A folder's index script skips the lookup: ScriptName is the request path and PathInfo stays
    // empty.
    if (!indexScript.empty()) {
        script.ScriptPath = indexScript;
        script.ScriptName = data.Path;
    } else if (const int error = LocateCgiScript(facts.DocumentRoot, data.Path, script);
               error != 0) {
        AnswerSystemError(data, error);
        return;
    }
    std::vector<std::string> arguments;
    // A non-empty IsIndexQuery becomes the script's only argument; otherwise the script runs with
    // none.
    if (!data.IsIndexQuery.empty()) arguments.push_back(data.IsIndexQuery);
    CgiCommand command;
    if (const int error = PrepareCgiCommand(script.ScriptPath, arguments, command); error != 0) {
        AnswerSystemError(data, error);
        return;
    }
    // The environment is rebuilt for each request from the process's current environment.
    const std::vector<std::string> environment =
        BuildCgiEnvironment(data, facts, script, ProcessEnvironment());
    // Blocks this connection's thread until the script ends or a limit stops it. The shared budget
    // bounds output memory across all connections.
    CgiRunResult run = RunCgiProcess(command, environment, data.RequestEntity.Body, limits,
                                     connectionFd, facts.OutputBudget);
    // A script's error output may name the server's folders: it goes to the error log only.
    if (!run.ErrorOutput.empty() && facts.ErrorLog) {
        facts.ErrorLog("CGI script " + data.Path + " wrote: " + run.ErrorOutput);
    }
    // Timeouts and abandoned runs answer with no text. OutOfMemory answers 503 rather than 500,
    // because the shared budget is in use by other scripts and may free up.
    switch (run.Outcome) {
        case CgiRunOutcome::StartFailed:
            AnswerSystemError(data, run.Error);
            return;
        case CgiRunOutcome::TimedOut:
            AnswerStatus(data, 504, {});
            return;
        case CgiRunOutcome::Abandoned:
            AnswerStatus(data, 503, {});
            return;
        case CgiRunOutcome::OutputTooLarge:
            AnswerStatus(data, 500, "CGI script " + data.Path + " returned too much output");
            return;
        case CgiRunOutcome::OutOfMemory:  // other scripts hold the memory for output now
            AnswerStatus(data, 503, {});
            return;
        case CgiRunOutcome::Finished:
            AnswerScriptOutput(facts, run, data, serveFile);
            return;
    }
}

}  // namespace web
