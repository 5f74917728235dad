// Parsing of a CGI script's output head and body.
#include "webserver/CgiOutput.h"

#include "webserver/Text.h"
#include "webserver/Url.h"

namespace web {

// Accepts "NNN" or "NNN reason": three digits, then either the end or a space, and no control
// character after them. "404 Not Found" gives 404; "404x" and "199 Info" give 0, which means
// invalid.
int CgiStatusCode(std::string_view status) {
    if (status.size() < 3) return 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (status[i] < '0' || status[i] > '9') return 0;
    }
    if (status.size() > 3 && status[3] != ' ') return 0;
    for (const char c : status.substr(3)) {
        if (IsControlChar(static_cast<unsigned char>(c))) return 0;
    }
    const int code = (status[0] - '0') * 100 + (status[1] - '0') * 10 + (status[2] - '0');
    return code >= 200 && code <= 599 ? code : 0;
}

namespace {

// The head of the output into `entity`; on acceptance `bodyStart` is where the body begins.
CgiOutputResult ParseCgiHead(std::string_view output, TEntityHeader& entity,
                             std::size_t& bodyStart) {
    std::size_t pos = 0;
    for (;;) {
        // Lines end at LF. A CR before the LF is trimmed, so both CRLF and bare LF heads are
        // accepted.
        const std::size_t lf = output.find('\n', pos);
        // With no further LF, output already longer than kMaxCgiHeadBytes can never complete a
        // head within the bound, so it is Refused. Shorter output may still grow, so it is
        // Incomplete.
        if (lf == std::string_view::npos) {
            return output.size() > kMaxCgiHeadBytes ? CgiOutputResult::Refused
                                                    : CgiOutputResult::Incomplete;
        }
        // lf is an offset from the start of the output, so this bounds the whole head, not one
        // line.
        if (lf >= kMaxCgiHeadBytes) return CgiOutputResult::Refused;
        std::string_view line = output.substr(pos, lf - pos);
        pos = lf + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The blank line ends the head; pos now points at the first body byte.
        if (line.empty()) break;
        std::string name;
        std::string value;
        if (!SplitHeaderLine(line, name, value)) return CgiOutputResult::Refused;
        entity.SetByName(name, std::move(value));
    }
    const std::string& status = entity.Get(TEntityHeader::Status);
    // Status is checked only when the script sent one.
    if (!status.empty() && CgiStatusCode(status) == 0) return CgiOutputResult::InvalidStatus;
    bodyStart = pos;
    return CgiOutputResult::Accepted;
}

// The head, and where the body lies in the output.
CgiOutputResult ParseCgiParts(std::string_view output, TEntityHeader& entity,
                              std::size_t& bodyStart, std::size_t& bodyLength) {
    if (const CgiOutputResult head = ParseCgiHead(output, entity, bodyStart);
        head != CgiOutputResult::Accepted) {
        return head;
    }
    bodyLength = output.size() - bodyStart;
    std::int64_t declared = 0;
    // With 10 body bytes, Content-Length 4 keeps the first 4 and Content-Length 12 answers
    // Incomplete. Without a parsable length, every byte after the head is the body.
    if (ParseUnsigned(entity.Get(TEntityHeader::ContentLength), declared)) {
        if (static_cast<std::uint64_t>(declared) > bodyLength) return CgiOutputResult::Incomplete;
        bodyLength = static_cast<std::size_t>(declared);
    }
    entity.ContentLengthValue = static_cast<std::int64_t>(bodyLength);
    // The field is rewritten, so it always states the length of the body kept.
    entity.Set(TEntityHeader::ContentLength, IntToText(entity.ContentLengthValue));
    return CgiOutputResult::Accepted;
}

}  // namespace

CgiOutputResult ParseCgiOutput(std::string_view output, TEntityHeader& entity) {
    std::size_t bodyStart = 0;
    std::size_t bodyLength = 0;
    const CgiOutputResult result = ParseCgiParts(output, entity, bodyStart, bodyLength);
    if (result == CgiOutputResult::Accepted)
        entity.Body.assign(output.substr(bodyStart, bodyLength));
    return result;
}

CgiOutputResult TakeCgiOutput(std::string&& output, TEntityHeader& entity) {
    std::size_t bodyStart = 0;
    std::size_t bodyLength = 0;
    const CgiOutputResult result = ParseCgiParts(output, entity, bodyStart, bodyLength);
    if (result == CgiOutputResult::Accepted) {
        // Moves the buffer and then trims it in place: the head is erased from the front and any
        // bytes past the declared length are cut from the end. This avoids a second copy of a
        // large body.
        entity.Body = std::move(output);
        entity.Body.erase(0, bodyStart);
        entity.Body.resize(bodyLength);
    }
    return result;
}

// Parses into a scratch entity. Output counts as complete only when its head is accepted and a
// parsable Content-Length is covered by the bytes after it. Without a declared length this returns
// false however much body follows.
bool CgiOutputComplete(std::string_view output) {
    TEntityHeader entity;
    std::size_t bodyStart = 0;
    std::int64_t declared = 0;
    return ParseCgiHead(output, entity, bodyStart) == CgiOutputResult::Accepted &&
           ParseUnsigned(entity.Get(TEntityHeader::ContentLength), declared) &&
           static_cast<std::uint64_t>(declared) <= output.size() - bodyStart;
}

}  // namespace web
