// The client query service over loopback: login, the login gate, searches, the slot pool, and
// clients that send too much, send garbage or leave in the middle of a frame.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <QJsonArray>
#include <QTcpServer>

#include "ServiceFixture.h"
#include "records/AccountStore.h"
#include "support/FreePort.h"
#include "support/WaitUntil.h"

using namespace clientservice;
using namespace core;
using namespace records;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

QString Param(const QJsonObject& reply, int i, int part) {
    return reply.value("params").toArray().at(i).toArray().at(part).toString();
}

class DataModuleServerTest : public ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        Seed("8001", "13900000001", "2026-01-01 10:00:00", "2026-01-01 10:05:00");
        Seed("8002", "13900000002", "2026-01-02 09:00:00", "2026-01-02 09:01:00");
    }
};

TEST_F(DataModuleServerTest, LoginAnswersVersionAndHttpPortAndMarksTheSlot) {
    StartServer();
    TTestClient c;
    ASSERT_TRUE(c.Connect(server_->Port()));
    ASSERT_TRUE(WaitUntil([&] { return server_->RecordUsers().UsedCount() == 1; }, 20s));
    EXPECT_EQ(server_->RecordUsers().Slot(0).ConnectTime, clock_.Now());
    EXPECT_FALSE(server_->RecordUsers().Slot(0).Authenticated);

    const QJsonObject wrong = c.Ask(LoginParams("admin", "QELUP"));
    EXPECT_EQ(wrong.value("k").toString(), "params");
    EXPECT_EQ(wrong.value("id").toInt(), 1001);
    ASSERT_EQ(wrong.value("params").toArray().size(), 1);
    EXPECT_EQ(Param(wrong, 0, 0), "res");
    EXPECT_EQ(Param(wrong, 0, 1), "-1");
    EXPECT_FALSE(server_->RecordUsers().Slot(0).Authenticated);

    // User names compare without case, passwords exactly.
    const QJsonObject ok = c.Ask(LoginParams("ADMIN", "qelup"));
    ASSERT_EQ(ok.value("params").toArray().size(), 2);
    EXPECT_EQ(Param(ok, 0, 1), "0");
    EXPECT_EQ(Param(ok, 1, 0), "hostInfo");
    EXPECT_EQ(Param(ok, 1, 1), QStringLiteral("Ver:3.1.0单机版 \r\n httpPort:18097"));
    EXPECT_TRUE(server_->RecordUsers().Slot(0).Authenticated);
}

TEST_F(DataModuleServerTest, LoginByCodedMessage) {
    StartServer();
    struct Case {
        QString text;
        QString reply;  // empty: an error frame
    };
    const Case cases[] = {
        {"admin\r\nqelup", "OK"},    {"admin\nqelup", "OK"},       {"admin\rqelup", "OK"},
        {"admin\r\nwrong", "Error"}, {"nobody\r\nqelup", "Error"}, {"admin", ""},
        {"admin\r\n", ""},
    };
    TTestClient c;
    ASSERT_TRUE(c.Connect(server_->Port()));
    for (const Case& k : cases) {
        const QJsonObject r = c.Ask(MsgReply(1, k.text));
        if (k.reply.isEmpty()) {
            EXPECT_EQ(r.value("k").toString(), "error") << k.text.toStdString();
            EXPECT_EQ(r.value("re").toString(), "msg");
        } else {
            EXPECT_EQ(r.value("k").toString(), "msg") << k.text.toStdString();
            EXPECT_EQ(r.value("text").toString(), k.reply) << k.text.toStdString();
        }
    }
    // Message 1 logs in as well: the search is answered now.
    ASSERT_EQ(c.Ask(MsgReply(1, "admin\r\nqelup")).value("text").toString(), "OK");
    EXPECT_EQ(c.Ask(SearchCall(1, {})).value("k").toString(), "dataset");
}

TEST_F(DataModuleServerTest, QueriesBeforeLoginAreRefused) {
    StartServer();
    TTestClient c;
    ASSERT_TRUE(c.Connect(server_->Port()));
    const QJsonObject call = c.Ask(SearchCall(5, {}));
    EXPECT_EQ(call.value("k").toString(), "error");
    EXPECT_EQ(call.value("re").toString(), "call");
    EXPECT_EQ(call.value("seq").toInt(), 5);
    EXPECT_EQ(call.value("message").toString(), QStringLiteral("未登录"));

    const QJsonObject text = c.Ask(ParamsReply(1002, {}));
    EXPECT_EQ(text.value("id").toInt(), 1002);
    EXPECT_EQ(Param(text, 0, 1), QStringLiteral("Error:未登录"));

    // A failed login grants nothing either.
    c.Ask(LoginParams("admin", "nope"));
    EXPECT_EQ(c.Ask(SearchCall(6, {})).value("k").toString(), "error");
}

