// The CGI output head and body: line ends, field matching, Status checks, Content-Length.
#include <gtest/gtest.h>

#include "webserver/CgiOutput.h"

namespace web {
namespace {

// The header lines a record writes.
template <class Header>
std::string TextOf(const Header& header) {
    std::string text;
    header.AppendText(text);
    return text;
}

TEST(CgiOutputTest, HeadAndBodyTable) {
    struct Case {
        std::string output;
        CgiOutputResult result;
        std::string contentType, status, location, body;
    };
    const Case cases[] = {
        {"Content-Type: text/plain\r\n\r\nhello", CgiOutputResult::Accepted, "text/plain", "", "",
         "hello"},
        {"Content-Type: text/plain\n\nhello\n", CgiOutputResult::Accepted, "text/plain", "", "",
         "hello\n"},
        {"Content-type:text/html\r\nStatus: 404 Gone\n\r\n", CgiOutputResult::Accepted, "text/html",
         "404 Gone", "", ""},
        {"\r\nbody only", CgiOutputResult::Accepted, "", "", "", "body only"},
        {"\nbody only", CgiOutputResult::Accepted, "", "", "", "body only"},
        {"Location: /20240105/a.wav\n\n", CgiOutputResult::Accepted, "", "", "/20240105/a.wav", ""},
        // The body keeps its own line ends and may hold what looks like a head.
        {"X: y\n\nA: b\r\n\r\n", CgiOutputResult::Accepted, "", "", "", "A: b\r\n\r\n"},
        // Declared length: the extra is dropped; too few bytes is incomplete.
        {"Content-Length: 3\n\nabcdef", CgiOutputResult::Accepted, "", "", "", "abc"},
        {"Content-Length: 0\n\nabc", CgiOutputResult::Accepted, "", "", "", ""},
        {"Content-Length: 10\n\nabc", CgiOutputResult::Incomplete, "", "", "", ""},
        {"Content-Length: x\n\nabc", CgiOutputResult::Accepted, "", "", "", "abc"},
        {"Content-Type: text/plain\n", CgiOutputResult::Incomplete, "", "", "", ""},
        {"", CgiOutputResult::Incomplete, "", "", "", ""},
        {"hello world\n\n", CgiOutputResult::Refused, "", "", "", ""},
        {"Bad Name: x\n\n", CgiOutputResult::Refused, "", "", "", ""},
        {"Status: abc\n\n", CgiOutputResult::InvalidStatus, "", "", "", ""},
        {"Status: 99\n\n", CgiOutputResult::InvalidStatus, "", "", "", ""},
        {"Status: 100 Continue\n\n", CgiOutputResult::InvalidStatus, "", "", "", ""},
        {"Status: 600 Odd\n\n", CgiOutputResult::InvalidStatus, "", "", "", ""},
        {"Status: 2000\n\n", CgiOutputResult::InvalidStatus, "", "", "", ""},
        {"Status: 200\n\nok", CgiOutputResult::Accepted, "", "200", "", "ok"},
    };
    for (const Case& c : cases) {
        TEntityHeader entity;
        ASSERT_EQ(ParseCgiOutput(c.output, entity), c.result) << c.output;
        if (c.result != CgiOutputResult::Accepted) continue;
        EXPECT_EQ(entity.Get(TEntityHeader::ContentType), c.contentType) << c.output;
        EXPECT_EQ(entity.Get(TEntityHeader::Status), c.status) << c.output;
        EXPECT_EQ(entity.Get(TEntityHeader::Location), c.location) << c.output;
        EXPECT_EQ(entity.Body, c.body) << c.output;
        EXPECT_EQ(entity.ContentLengthValue, static_cast<std::int64_t>(c.body.size())) << c.output;
        EXPECT_EQ(entity.Get(TEntityHeader::ContentLength), std::to_string(c.body.size()))
            << c.output;
    }
}

TEST(CgiOutputTest, OnlyEntityFieldsAreTaken) {
    TEntityHeader entity;
    ASSERT_EQ(ParseCgiOutput("Connection: keep-alive\nServer: evil\nSet-Cookie: a=1\n"
                             "Content-Disposition: inline\nX-Other: 1\n\n",
                             entity),
              CgiOutputResult::Accepted);
    EXPECT_EQ(TextOf(entity),
              "Content-Length: 0\r\nContent-Disposition: inline\r\nSet-Cookie: a=1\r\n");
}

TEST(CgiOutputTest, EndlessHeadIsRefused) {
    TEntityHeader entity;
    const std::string head(kMaxCgiHeadBytes + 10, 'a');
    EXPECT_EQ(ParseCgiOutput(head, entity), CgiOutputResult::Refused);
    EXPECT_EQ(ParseCgiOutput(head + "\n\n", entity), CgiOutputResult::Refused);
}

// A head near the limit made of one long but well-formed line: the limit counts the whole head
// (the empty line included), so the head of exactly kMaxCgiHeadBytes is taken whole and one byte
// more is refused, whether the long line is the first or follows others.
TEST(CgiOutputTest, HeadLimitWithALongWellFormedLine) {
    const auto headOf = [](std::size_t size, const std::string& before) {
        const std::string start = before + "Set-Cookie: ";
        const std::string end = "\r\n\r\n";
        return start + std::string(size - start.size() - end.size(), 'c') + end;
    };
    struct Case {
        std::size_t headSize;
        std::string before;
        CgiOutputResult result;
    };
    const Case cases[] = {
        {kMaxCgiHeadBytes - 1, "", CgiOutputResult::Accepted},
        {kMaxCgiHeadBytes, "", CgiOutputResult::Accepted},
        {kMaxCgiHeadBytes, "Content-Type: text/plain\r\nStatus: 201\r\n",
         CgiOutputResult::Accepted},
        {kMaxCgiHeadBytes + 1, "", CgiOutputResult::Refused},
        {kMaxCgiHeadBytes + 1, "Content-Type: text/plain\n", CgiOutputResult::Refused},
    };
    for (const Case& c : cases) {
        const std::string head = headOf(c.headSize, c.before);
        ASSERT_EQ(head.size(), c.headSize);
        TEntityHeader entity;
        EXPECT_EQ(ParseCgiOutput(head + "body", entity), c.result) << c.headSize << c.before;
        if (c.result != CgiOutputResult::Accepted) continue;
        EXPECT_EQ(entity.Get(TEntityHeader::SetCookie).size(),
                  c.headSize - c.before.size() - std::string("Set-Cookie: \r\n\r\n").size());
        EXPECT_EQ(entity.Body, "body");
        TEntityHeader moved;  // the same through the path that keeps the output's memory
        EXPECT_EQ(TakeCgiOutput(head + "body", moved), CgiOutputResult::Accepted);
        EXPECT_EQ(moved.Body, "body");
    }
}

TEST(CgiOutputTest, CompleteOnlyOnceTheDeclaredLengthHasArrived) {
    struct Case {
        const char* output;
        bool complete;
    };
    const Case cases[] = {
        {"Content-Length: 3\n\nabc", true},
        {"Content-Length: 3\r\n\r\nabcdef", true},
        {"Content-Length: 0\n\n", true},
        {"Content-Length: 3\n\nab", false},
        {"Content-Length: 3\n", false},              // the head has not ended
        {"Content-Type: text/plain\n\nabc", false},  // no length: only the end of the output tells
        {"Content-Length: x\n\nabc", false},
        {"Status: abc\nContent-Length: 1\n\na", false},  // refused output is never complete
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(CgiOutputComplete(c.output), c.complete) << c.output;
}

}  // namespace
}  // namespace web
