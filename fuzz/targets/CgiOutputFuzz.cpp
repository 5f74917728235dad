// The CGI gateway's reading of a script's output: head lines, Status, Location and body.
//
// Input: the script's whole output.
// Properties: an accepted output's body is the output's tail (cut to its Content-Length) and its
// length is what the answer announces; the header lines built from the script's fields are each
// one "Name: value" line: a script can never add a line or end the head early.
#include <string_view>

#include "FuzzTarget.h"
#include "webserver/CgiOutput.h"
#include "webserver/HttpHeaders.h"

PBXREC_FUZZ_TARGET(cgi_output) {
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    web::TEntityHeader entity;
    const web::CgiOutputResult result = web::ParseCgiOutput(output, entity);
    (void)web::CgiStatusCode(output.substr(0, output.find('\n')));
    if (result != web::CgiOutputResult::Accepted) return;

    PBXREC_FUZZ_CHECK(entity.ContentLengthValue == static_cast<std::int64_t>(entity.Body.size()),
                      "the announced length differs from the body");
    PBXREC_FUZZ_CHECK(output.find(entity.Body) != std::string_view::npos,
                      "a body that the script did not write");
    const std::string& status = entity.Get(web::TEntityHeader::Status);
    PBXREC_FUZZ_CHECK(status.empty() || web::CgiStatusCode(status) != 0,
                      "an invalid Status accepted");

    std::string head;
    entity.AppendText(head);
    std::size_t at = 0;
    while (at < head.size()) {
        const std::size_t end = head.find("\r\n", at);
        PBXREC_FUZZ_CHECK(end != std::string::npos, "a header line without its CR LF");
        const std::string_view line(head.data() + at, end - at);
        PBXREC_FUZZ_CHECK(line.find('\r') == std::string_view::npos &&
                              line.find('\n') == std::string_view::npos && !line.empty() &&
                              line.find(": ") != std::string_view::npos,
                          "a header line that breaks the head");
        at = end + 2;
    }
}