TEST_F(DataModuleServerTest, SearchResults) {
    StartServer();
    auto c = LoggedInClient();
    const QJsonObject data = c->Ask(SearchCall(9, {{"caller", "800"}, {"limit", "1"}}));
    ASSERT_EQ(data.value("k").toString(), "dataset");
    EXPECT_EQ(data.value("seq").toInt(), 9);
    EXPECT_EQ(data.value("columns").toArray(),
              (QJsonArray{"ID", "Caller", "Called", "startTime", "connectTime", "voiceFileName",
                          "DurationTime", "DivertSource", "DivertTarget", "shortDir"}));
    ASSERT_EQ(data.value("rows").toArray().size(), 1);
    EXPECT_EQ(data.value("rows").toArray().at(0).toArray(),
              (QJsonArray{2, "8002", "13900000002", "2026-01-02 09:00:00", "2026-01-02 09:01:00",
                          "f.wav", 60, QJsonValue::Null, QJsonValue::Null, "20260101"}));
    EXPECT_TRUE(data.value("more").toBool());

    const QJsonObject text = c->Ask(ParamsReply(1002, {{"from", "2026-01-02"}}));
    EXPECT_EQ(Param(text, 0, 0), "res");
    EXPECT_EQ(Param(text, 0, 1),
              QStringLiteral("Start\r\nID,Caller,Called,startTime,connectTime,voiceFileName,"
                             "DurationTime,DivertSource,DivertTarget,shortDir,\r\n"
                             "2,8002,13900000002,2026-01-02 09:00:00,2026-01-02 09:01:00,f.wav,60,"
                             ",,20260101,\r\nEnd\r\n"));

    // Statement text is never run; bad values are answered in the request's own shape.
    EXPECT_TRUE(Param(c->Ask(ParamsReply(1002, {{"SQL", "delete from Record_Table"}})), 0, 1)
                    .startsWith("Error:"));
    const QJsonObject bad = c->Ask(SearchCall(10, {{"from", "yesterday"}}));
    EXPECT_EQ(bad.value("k").toString(), "error");
    EXPECT_EQ(bad.value("seq").toInt(), 10);
    EXPECT_EQ(c->Ask(SearchCall(11, {})).value("rows").toArray().size(), 2);
}

TEST_F(DataModuleServerTest, UnknownRequestsAndGarbage) {
    StartServer();
    TTestClient c;
    ASSERT_TRUE(c.Connect(server_->Port()));
    // Unknown message and list IDs get no reply: the next frame answers the login after them.
    c.Send(MsgReply(3, "x"));
    c.Send(ParamsReply(1003, {}));
    const QJsonObject login = c.Ask(MsgReply(1, "admin\r\nqelup"));
    EXPECT_EQ(login.value("k").toString(), "msg");
    EXPECT_EQ(login.value("text").toString(), "OK");

    const QJsonObject missing = c.Ask(ParamsReply(1001, {{"username", "admin"}}));
    EXPECT_EQ(missing.value("k").toString(), "error");
    EXPECT_EQ(missing.value("message").toString(), "Parameter Not Found: password");

    QJsonObject unknownMethod = SearchCall(4, {});
    unknownMethod["method"] = "dropAll";
    EXPECT_EQ(c.Ask(unknownMethod).value("re").toString(), "call");

    // A frame that is no request is answered with an error, and the connection stays usable.
    QByteArray junk("{not json");
    c.SendRaw(QByteArray("\0\0\0", 3) + char(junk.size()) + junk);
    EXPECT_EQ(c.Read().value("re").toString(), "frame");
    EXPECT_EQ(c.Ask(SearchCall(12, {})).value("k").toString(), "dataset");
}

TEST_F(DataModuleServerTest, PipelinedRequestsAreAnsweredInOrder) {
    StartServer();
    TTestClient c;
    ASSERT_TRUE(c.Connect(server_->Port()));
    QByteArray burst = EncodeFrame(SearchCall(1, {}));    // refused: not logged in yet
    burst += EncodeFrame(MsgReply(1, "admin\r\nqelup"));  // login
    for (int seq = 2; seq <= 6; ++seq) burst += EncodeFrame(SearchCall(seq, {}));
    c.SendRaw(burst);
    EXPECT_EQ(c.Read().value("k").toString(), "error");
    EXPECT_EQ(c.Read().value("text").toString(), "OK");
    for (int seq = 2; seq <= 6; ++seq) {
        const QJsonObject r = c.Read();
        EXPECT_EQ(r.value("k").toString(), "dataset");
        EXPECT_EQ(r.value("seq").toInt(), seq);
    }
}

