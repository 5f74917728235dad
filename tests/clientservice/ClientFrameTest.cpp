// Frames and requests of the client protocol, from raw bytes.
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "clientservice/ClientFrame.h"
#include "clientservice/ClientMessage.h"

using namespace clientservice;

namespace {

// Builds a frame as the reader expects it: a 4-byte big-endian length, then the body. A 7-byte
// body like {"a":1} gets the prefix 00 00 00 07.
QByteArray Frame(const QByteArray& body) {
    QByteArray f(4, '\0');
    const quint32 n = static_cast<quint32>(body.size());
    f[0] = static_cast<char>(n >> 24);
    f[1] = static_cast<char>(n >> 16);
    f[2] = static_cast<char>(n >> 8);
    f[3] = static_cast<char>(n);
    return f + body;
}

// Feeds `stream` in chunks of `chunk` bytes and collects the frames and the final status.
struct TFed {
    QList<QByteArray> frames;
    // Starts as NeedMore, so an empty stream, which never enters the loop, reports NeedMore.
    TFrameReader::Status last = TFrameReader::Status::NeedMore;
};
// After each chunk, every complete frame is drained. The inner loop stops only on a status other
// than Frame, so last is never Frame.
TFed Feed(const QByteArray& stream, qsizetype chunk, std::uint32_t maxFrame) {
    TFrameReader reader(maxFrame);
    TFed out;
    for (qsizetype at = 0; at < stream.size(); at += chunk) {
        reader.Append(stream.mid(at, chunk));
        QByteArray body;
        while ((out.last = reader.Next(body)) == TFrameReader::Status::Frame) out.frames << body;
        // A reader that answered TooLarge stays broken (see ReaderNeverHoldsMoreThanOneFrame), so
        // feeding it more would only repeat TooLarge.
        if (out.last == TFrameReader::Status::TooLarge) break;
    }
    return out;
}

TEST(ClientFrameTest, CutsFramesFromAnySplitOfTheStream) {
    // 11 + 4 + 17 bytes. Chunks of 1, 3 and 5 cut inside length prefixes and bodies. A chunk of 4
    // ends exactly on the first prefix, and 100 delivers everything in one Append.
    const QByteArray stream = Frame("{\"a\":1}") + Frame("") + Frame("{\"b\":\"中\"}");
    for (qsizetype chunk : {1, 3, 4, 5, 100}) {
        const TFed fed = Feed(stream, chunk, 64);
        ASSERT_EQ(fed.frames.size(), 3) << "chunk " << chunk;
        EXPECT_EQ(fed.frames[0], "{\"a\":1}");
        EXPECT_EQ(fed.frames[1], "");
        EXPECT_EQ(fed.frames[2], QByteArray("{\"b\":\"中\"}"));
        EXPECT_EQ(fed.last, TFrameReader::Status::NeedMore);
    }
}

TEST(ClientFrameTest, LengthLimit) {
    struct Case {
        const char* name;
        QByteArray stream;
        int frames;
        TFrameReader::Status last;
    };
    // The limit is 16. The lengths 0xFFFFFFFF and 0x00010000 (65536) far exceed it, so TooLarge
    // comes from the length alone, before any body arrives. Two bytes are half a prefix, which
    // still needs more.
    const Case cases[] = {
        {"exactly the limit", Frame(QByteArray(16, 'x')), 1, TFrameReader::Status::NeedMore},
        {"one above", Frame(QByteArray(17, 'x')), 0, TFrameReader::Status::TooLarge},
        {"huge length, no body", QByteArray("\xff\xff\xff\xff", 4), 0,
         TFrameReader::Status::TooLarge},
        {"good frame, then too large", Frame("ok") + QByteArray("\x00\x01\x00\x00", 4), 1,
         TFrameReader::Status::TooLarge},
        {"half a length", QByteArray("\x00\x00", 2), 0, TFrameReader::Status::NeedMore},
    };
    for (const Case& c : cases) {
        // 1000 is larger than every stream here, so each case arrives in a single Append.
        const TFed fed = Feed(c.stream, 1000, 16);
        EXPECT_EQ(fed.frames.size(), c.frames) << c.name;
        EXPECT_EQ(fed.last, c.last) << c.name;
    }
}

TEST(ClientFrameTest, ReaderNeverHoldsMoreThanOneFrame) {
    TFrameReader reader(16);
    // 20 is the 16-byte body limit plus the 4-byte prefix. After 4 + 10 bytes are held, 6 remain.
    EXPECT_EQ(reader.Room(), 20);
    reader.Append(QByteArray("\x00\x00\x00\x10", 4) + QByteArray(10, 'x'));
    EXPECT_EQ(reader.Room(), 6);
    // After TooLarge the reader stays broken and drops what it held.
    TFrameReader broken(16);
    // This announces 256 bytes, above 16.
    broken.Append(QByteArray("\x00\x00\x01\x00", 4));
    QByteArray body;
    EXPECT_EQ(broken.Next(body), TFrameReader::Status::TooLarge);
    // Even a well-formed frame appended after the break is refused.
    broken.Append(Frame("ok"));
    EXPECT_EQ(broken.Next(body), TFrameReader::Status::TooLarge);
}

TEST(ClientFrameTest, EncodeFrameRoundTrips) {
    const QJsonObject o{{"k", "msg"}, {"id", 1}, {"text", "张三\r\n密码"}};
    // Chunks of 7 split the encoded frame across several appends. Decoding the body back gives the
    // same object, CR/LF and Chinese text included.
    const TFed fed = Feed(EncodeFrame(o), 7, kMaxRequestFrame);
    ASSERT_EQ(fed.frames.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(fed.frames[0]).object(), o);
}

TEST(ClientMessageTest, ParsesTheThreeKinds) {
    const TParsedRequest msg = ParseRequest(R"({"k":"msg","id":1,"text":"u\r\np"})");
    ASSERT_TRUE(msg.request) << msg.error.toStdString();
    EXPECT_EQ(msg.request->kind, TClientRequest::Kind::Msg);
    EXPECT_EQ(msg.request->id, 1);
    EXPECT_EQ(msg.request->text, QStringLiteral("u\r\np"));

    const TParsedRequest params =
        ParseRequest(R"({"k":"params","id":1001,"params":[["username","u"],["password","p"]]})");
    ASSERT_TRUE(params.request) << params.error.toStdString();
    EXPECT_EQ(params.request->params, (TParamList{{"username", "u"}, {"password", "p"}}));
    // Parameter names are looked up without regard to case. A name that is absent yields an empty
    // result.
    EXPECT_EQ(FindParam(params.request->params, "PassWord"), QStringLiteral("p"));
    EXPECT_FALSE(FindParam(params.request->params, "SQL"));

    // A call carries its number in "seq", and the parser stores it in id.
    const TParsedRequest call =
        ParseRequest(R"({"k":"call","seq":7,"method":"searchRecord","params":[]})");
    ASSERT_TRUE(call.request) << call.error.toStdString();
    EXPECT_EQ(call.request->kind, TClientRequest::Kind::Call);
    EXPECT_EQ(call.request->id, 7);
    EXPECT_EQ(call.request->method, QStringLiteral("searchRecord"));
}

TEST(ClientMessageTest, RefusesMalformedRequests) {
    QByteArray tooMany = R"({"k":"params","id":1,"params":[)";
    // i runs from 0 to kMaxParams inclusive, which makes one pair more than allowed. Commas go
    // only between pairs.
    for (int i = 0; i <= kMaxParams; ++i) tooMany += (i ? "," : "") + QByteArray(R"(["a","b"])");
    tooMany += "]}";
    // Each body below must be refused with a non-empty error: not JSON or not an object, a missing
    // or unknown kind, a missing, non-integral or out-of-range id/seq, missing text or method,
    // malformed params, or too many params.
    const QByteArray cases[] = {
        "",
        "not json",
        "[1,2]",
        R"({"id":1,"text":"x"})",
        R"({"k":"hello","id":1})",
        R"({"k":"msg","text":"x"})",
        R"({"k":"msg","id":"1","text":"x"})",
        R"({"k":"msg","id":1.5,"text":"x"})",
        // Beyond the exact whole numbers of a double, and far beyond qint64.
        R"({"k":"msg","id":9007199254740993,"text":"x"})",
        R"({"k":"msg","id":2e120,"text":"x"})",
        R"({"k":"call","seq":-1e300,"method":"searchRecord"})",
        R"({"k":"msg","id":1})",
        R"({"k":"params","id":1,"params":{"a":"b"}})",
        R"({"k":"params","id":1,"params":[["a"]]})",
        R"({"k":"params","id":1,"params":[["a",1]]})",
        R"({"k":"call","seq":1,"params":[]})",
        tooMany,
    };
    for (const QByteArray& body : cases) {
        const TParsedRequest r = ParseRequest(body);
        EXPECT_FALSE(r.request) << body.toStdString();
        EXPECT_FALSE(r.error.isEmpty()) << body.toStdString();
    }
}

TEST(ClientMessageTest, SplitsLoginLines) {
    // Any of CRLF, LF or CR separates lines, and one trailing break is dropped. In "u\r\n\r\n" the
    // second break leaves an empty line. Empty text gives no lines.
    const std::pair<QString, QStringList> cases[] = {
        {"u\r\np", {"u", "p"}},   {"u\np", {"u", "p"}},
        {"u\rp", {"u", "p"}},     {"u\r\np\r\n", {"u", "p"}},
        {"u\r\n", {"u"}},         {"u", {"u"}},
        {"u\r\n\r\n", {"u", ""}}, {"", {}},
    };
    for (const auto& [text, lines] : cases)
        EXPECT_EQ(SplitLines(text), lines) << text.toStdString();
}

}  // namespace
