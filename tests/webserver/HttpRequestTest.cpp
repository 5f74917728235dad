// Request parsing of the HTTP server, driven by tables of raw request text.
#include <gtest/gtest.h>

#include <string>

#include "webserver/HttpRequest.h"

namespace web {
namespace {

// The header lines a record writes.
template <class Header>
std::string TextOf(const Header& header) {
    // AppendText adds the record's header lines to the string; starting empty leaves only them.
    std::string text;
    header.AppendText(text);
    return text;
}

// Feeds the whole text in pieces of `step` bytes and parses the head once it is complete.
struct Parsed {
    // feedStatus becomes the first nonzero answer of Feed, which ends the feeding.
    int feedStatus = 0;
    int headStatus = -1;  // -1: head never completed
    THTTPData data;
    std::string body;
    std::string surplus;
};

// Pieces are min(step, bytes left): 10 bytes with step 3 go in as 3, 3, 3 and 1. The head is
// parsed as soon as it is complete, and a head error returns at once. Body and surplus are only
// taken once the whole request has arrived.
Parsed Parse(const std::string& raw, std::size_t step = 1, HttpLimits limits = {}) {
    Parsed p;
    TCollector collector(limits);
    for (std::size_t i = 0; i < raw.size() && p.feedStatus == 0; i += step) {
        p.feedStatus = collector.Feed(raw.data() + i, std::min(step, raw.size() - i));
        // HeadersParsed is checked so that later pieces do not parse the head again.
        if (p.feedStatus == 0 && collector.HeaderDone() && !collector.HeadersParsed) {
            p.headStatus = ParseRequestHead(collector, limits, p.data);
            if (p.headStatus != 0) return p;
        }
    }
    if (collector.HeadersParsed && collector.Complete()) {
        p.body = collector.TakeBody();
        p.surplus = collector.TakeSurplus();
    }
    return p;
}

struct LineCase {
    const char* raw;
    int status;
};

TEST(HttpRequestTest, RequestLineTable) {
    const LineCase cases[] = {
        {"GET / HTTP/1.0\r\n\r\n", 0},
        {"get /a.wav HTTP/1.1\r\n\r\n", 0},  // method upper-cased
        {"GET / HTTP/1.0 \r\n\r\n", 0},      // one trailing space tolerated
        {"GET / HTTP/01.00\r\n\r\n", 0},
        {"GET / HTTP/1.0  \r\n\r\n", 400},  // two trailing spaces
        {"GET  / HTTP/1.0\r\n\r\n", 400},   // two spaces
        {"GET / http/1.0\r\n\r\n", 400},
        {"GET / HTTP/1\r\n\r\n", 400},
        {"GET / HTTP/1.\r\n\r\n", 400},
        {"GET / HTTP/x.0\r\n\r\n", 400},
        {"GET /x\r\n\r\n", 400},             // HTTP/0.9 simple request
        {"GET\t/ HTTP/1.0\r\n\r\n", 400},    // tab refused by the quote filter
        {"GET \"/a HTTP/1.0\r\n\r\n", 400},  // unbalanced quote
        {"GET / HTTP/1.0 x\r\n\r\n", 400},
        {"\r\n", 400},  // empty head
    };
    // Every row is fed one byte at a time, the default step.
    for (const auto& c : cases) {
        const Parsed p = Parse(c.raw);
        EXPECT_EQ(p.headStatus, c.status) << c.raw;
    }
    // A quoted target is stored with each byte percent-encoded in lower-case hex: '/' becomes %2f
    // and ' ' becomes %20.
    const Parsed p = Parse("get \"/a b.wav\" HTTP/1.1\r\n\r\n");
    EXPECT_EQ(p.data.Method, "GET");
    EXPECT_EQ(p.data.RequestURI, "%2f%61%20%62%2e%77%61%76");  // decodes to "/a b.wav"
    EXPECT_EQ(p.data.Version, "HTTP/1.1");
    EXPECT_EQ(p.data.VersionMajor, 1);
    EXPECT_EQ(p.data.VersionMinor, 1);
}

TEST(HttpRequestTest, HeaderLineTable) {
    // Content-Length takes bare digits only, and repeats must agree. 4294967306 is 2^32 + 10,
    // which gets 413 rather than wrapping round to 10, and 1048577 is over the default body limit.
    // A chunked body without a length gets 411.
    const LineCase cases[] = {
        {"GET / HTTP/1.0\r\nHost: a\r\n\r\n", 0},
        {"GET / HTTP/1.0\r\nX-Unknown: a\r\n\r\n", 0},     // unknown names ignored
        {"GET / HTTP/1.0\r\nHost a\r\n\r\n", 400},         // no colon
        {"GET / HTTP/1.0\r\n: a\r\n\r\n", 400},            // empty name
        {"GET / HTTP/1.0\r\nHost : a\r\n\r\n", 400},       // blank before the colon
        {"GET / HTTP/1.0\r\nHost: a\r\n b\r\n\r\n", 400},  // folded line
        {"GET / HTTP/1.0\r\nContent-Length:10\r\n\r\n0123456789", 0},
        {"GET / HTTP/1.0\r\nContent-Length: +10\r\n\r\n", 400},
        {"GET / HTTP/1.0\r\nContent-Length: 1x\r\n\r\n", 400},
        {"GET / HTTP/1.0\r\nContent-Length: \r\n\r\n", 400},
        {"GET / HTTP/1.0\r\nContent-Length: 4\r\nContent-Length: 4\r\n\r\nabcd", 0},
        {"GET / HTTP/1.0\r\nContent-Length: 4\r\nContent-Length: 5\r\n\r\n", 400},
        {"GET / HTTP/1.0\r\nContent-Length: 4294967306\r\n\r\n", 413},
        {"GET / HTTP/1.0\r\nContent-Length: 99999999999999999999999999\r\n\r\n", 413},
        {"GET / HTTP/1.0\r\nContent-Length: 1048577\r\n\r\n", 413},
        {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Parse(c.raw).headStatus, c.status) << c.raw;
    }
}

TEST(HttpRequestTest, HeaderValuesAreMatchedByNameAndTrimmed) {
    // Names match in any case, and values lose their surrounding blanks. Each known name is filed
    // under the request, general or entity group.
    const Parsed p = Parse(
        "GET / HTTP/1.0\r\nhOsT:  example  \r\nReferer: one\r\nREFERER: two\r\n"
        "Connection: Keep-Alive\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
        "Content-Type: text/plain\r\n\r\n");
    ASSERT_EQ(p.headStatus, 0);
    EXPECT_EQ(p.data.RequestHeader.Get(TRequestHeader::Host), "example");
    EXPECT_EQ(p.data.RequestHeader.Get(TRequestHeader::Referer), "two");  // a repeat overwrites
    EXPECT_EQ(p.data.RequestGeneral.Get(TGeneralHeader::Connection), "Keep-Alive");
    EXPECT_EQ(p.data.RequestHeader.Get(TRequestHeader::IfModifiedSince),
              "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(p.data.RequestEntity.Get(TEntityHeader::ContentType), "text/plain");
}

TEST(HttpRequestTest, BodyAndFollowingRequestSurviveAnySplit) {
    // The five body bytes end exactly where the next request begins, so that request must come
    // back as surplus however the pieces fall.
    const std::string raw =
        "POST /x.wav HTTP/1.0\r\nContent-Length: 5\r\n\r\nhelloGET /next HTTP/1.0\r\n\r\n";
    for (std::size_t step : {1u, 2u, 3u, 7u, 1000u}) {
        const Parsed p = Parse(raw, step);
        EXPECT_EQ(p.headStatus, 0) << step;
        EXPECT_EQ(p.body, "hello") << step;
        EXPECT_EQ(p.surplus, "GET /next HTTP/1.0\r\n\r\n") << step;
    }
}

TEST(HttpRequestTest, BareLineFeedsNeverEndTheHead) {
    // A head ended only by bare \n is never complete, yet Feed refuses nothing, so the parser goes
    // on waiting.
    const Parsed p = Parse("GET / HTTP/1.0\nHost: a\n\n");
    EXPECT_EQ(p.headStatus, -1);
    EXPECT_EQ(p.feedStatus, 0);
}

// Each case is fed in pieces of every size: the byte that first breaks a limit decides the
// answer (414 for the request line, 400 otherwise), however the bytes come.
TEST(HttpRequestTest, HeadLimits) {
    HttpLimits limits;
    // The limits allow lines of 20 bytes, a head of 60 bytes and 3 lines, the request line
    // included. "GET /aaaaaa HTTP/1.0" is 4 + 7 + 1 + 8 = 20 bytes.
    limits.MaxLineBytes = 20;
    limits.MaxHeadBytes = 60;
    limits.MaxHeadLines = 3;
    HttpLimits shortHead = limits;  // the head's limit falls within the request line
    shortHead.MaxHeadBytes = 22;
    HttpLimits headAtLine = limits;  // both limits break at one byte
    headAtLine.MaxHeadBytes = 23;
    struct Case {
        std::string raw;
        HttpLimits limits;
        int feedStatus;
        int headStatus;
    };
    const std::string a16(16, 'a');
    // When Feed refuses a byte, the head is never parsed, so headStatus stays -1. A long header
    // line gets 400, not 414, because only the request line answers 414.
    const Case cases[] = {
        {"GET /" + std::string(30, 'a') + " HTTP/1.0\r\n\r\n", limits, 414, -1},
        {"GET /aaaaaa HTTP/1.0\r\n\r\n", limits, 0, 0},      // a request line of 20 bytes
        {"GET /aaaaaaa HTTP/1.0\r\n\r\n", limits, 414, -1},  // and of 21
        {"GET / HTTP/1.0\r\nX: " + std::string(30, 'a') + "\r\n\r\n", limits, 400, -1},
        {"GET / HTTP/1.0\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n", limits, 400, -1},
        {"GET / HTTP/1.0\r\nA: 1234567890\r\nB: 1234567890\r\nC\r\n\r\n", limits, 400, -1},
        {"GET / HTTP/1.0\r\nA: 1\r\nB: 2\r\n\r\n", limits, 0, 0},
        {"GET / HTTP/1.0\r\nA: " + a16 + "\r\nB: " + a16 + "\r\n\r\n", limits, 0, 0},  // 60 bytes
        {"GET / HTTP/1.0\r\nA: " + a16 + "\r\nB: " + a16 + "a\r\n\r\n", limits, 400, -1},
        {"GET /" + std::string(30, 'a') + " HTTP/1.0\r\n\r\n", shortHead, 400, -1},
        {"GET /" + std::string(30, 'a') + " HTTP/1.0\r\n\r\n", headAtLine, 414, -1},
    };
    for (const Case& c : cases) {
        for (std::size_t step : {1u, 2u, 3u, 7u, 1000u}) {
            const Parsed p = Parse(c.raw, step, c.limits);
            EXPECT_EQ(p.feedStatus, c.feedStatus) << c.raw << " in pieces of " << step;
            EXPECT_EQ(p.headStatus, c.headStatus) << c.raw << " in pieces of " << step;
        }
    }
}

struct PrepareCase {
    const char* method;
    const char* target;
    const char* connection;
    int status;
    std::string path;
    bool keepAlive;
};

// Keep-alive is on only when Connection is exactly keep-alive in any case, so "keep-alive, x"
// leaves it off. Query and ';' parameters are cut from the path before it is decoded. PUT and
// DELETE get 403, and bad escapes, '#' and '<' get 400.
TEST(HttpRequestTest, PrepareTable) {
    const PrepareCase cases[] = {
        {"GET", "/20240105/a.wav", "", 0, "/20240105/a.wav", false},
        {"HEAD", "/a%20b.wav", "keep-alive", 0, "/a b.wav", true},
        {"POST", "/x.wav?q=1", "KEEP-ALIVE", 0, "/x.wav", true},
        {"GET", "/x.wav;p?a", "keep-alive, x", 0, "/x.wav", false},
        {"GET", "/x%2fy", "", 0, "/x/y", false},
        {"GET", "/%2e%2e/x", "", 0, "/../x", false},  // decoded; the mapping refuses it
        {"GET", "/a%00b", "", 400, "", false},        // no NUL reaches a path
        {"PUT", "/x.wav", "", 403, "", false},
        {"DELETE", "/x.wav", "", 403, "", false},
        {"GET", "/x.wav?%zz", "", 400, "", false},
        {"GET", "/a%4", "", 400, "", false},
        {"GET", "/a%G0", "", 400, "", false},
        {"GET", "/a#b", "", 400, "", false},
        {"GET", "/a<b", "", 400, "", false},
    };
    for (const auto& c : cases) {
        THTTPData data;
        data.Method = c.method;
        data.RequestURI = c.target;
        data.RequestGeneral.Set(TGeneralHeader::Connection, c.connection);
        EXPECT_EQ(PrepareRequest(data), c.status) << c.method << " " << c.target;
        if (c.status == 0) {
            EXPECT_EQ(data.Path, c.path) << c.target;
            EXPECT_EQ(data.KeepAlive, c.keepAlive) << c.target;
        }
    }
    THTTPData data;
    data.Method = "GET";
    // Query keeps its escapes and IsIndexQuery holds the decoded query. Params is the text between
    // ';' and '?'.
    data.RequestURI = "/x.wav;par?a%20b";
    ASSERT_EQ(PrepareRequest(data), 0);
    EXPECT_EQ(data.Query, "a%20b");
    EXPECT_EQ(data.IsIndexQuery, "a b");
    EXPECT_EQ(data.Params, "par");
}

TEST(HttpRequestTest, ResponseHeadersInTableOrderWithoutEmptyOrUnsafeValues) {
    // Each group writes its headers in its own fixed order, not in the order they were set. The
    // Location holding \r\n is not written at all, and neither is the Status entry.
    TGeneralHeader general;
    general.Set(TGeneralHeader::Date, "D");
    general.Set(TGeneralHeader::Connection, "Keep-Alive");
    TResponseHeader response;
    response.Set(TResponseHeader::Server, "S");
    response.Set(TResponseHeader::Location, "/a\r\nSet-Cookie: x");
    TEntityHeader entity;
    entity.Set(TEntityHeader::LastModified, "L");
    entity.Set(TEntityHeader::ContentLength, "5");
    entity.Set(TEntityHeader::Status, "404 Gone");
    entity.Set(TEntityHeader::SetCookie, "c");
    entity.Set(TEntityHeader::ContentType, "audio/wav");
    EXPECT_EQ(TextOf(general), "Connection: Keep-Alive\r\nDate: D\r\n");
    EXPECT_EQ(TextOf(response), "Server: S\r\n");
    EXPECT_EQ(
        TextOf(entity),
        "Content-Length: 5\r\nContent-Type: audio/wav\r\nLast-Modified: L\r\nSet-Cookie: c\r\n");
}

}  // namespace
}  // namespace web