TEST_F(DataModuleServerTest, The513thClientIsClosedAtOnce) {
    TClientServiceOptions o = Options();
    o.MaxClientsPerAddress = 0;  // all from one address here
    StartServer(o);
    // In batches, so that the listen queue never overflows.
    std::vector<std::unique_ptr<TTestClient>> clients;
    for (int i = 0; i < 512; ++i) {
        clients.push_back(std::make_unique<TTestClient>());
        clients.back()->Socket().connectToHost(QHostAddress::LocalHost, server_->Port());
        if (i % 16 == 15) {
            ASSERT_TRUE(WaitUntil([&] { return server_->RecordUsers().UsedCount() == i + 1; }, 20s))
                << server_->RecordUsers().UsedCount();
        }
    }
    TTestClient extra;
    extra.Socket().connectToHost(QHostAddress::LocalHost, server_->Port());
    EXPECT_TRUE(extra.WaitClosed());
    EXPECT_EQ(server_->RecordUsers().UsedCount(), 512);
    EXPECT_TRUE(log_.Contains("all 512 client slots in use"));

    // The first 512 still work; one leaving frees its slot for a newcomer.
    EXPECT_EQ(clients.front()->Ask(MsgReply(1, "admin\r\nqelup")).value("text").toString(), "OK");
    EXPECT_EQ(clients.back()->Ask(MsgReply(1, "admin\r\nqelup")).value("text").toString(), "OK");
    clients[7]->Socket().disconnectFromHost();
    ASSERT_TRUE(WaitUntil([&] { return server_->RecordUsers().UsedCount() == 511; }, 20s));
    EXPECT_EQ(server_->RecordUsers().FreeList(), QList<std::int32_t>{7});
    TTestClient late;
    ASSERT_TRUE(late.Connect(server_->Port()));
    EXPECT_EQ(late.Ask(MsgReply(1, "admin\r\nqelup")).value("text").toString(), "OK");
    EXPECT_TRUE(server_->RecordUsers().FreeList().isEmpty());
}

TEST_F(DataModuleServerTest, OversizeFrameIsAnsweredAndTheConnectionClosed) {
    TClientServiceOptions o = Options();
    o.MaxRequestFrame = 256;
    StartServer(o);
    TTestClient c;
    ASSERT_TRUE(c.Connect(server_->Port()));
    // Announces a frame one byte above the limit and keeps sending.
    c.SendRaw(QByteArray("\0\0\x01\x01", 4) + QByteArray(4096, 'x'));
    const QJsonObject r = c.Read();
    EXPECT_EQ(r.value("k").toString(), "error");
    EXPECT_EQ(r.value("re").toString(), "frame");
    EXPECT_TRUE(c.WaitClosed());
    ASSERT_TRUE(WaitUntil([&] { return server_->RecordUsers().UsedCount() == 0; }, 20s));

    // A frame exactly at the limit is fine, and other clients are unaffected.
    TTestClient next;
    ASSERT_TRUE(next.Connect(server_->Port()));
    QJsonObject padded = MsgReply(1, "admin\r\nqelup");
    padded["pad"] = "";
    const int size = int(EncodeFrame(padded).size()) - 4;
    padded["pad"] = QString(256 - size, 'p');
    ASSERT_EQ(EncodeFrame(padded).size(), 4 + 256);
    EXPECT_EQ(next.Ask(padded).value("text").toString(), "OK");
}

TEST_F(DataModuleServerTest, ClientLeavingMidFrameFreesItsSlot) {
    StartServer();
    {
        TTestClient c;
        ASSERT_TRUE(c.Connect(server_->Port()));
        const QByteArray frame = EncodeFrame(MsgReply(1, "admin\r\nqelup"));
        c.SendRaw(frame.left(2));  // half of the length
        ASSERT_TRUE(WaitUntil([&] { return server_->RecordUsers().UsedCount() == 1; }, 20s));
        c.Socket().flush();
        TTestClient d;
        ASSERT_TRUE(d.Connect(server_->Port()));
        d.SendRaw(frame.left(frame.size() - 3));  // all but the end of the body
        d.Socket().flush();
        ASSERT_TRUE(WaitUntil([&] { return server_->RecordUsers().UsedCount() == 2; }, 20s));
    }  // both leave
    ASSERT_TRUE(WaitUntil([&] { return server_->RecordUsers().UsedCount() == 0; }, 20s));
    auto c = LoggedInClient();
    EXPECT_EQ(c->Ask(SearchCall(1, {})).value("rows").toArray().size(), 2);
}

