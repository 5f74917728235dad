// The CGI/1.1 environment of a script run.
#include "webserver/CgiEnvironment.h"

#include <unistd.h>

#include <array>
#include <string_view>
#include <utility>

#include "webserver/HttpResponse.h"
#include "webserver/Text.h"

namespace web {
namespace {

// Returns the text before the first '='. An entry without '=', or one starting with it, gives an
// empty name, and the caller drops it.
std::string_view NameOf(std::string_view entry) {
    const std::size_t eq = entry.find('=');
    return eq == std::string_view::npos ? std::string_view{} : entry.substr(0, eq);
}

// Cuts the value at its first NUL, because an environment string ends there: "a\0b" gives
// "NAME=a". With no NUL, find returns npos and substr keeps the whole value.
std::string Variable(std::string_view name, std::string_view value) {
    std::string entry(name);
    entry += '=';
    entry.append(value.substr(0, value.find('\0')));
    return entry;
}

}  // namespace

std::vector<std::string> BuildCgiEnvironment(const THTTPData& data, const CgiConnectionFacts& facts,
                                             const CgiScriptLocation& script,
                                             const std::vector<std::string>& inherited) {
    const TRequestHeader& h = data.RequestHeader;
    const std::string pathTranslated =
        script.PathInfo.empty() ? std::string() : facts.DocumentRoot + script.PathInfo;
    // Every variable is listed even when its value is empty, so a missing request header still
    // appears as "HTTP_FROM=". The array's size must equal the number of entries.
    const std::array<std::pair<std::string_view, std::string>, 26> request = {{
        {"PATH_INFO", script.PathInfo},
        {"PATH_TRANSLATED", pathTranslated},
        {"REMOTE_HOST", facts.RemoteHost},
        {"REMOTE_ADDR", facts.RemoteAddr},
        {"GATEWAY_INTERFACE", "CGI/1.1"},
        {"SCRIPT_NAME", script.ScriptName},
        {"REQUEST_METHOD", data.Method},
        {"HTTP_ACCEPT", h.Get(TRequestHeader::Accept)},
        {"HTTP_ACCEPT_CHARSET", h.Get(TRequestHeader::AcceptCharset)},
        {"HTTP_ACCEPT_ENCODING", h.Get(TRequestHeader::AcceptEncoding)},
        {"HTTP_ACCEPT_LANGUAGE", h.Get(TRequestHeader::AcceptLanguage)},
        {"HTTP_FROM", h.Get(TRequestHeader::From)},
        {"HTTP_HOST", h.Get(TRequestHeader::Host)},
        {"HTTP_REFERER", h.Get(TRequestHeader::Referer)},
        {"HTTP_USER_AGENT", h.Get(TRequestHeader::UserAgent)},
        {"HTTP_COOKIE", h.Get(TRequestHeader::Cookie)},
        {"QUERY_STRING", data.Query},
        {"SERVER_SOFTWARE", kServerSoftware},
        {"SERVER_NAME", kCgiServerName},
        {"SERVER_PROTOCOL", data.Version},
        {"SERVER_PORT", IntToText(facts.ServerPort)},
        {"CONTENT_TYPE", data.RequestEntity.Get(TEntityHeader::ContentType)},
        {"CONTENT_LENGTH", IntToText(static_cast<std::int64_t>(data.RequestEntity.Body.size()))},
        {"USER_NAME", data.UserName},
        {"USER_PASSWORD", ""},
        {"AUTH_TYPE", ""},
    }};

    std::vector<std::string> env;
    env.reserve(inherited.size() + request.size());
    // Inherited entries keep their order. Each name is compared exactly, letter case included,
    // against all request names, so an inherited "QUERY_STRING=x" is dropped rather than left
    // beside the request's value.
    for (const std::string& entry : inherited) {
        const std::string_view name = NameOf(entry);
        if (name.empty()) continue;
        bool overridden = false;
        for (const auto& [requestName, value] : request) {
            if (requestName == name) {
                overridden = true;
                break;
            }
        }
        if (!overridden) env.push_back(entry);
    }
    // Request variables come after every kept inherited entry, in the array's order.
    for (const auto& [name, value] : request) env.push_back(Variable(name, value));
    return env;
}

std::vector<std::string> ProcessEnvironment() {
    // Walks environ up to its null terminator. Each entry is copied into its own std::string, so
    // later changes to the process environment do not reach the result.
    std::vector<std::string> env;
    for (char** entry = ::environ; entry != nullptr && *entry != nullptr; ++entry)
        env.emplace_back(*entry);
    return env;
}

}  // namespace web
