// The simulated exchange speaks the recording link's protocol: it checks our login, answers it,
// sends heartbeats and call events, cuts its stream where asked and drops the link on demand.
#include <gtest/gtest.h>

#include <QTcpSocket>

#include "fakepbx/FakePbx.h"
#include "pbx/MsgHead.h"
#include "pbx/MsgReassembler.h"
#include "pbx/RecordControlMsg.h"
#include "support/WaitUntil.h"

using namespace fakepbx;
using namespace pbx;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// Test client that collects everything the fake sends: the raw bytes, the size of each read, and
// whole messages cut out by its own reassembler. This lets checks count messages by type whatever
// chunks TCP delivers.
struct Client {
    QTcpSocket socket;
    QByteArray received;
    std::vector<int> chunkSizes;
    TMsgReassembler reassembler;
    std::vector<QByteArray> messages;

    explicit Client(quint16 port) {
        // Each readyRead drains the socket and feeds the chunk on, so a message split over reads
        // comes out only when its last byte arrives.
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            const QByteArray chunk = socket.readAll();
            received += chunk;
            chunkSizes.push_back(static_cast<int>(chunk.size()));
            auto res = reassembler.Feed(chunk);
            messages.insert(messages.end(), res.messages.begin(), res.messages.end());
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    // Counts the collected messages whose header carries the given type code.
    int Count(MsgType type) const {
        int n = 0;
        for (const auto& m : messages)
            n += TMsgHead::Read(m)->TypeCode == static_cast<int16_t>(type);
        return n;
    }
};

class FakePbxTest : public ::testing::Test {
  protected:
    // Listening before each test gives clients a port to connect to.
    void SetUp() override { ASSERT_TRUE(pbx.Listen()); }
    FakePbx pbx;
};

}  // namespace

TEST_F(FakePbxTest, AnswersTheLoginAsToldAndChecksIt) {
    // A fresh client is made for each status, which gives the three logins and three connections
    // checked below.
    for (const QByteArray status : {"1000", "1002", "1003"}) {
        pbx.SetLoginReply(status);
        Client c(pbx.Port());
        ASSERT_TRUE(WaitUntil([&] { return c.socket.state() == QAbstractSocket::ConnectedState; }));
        c.socket.write(*TLoginMsg{"8001", "secret", kClientKindRecording}.Build());
        ASSERT_TRUE(WaitUntil([&] { return !c.messages.empty(); })) << status.data();
        EXPECT_EQ(ReadLoginStatus(c.messages[0]), status);
    }
    ASSERT_EQ(pbx.Logins().size(), 3u);
    EXPECT_EQ(pbx.Logins()[0].UserName, "8001");
    EXPECT_EQ(pbx.Logins()[0].Password, "secret");
    // "08" is the client kind that kClientKindRecording writes, as the login bytes in the framing
    // tests show.
    EXPECT_EQ(pbx.Logins()[0].ClientKind, "08");
    EXPECT_EQ(pbx.BadChecksums(), 0);
    EXPECT_EQ(pbx.Connections(), 3);

    // A message with a wrong checksum is noticed.
    Client c(pbx.Port());
    QByteArray ka = BuildKeepAlive();
    // Byte 4 is the checksum byte, and raising it by one breaks the zero sum.
    ka[4] = char(ka[4] + 1);
    ASSERT_TRUE(WaitUntil([&] { return c.socket.state() == QAbstractSocket::ConnectedState; }));
    c.socket.write(ka);
    // The keep-alive is still counted although its checksum is wrong, and the bad checksum is
    // counted as well.
    ASSERT_TRUE(WaitUntil([&] { return pbx.KeepAlives() == 1; }));
    EXPECT_EQ(pbx.BadChecksums(), 1);
}

TEST_F(FakePbxTest, SilentLoginAndHeartbeatsOnlyAfterAcceptance) {
    pbx.SetHeartbeatPeriodMs(5);
    // An empty reply makes the fake answer no login.
    pbx.SetLoginReply({});
    {
        Client c(pbx.Port());
        ASSERT_TRUE(WaitUntil([&] { return pbx.HasClient(); }));
        c.socket.write(*TLoginMsg{"u", "p", "08"}.Build());
        ASSERT_TRUE(WaitUntil([&] { return pbx.Logins().size() == 1; }));
        // With a 5 ms period, 50 ms would bring several heartbeats had any been sent.
        RunEventsFor(50ms);
        EXPECT_TRUE(c.messages.empty());  // no reply, no heartbeat
    }
    pbx.SetLoginReply("1000");
    Client c(pbx.Port());
    // Waiting for two connections ties HasClient to the second client rather than the first.
    ASSERT_TRUE(WaitUntil([&] { return pbx.Connections() == 2 && pbx.HasClient(); }));
    c.socket.write(*TLoginMsg{"u", "p", "08"}.Build());
    ASSERT_TRUE(WaitUntil([&] { return c.Count(MsgType::Heartbeat) >= 3; }));
    // A period of 0 stops the heartbeats, and the rest of the test checks that none follow.
    pbx.SetHeartbeatPeriodMs(0);
    // A message after the last heartbeat: once it is in, every heartbeat sent is counted.
    pbx.SendBytes(BuildKeepAlive());
    // The keep-alive carries the recording-control type code, so this is the count that shows it
    // has arrived.
    ASSERT_TRUE(WaitUntil([&] { return c.Count(MsgType::RecordControl) == 1; }));
    const int seen = c.Count(MsgType::Heartbeat);
    RunEventsFor(50ms);
    // No heartbeat arrived in the 50 ms after the period was set to 0.
    EXPECT_EQ(c.Count(MsgType::Heartbeat), seen);
}

TEST_F(FakePbxTest, SplitStreamCarriesTheSameBytesInSeparateChunks) {
    Client c(pbx.Port());
    ASSERT_TRUE(WaitUntil([&] { return pbx.HasClient(); }));
    FakeCall call;
    call.channel = 12;
    call.telNo1 = "8001";
    call.telNo2 = "6120";
    call.At(QDateTime(QDate(2024, 1, 5), QTime(9, 30, 15)));
    const QByteArray start = FakePbx::RecordControl(RecordSubType::Start, call);
    // However the start message is cut and paced, the client must receive exactly its bytes
    // followed by the stop message.
    pbx.SendSplit(start, {1, 11, 60}, 20);
    pbx.SendStop(call);
    ASSERT_TRUE(WaitUntil([&] { return c.messages.size() == 2; }));
    EXPECT_EQ(c.received, start + FakePbx::RecordControl(RecordSubType::Stop, call));
    const auto parsed = TRecordControlMsg::Parse(c.messages[0]);
    EXPECT_EQ(parsed.ChannelID, 12);
    // Subtype code 7 is RecordSubType::Start, as the layout test shows.
    EXPECT_EQ(parsed.SubTypeCode, 7);
    EXPECT_EQ(parsed.PbxDateTime(), QDateTime(QDate(2024, 1, 5), QTime(9, 30, 15)));
}

TEST_F(FakePbxTest, DropsTheLinkOnDemand) {
    Client c(pbx.Port());
    bool closed = false;
    QObject::connect(&c.socket, &QTcpSocket::disconnected, [&] { closed = true; });
    ASSERT_TRUE(WaitUntil([&] { return pbx.HasClient(); }));
    // Dropping the link closes the client's socket from the fake's side and leaves the fake with
    // no client.
    pbx.DropLink();
    ASSERT_TRUE(WaitUntil([&] { return closed; }));
    EXPECT_FALSE(pbx.HasClient());
}