TEST_F(DataModuleServerTest, ClientThatReadsNothingDoesNotHoldUpOthers) {
    TClientServiceOptions o = Options();
    o.MaxClientBacklog = 1;  // every unsent byte makes the client wait
    StartServer(o);
    auto greedy = LoggedInClient();
    greedy->Socket().setReadBufferSize(1);
    QByteArray burst;
    for (int seq = 1; seq <= 2000; ++seq) burst += EncodeFrame(SearchCall(seq, {}));
    greedy->SendRaw(burst);
    // Whatever the greedy client does, the others are served.
    for (int i = 0; i < 3; ++i) {
        auto other = LoggedInClient();
        EXPECT_EQ(other->Ask(SearchCall(1, {})).value("rows").toArray().size(), 2);
    }
    // Once it reads, its requests are all answered.
    greedy->Socket().setReadBufferSize(0);
    for (int seq = 1; seq <= 2000; ++seq) ASSERT_EQ(greedy->Read().value("seq").toInt(), seq);
}

// Clients that never log in and never read flood the service with requests it must answer; a
// fresh client still logs in and searches at once.
TEST_F(DataModuleServerTest, ClientsThatNeverReadDoNotDelayAFreshLogin) {
    TClientServiceOptions o = Options();
    o.MaxGuestBacklog = 1;  // every unsent byte makes a client that has not logged in wait
    StartServer(o);
    QJsonObject unknown = SearchCall(1, {});
    unknown["method"] = "noSuchMethod";
    QByteArray burst;
    for (int i = 0; i < 500; ++i) burst += EncodeFrame(unknown);
    std::vector<std::unique_ptr<TTestClient>> mute;
    for (int i = 0; i < 20; ++i) {
        mute.push_back(std::make_unique<TTestClient>());
        ASSERT_TRUE(mute.back()->Connect(server_->Port()));
        mute.back()->Socket().setReadBufferSize(1);
        mute.back()->SendRaw(burst);
    }
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const auto& m : mute)
                if (m->Socket().bytesToWrite() > 0) return false;
            return true;
        },
        120s));
    auto fresh = LoggedInClient();
    EXPECT_EQ(fresh->Ask(SearchCall(1, {})).value("rows").toArray().size(), 2);
    EXPECT_EQ(server_->RecordUsers().UsedCount(), 21);
}

// Connections that hold a slot for nothing are closed: one that never logs in, one that stops in
// the middle of a frame; a logged-in client that is not idle for long stays.
TEST_F(DataModuleServerTest, ConnectionsWithoutLoginOrWithAHalfFrameAreClosed) {
    TClientServiceOptions o = Options();
    o.LoginTimeoutMs = 300;
    o.FrameTimeoutMs = 300;
    o.SweepPeriodMs = 20;
    StartServer(o);
    auto member = LoggedInClient();
    TTestClient guest;
    ASSERT_TRUE(guest.Connect(server_->Port()));
    auto halfway = LoggedInClient();
    const QByteArray frame = EncodeFrame(SearchCall(2, {}));
    halfway->SendRaw(frame.left(frame.size() / 2));
    EXPECT_TRUE(guest.WaitClosed());
    EXPECT_TRUE(halfway->WaitClosed());
    EXPECT_TRUE(log_.Contains("no login within"));
    EXPECT_TRUE(log_.Contains("a frame unfinished"));
    EXPECT_EQ(member->Ask(SearchCall(1, {})).value("rows").toArray().size(), 2);
    ASSERT_TRUE(WaitUntil([&] { return server_->RecordUsers().UsedCount() == 1; }, 20s));
}

TEST_F(DataModuleServerTest, IdleConnectionIsClosed) {
    TClientServiceOptions o = Options();
    o.IdleTimeoutMs = 300;
    o.SweepPeriodMs = 20;
    StartServer(o);
    auto c = LoggedInClient();
    EXPECT_TRUE(c->WaitClosed());
    EXPECT_TRUE(log_.Contains("idle for"));
}

