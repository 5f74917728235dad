// Building of the HTTP response head.
#include "webserver/HttpResponse.h"

#include "webserver/HttpStatus.h"
#include "webserver/Text.h"

namespace web {

std::string BuildResponseHead(THTTPData& data, std::string& statusLine) {
    TEntityHeader& entity = data.ResponseEntity;
    if (data.SendFile) {
        const std::string& since = data.RequestHeader.Get(TRequestHeader::IfModifiedSince);
        if (!since.empty()) {
            const UnixSeconds when = ParseHttpDate(since);
            if (when != -1 && when == data.File.WriteTime) {
                data.File.Close();
                data.SendFile = false;
                data.StatusCode = 304;
            }
        }
    }
    // A 304 stands for the file's 200 without its body: the file's own headers, no page, and no
    // Content-Length (any other than the 200's would misstate the file). The connection stays
    // when it was asked to.
    const bool notModified = data.StatusCode == 304 && !data.ErrorPage;
    const std::string_view reason = HttpReason(data.StatusCode);
    if (data.ErrorText.empty()) data.ErrorText.assign(reason);
    // A CGI script's Status (checked by the gateway, StatusCode set from it) is the status line.
    const std::string& scriptStatus = entity.Get(TEntityHeader::Status);
    statusLine = scriptStatus.empty() ? IntToText(data.StatusCode) + " " + std::string(reason)
                                      : scriptStatus;
    if (data.ErrorPage) {
        data.KeepAlive = false;
        if (entity.Get(TEntityHeader::ContentType).empty()) {
            entity.Set(TEntityHeader::ContentType, "text/html");
        }
        if (entity.Body.empty() && data.StatusCode != 304) {
            entity.Body = BuildStatusPage(statusLine, data.ErrorText);
        }
        entity.ContentLengthValue = static_cast<std::int64_t>(entity.Body.size());
    }
    entity.Set(TEntityHeader::ContentLength,
               notModified ? std::string() : IntToText(entity.ContentLengthValue));
    if (data.KeepAlive) data.ResponseGeneral.Set(TGeneralHeader::Connection, "Keep-Alive");
    data.ResponseHeader.Set(TResponseHeader::Server, kServerSoftware);

    // One allocation for the head and the page sent with it (a file's first bytes go apart).
    std::string head;
    head.reserve(512 + (data.SendFile ? 0 : entity.Body.size()));
    head += "HTTP/1.0 ";
    head += statusLine;
    head += "\r\n";
    data.ResponseGeneral.AppendText(head);
    data.ResponseHeader.AppendText(head);
    entity.AppendText(head);
    head += "\r\n";
    return head;
}

std::int64_t AccessLogSize(const THTTPData& data) {
    if (data.StatusCode == 304) return -1;  // no body
    return data.ErrorPage ? -1 : data.ResponseEntity.ContentLengthValue;
}

}  // namespace web
