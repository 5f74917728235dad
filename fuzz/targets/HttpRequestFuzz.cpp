// The HTTP server's reading of requests: the bytes of one connection, in chunks of any size, cut
// into heads and bodies, each head parsed, the target split and decoded, and the path mapped.
//
// Input: one byte n, then n bytes of chunk sizes (used in turn), then the connection's bytes.
// Properties: a body is exactly the length its head announced, a decoded path is what the
// mapping refuses or a file inside the document root, and a refused head ends the connection.
#include <variant>

#include "FuzzTarget.h"
#include "common/WebRoot.h"
#include "webserver/Collector.h"
#include "webserver/HttpRequest.h"
#include "webserver/RequestMapping.h"

namespace {

void Serve(const web::THTTPData& data, const std::string& root) {
    const web::MappingResult m = web::MapRequestPath(root, data.Path);
    if (const auto* file = std::get_if<web::MapServeFile>(&m)) {
        if (web::CheckStaticPath(root, file->FullPath) == 0) {
            PBXREC_FUZZ_CHECK(fuzz::ServableUnder(root, file->FullPath),
                              "a request reaches a file outside the document root");
        }
    }
}

}  // namespace

PBXREC_FUZZ_TARGET(http_request) {
    fuzz::ByteReader r(data, size);
    const std::string sizes = r.Bytes(r.U8() % 16);
    const std::string stream = r.Rest();
    const std::string& root = fuzz::WebRoot(false);
    web::HttpLimits limits;
    limits.MaxLineBytes = 512;  // small limits, so that inputs reach them
    limits.MaxHeadBytes = 2048;
    limits.MaxHeadLines = 16;
    limits.MaxBodyBytes = 4096;

    std::string pending;  // bytes after a body: the next request on the connection
    std::size_t at = 0;
    std::size_t turn = 0;
    for (int requests = 0; requests < 64; ++requests) {
        web::TCollector collector(limits);
        web::THTTPData req;
        int status = 0;
        if (!pending.empty()) status = collector.Feed(pending.data(), pending.size());
        pending.clear();
        bool complete = false;
        while (status == 0) {
            if (collector.HeaderDone() && !collector.HeadersParsed) {
                status = web::ParseRequestHead(collector, limits, req);
                if (status != 0) break;
                PBXREC_FUZZ_CHECK(
                    collector.Expected() >= 0 && collector.Expected() <= limits.MaxBodyBytes,
                    "a body length beyond the limit was accepted");
            }
            if (collector.HeadersParsed && collector.Complete()) {
                complete = true;
                break;
            }
            if (at >= stream.size()) break;  // the client closed
            std::size_t n = stream.size() - at;
            if (!sizes.empty())
                n = std::min<std::size_t>(n,
                                          1 + static_cast<uint8_t>(sizes[turn++ % sizes.size()]));
            status = collector.Feed(stream.data() + at, n);
            at += n;
        }
        if (status != 0) {
            PBXREC_FUZZ_CHECK(status >= 400 && status <= 499, "a refusal that is no client error");
            return;
        }
        if (!complete) return;
        const std::int64_t expected = collector.Expected();
        const std::string body = collector.TakeBody();
        PBXREC_FUZZ_CHECK(static_cast<std::int64_t>(body.size()) == expected,
                          "a body of another length than announced");
        pending = collector.TakeSurplus();
        if (web::PrepareRequest(req) != 0) return;
        Serve(req, root);
        if (!req.KeepAlive) return;
    }
}