// One address holds at most its share of the slots; another address is still let in.
TEST_F(DataModuleServerTest, ConnectionsPerAddressAreLimited) {
    TClientServiceOptions o = Options();
    o.Address = QHostAddress::AnyIPv4;
    o.MaxClientsPerAddress = 3;
    StartServer(o);
    std::vector<std::unique_ptr<TTestClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<TTestClient>());
        ASSERT_TRUE(clients.back()->Connect(server_->Port()));
    }
    ASSERT_TRUE(WaitUntil([&] { return server_->RecordUsers().UsedCount() == 3; }, 20s));
    TTestClient fourth;
    fourth.Socket().connectToHost(QHostAddress::LocalHost, server_->Port());
    EXPECT_TRUE(fourth.WaitClosed());
    EXPECT_TRUE(log_.Contains("holds 3 connections"));
    TTestClient other;
    ASSERT_TRUE(other.Socket().bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    ASSERT_TRUE(other.Connect(server_->Port()));
    EXPECT_EQ(other.Ask(MsgReply(1, "admin\r\nqelup")).value("text").toString(), "OK");
    // One leaving makes room for that address again.
    clients[0]->Socket().disconnectFromHost();
    ASSERT_TRUE(WaitUntil([&] { return server_->RecordUsers().UsedCount() == 3; }, 20s));
    TTestClient again;
    ASSERT_TRUE(again.Connect(server_->Port()));
    EXPECT_EQ(again.Ask(MsgReply(1, "admin\r\nqelup")).value("text").toString(), "OK");
}

// hostInfo names the port the HTTP server listens on at the moment of the login.
TEST_F(DataModuleServerTest, HostInfoCarriesTheHttpPortInUse) {
    int httpPort = 8097;
    TClientServiceOptions o = Options();
    o.HttpPort = [&] { return httpPort; };
    StartServer(o);
    httpPort = 40123;  // the HTTP server started after the service, on another port
    TTestClient c;
    ASSERT_TRUE(c.Connect(server_->Port()));
    const QJsonObject ok = c.Ask(LoginParams("admin", "qelup"));
    EXPECT_EQ(Param(ok, 1, 1), QStringLiteral("Ver:3.1.0单机版 \r\n httpPort:40123"));
}

// A password changed with the account window's store works at the next login; the old one no
// longer does.
TEST_F(DataModuleServerTest, ChangedPasswordActsAtTheNextLogin) {
    StartServer();
    TAccountStore accounts(db_.Dm().MainConnection(), TPasswordHashCost::Minimum());
    ASSERT_TRUE(accounts.Save(1, QStringLiteral("admin"), QStringLiteral("n3w secret")).Ok());
    TTestClient c;
    ASSERT_TRUE(c.Connect(server_->Port()));
    EXPECT_EQ(Param(c.Ask(LoginParams("admin", "qelup")), 0, 1), "-1");
    EXPECT_EQ(Param(c.Ask(LoginParams("admin", "n3w secret")), 0, 1), "0");
}

// A clear-text password of an older installation logs in once more and is stored hashed then.
TEST_F(DataModuleServerTest, ClearTextPasswordIsHashedAtItsFirstLogin) {
    ASSERT_TRUE(RunSql(db_.Dm().MainConnection().Db(),
                       QStringLiteral("update Users_Table set Password='old-plain' where ID=1"))
                    .Ok());
    StartServer();
    TTestClient c;
    ASSERT_TRUE(c.Connect(server_->Port()));
    EXPECT_EQ(c.Ask(MsgReply(1, "admin\r\nold-plain")).value("text").toString(), "OK");
    const auto stored = QueryRows(db_.Dm().MainConnection().Db(),
                                  QStringLiteral("select Password from Users_Table where ID=1"));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(IsPasswordHash(stored[0][0]));
    EXPECT_EQ(c.Ask(MsgReply(1, "admin\r\nold-plain")).value("text").toString(), "OK");
}

TEST(ClientServicePortTest, OutOfRangeSettingFallsBackTo9001) {
    const std::pair<int, quint16> cases[] = {{9001, 9001}, {1, 1},     {65535, 65535},
                                             {0, 9001},    {-5, 9001}, {65536, 9001}};
    for (const auto& [setting, port] : cases)
        EXPECT_EQ(ClientServicePort(setting), port) << setting;
}

TEST_F(DataModuleServerTest, PortTakenIsReportedAndStartCanBeRetried) {
    // A reserved port: once the blocker has let it go, nothing else takes it.
    const uint16_t port = FreePort(SOCK_STREAM);
    ASSERT_NE(port, 0);
    QTcpServer blocker;
    ASSERT_TRUE(blocker.listen(QHostAddress::LocalHost, port));
    TClientServiceOptions o = Options();
    o.Port = port;
    TDataModule_Server server(o, clock_, log_);
    QString error;
    EXPECT_FALSE(server.Start(&error));
    EXPECT_TRUE(error.contains(QString::number(o.Port))) << error.toStdString();
    EXPECT_FALSE(server.IsActive());
    blocker.close();
    EXPECT_TRUE(server.Start(&error)) << error.toStdString();
    EXPECT_TRUE(server.IsActive());
}

}  // namespace
