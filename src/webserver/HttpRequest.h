// One HTTP request and its response as the connection works on them, and the strict parsing of
// the request head and target: each step answers the status to send when it refuses.
#pragma once

#include <cstdint>
#include <string>

#include "webserver/CgiBudget.h"
#include "webserver/Collector.h"
#include "webserver/HttpHeaders.h"
#include "webserver/StaticFile.h"

namespace web {

// Per-request record; lives from the first byte of a request to the end of its response and
// belongs to the connection's thread.
struct THTTPData {
    // A CGI answer's share of the server's output memory; first, so that it is given back after
    // the body it stands for has been freed.
    CgiOutputShare CgiShare;
    int StatusCode = 400;  // whatever ends the reading early ends in a 400
    bool ErrorPage = true;
    bool KeepAlive = false;
    bool SendFile = false;
    int VersionMajor = 0;
    int VersionMinor = 0;
    std::string ErrorText;  // heading of a generated page
    std::string Method;     // upper-cased
    std::string RequestURI;
    std::string Version;
    std::string UserName;  // never set: no authentication
    std::string Path;      // decoded path of the target
    std::string Params;    // after the first ";"
    std::string Query;     // after the first "?", not decoded
    std::string IsIndexQuery;

    TGeneralHeader RequestGeneral;
    TRequestHeader RequestHeader;
    TEntityHeader RequestEntity;
    TGeneralHeader ResponseGeneral;
    TResponseHeader ResponseHeader;
    TEntityHeader ResponseEntity;

    TFileSnapshot File;  // the file to send when SendFile is set
};

// Parses the complete head held by the collector: the request line ("METHOD SP target SP
// HTTP/d.d", single spaces, one trailing space tolerated, quoted sections percent-encoded) and
// the header lines (name before the colon, value trimmed). Sets the collector's expected body
// length from Content-Length. Returns 0, or the status to answer:
//   400 for a malformed request line or header line, a Content-Length that is not a plain decimal
//       number, or two different Content-Length values;
//   411 for a request with Transfer-Encoding (no chunked bodies here);
//   413 for a Content-Length above limits.MaxBodyBytes.
int ParseRequestHead(TCollector& collector, const HttpLimits& limits, THTTPData& data);

// After the body has arrived: the keep-alive wish (Connection is "keep-alive" in any case, as a
// whole), the method (GET, HEAD, POST; else 403), the target split at the first "?" and then the
// first ";", and the path percent-decoded (400 when it does not decode). Returns 0 or the status.
int PrepareRequest(THTTPData& data);

}  // namespace web
