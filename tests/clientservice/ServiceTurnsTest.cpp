// The query service under clients that push: guesses sent all at once are paced, a login is not
// held up by a flood of other addresses' logins, logins and a newcomer's search are not held up by
// other clients' searches, and a search past its time limit is stopped with an error to its
// client.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QSqlQuery>
#include <thread>

#include "ServiceFixture.h"
#include "support/TestGate.h"
#include "support/WaitUntil.h"

using namespace clientservice;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

QString Res(const QJsonObject& reply) {
    return reply.value("params").toArray().at(0).toArray().at(1).toString();
}

class ServiceTurnsTest : public ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        Seed("8001", "13900000001", "2026-01-01 10:00:00", "2026-01-01 10:05:00");
        Seed("8002", "13900000002", "2026-01-02 09:00:00", "2026-01-02 09:01:00");
    }
    void TearDown() override {
        // Searches held at the gate let the server's threads stop.
        if (gate_) gate_->Open();
        ServiceFixture::TearDown();
    }
    std::unique_ptr<TTestClient> Client(const QHostAddress& from = {}) {
        auto c = std::make_unique<TTestClient>();
        EXPECT_TRUE(c->Connect(server_->Port(), from));
        return c;
    }
    static QHostAddress Loopback(int last) {
        return QHostAddress(QStringLiteral("127.0.0.%1").arg(last));
    }
    // Three free failures, then waits far longer than any test runs.
    TClientServiceOptions LongPaceOptions() {
        TClientServiceOptions o = Options();
        o.Throttle.FreeFailures = 3;
        o.Throttle.BaseDelayMs = 10 * 60 * 1000;
        o.Throttle.MaxDelayMs = 10 * 60 * 1000;
        return o;
    }
    // A server whose password checks wait at the gate.
    void StartGatedServer(TClientServiceOptions o) {
        gate_ = std::make_shared<TTestGate>(/*closed=*/true);
        o.LoginStarting = [gate = gate_] { gate->Wait(); };
        StartServer(std::move(o));
    }
    // Lets the check held at the gate end and waits until the next one has reached it.
    void PassOneLogin() {
        const int arrived = gate_->Arrived();
        gate_->LetOneThrough();
        ASSERT_TRUE(WaitUntil([&] { return gate_->Arrived() > arrived; }, 20s));
    }
    std::shared_ptr<TTestGate> gate_;
};

// Wrong passwords sent over many connections at once from one address: only the free attempts
// are checked; the rest wait their turns (long here), while another address logs in at once.
TEST_F(ServiceTurnsTest, GuessesSentAtOnceFromOneAddressArePaced) {
    TClientServiceOptions o = LongPaceOptions();
    StartServer(o);
    std::vector<std::unique_ptr<TTestClient>> guesses;
    for (int i = 0; i < 10; ++i) {
        guesses.push_back(Client());
        guesses.back()->Send(LoginParams("admin", QStringLiteral("guess%1").arg(i)));
    }
    // Reads every answer come in so far: each one a refusal.
    int refused = 0;
    auto answered = [&] {
        for (auto& g : guesses)
            while (g->Received() > 0) {
                EXPECT_EQ(Res(g->Read()), "-1");
                ++refused;
            }
        return refused;
    };
    ASSERT_TRUE(WaitUntil([&] { return answered() >= 3; }, 20s));

    // Another address is not slowed; once its login is answered, no further guess has been.
    auto other = Client(QHostAddress(QStringLiteral("127.0.0.2")));
    EXPECT_EQ(Res(other->Ask(LoginParams("admin", "qelup"))), "0");
    EXPECT_EQ(answered(), 3);
    // Nor does the right password jump the queue of its address.
    auto late = Client();
    late->Send(LoginParams("admin", "qelup"));
    EXPECT_EQ(Res(other->Ask(LoginParams("admin", "qelup"))), "0");
    EXPECT_EQ(late->Received(), 0);
}

// Clients behind one address logging in to one account at once (an office after a restart): each
// success takes the account's attempts off the count, so those still waiting get in at once
// instead of after the long waits.
TEST_F(ServiceTurnsTest, RightPasswordsSentAtOnceFromOneAddressAllGetIn) {
    TClientServiceOptions o = LongPaceOptions();
    StartServer(o);
    std::vector<std::unique_ptr<TTestClient>> office;
    for (int i = 0; i < 10; ++i) office.push_back(Client());
    // All sent before the service reads any of them.
    for (auto& c : office) {
        c->Send(LoginParams("admin", "qelup"));
        c->Socket().flush();
    }
    for (auto& c : office) EXPECT_EQ(Res(c->Read()), "0");
}

// Addresses that have already failed send their next guesses while the login thread is held: a
// login from an address that has not failed is checked next, before all of them.
TEST_F(ServiceTurnsTest, FreshAddressIsCheckedBeforeAddressesThatKeepFailing) {
    StartGatedServer(Options());
    constexpr int kFlood = 6;
    std::vector<std::unique_ptr<TTestClient>> flood;
    for (int i = 0; i < kFlood; ++i) {
        flood.push_back(Client(Loopback(10 + i)));
        flood.back()->Send(LoginParams("admin", QStringLiteral("first%1").arg(i)));
        gate_->LetOneThrough();
        ASSERT_EQ(Res(flood.back()->Read()), "-1");
    }
    // The second round: the first guess holds the thread, the others wait.
    for (auto& f : flood) f->Send(LoginParams("admin", "second"));
    ASSERT_TRUE(WaitUntil([&] { return gate_->Arrived() == kFlood + 1; }, 20s));
    ASSERT_TRUE(WaitUntil([&] { return server_->WaitingLogins() == kFlood - 1; }, 20s));
    auto fresh = Client(Loopback(2));
    fresh->Send(LoginParams("admin", "qelup"));
    ASSERT_TRUE(WaitUntil([&] { return server_->WaitingLogins() == kFlood; }, 20s));

    ASSERT_NO_FATAL_FAILURE(PassOneLogin());  // the guess in work ends; the next check starts
    gate_->LetOneThrough();
    EXPECT_EQ(Res(fresh->Read()), "0");
    // Of the second round, only the guess that held the thread has its answer.
    EXPECT_TRUE(WaitUntil(
        [&] {
            int answered = 0;
            for (auto& f : flood) answered += f->Received();
            return answered == 1;
        },
        20s));

    gate_->Open();
    for (auto& f : flood) EXPECT_EQ(Res(f->Read()), "-1");
}

// One address's logins queued at once (its pace lets them all run) and then one login from
// another address: the newcomer waits for one of the queue's turns at most, not for the queue.
TEST_F(ServiceTurnsTest, OneAddressQueueHoldsAnotherAddressOneTurnAtMost) {
    TClientServiceOptions o = Options();
    o.Throttle.FreeFailures = 10;
    StartGatedServer(o);
    auto first = Client(Loopback(3));
    first->Send(LoginParams("admin", "held"));
    ASSERT_TRUE(WaitUntil([&] { return gate_->Arrived() == 1; }, 20s));
    constexpr int kQueue = 6;
    std::vector<std::unique_ptr<TTestClient>> queue;
    for (int i = 0; i < kQueue; ++i) {
        queue.push_back(Client(Loopback(4)));
        queue.back()->Send(LoginParams("admin", QStringLiteral("queued%1").arg(i)));
    }
    ASSERT_TRUE(WaitUntil([&] { return server_->WaitingLogins() == kQueue; }, 20s));
    auto other = Client(Loopback(5));
    other->Send(LoginParams("admin", "qelup"));
    ASSERT_TRUE(WaitUntil([&] { return server_->WaitingLogins() == kQueue + 1; }, 20s));

    ASSERT_NO_FATAL_FAILURE(PassOneLogin());  // the held login
    ASSERT_NO_FATAL_FAILURE(PassOneLogin());  // at most one of the queue
    gate_->LetOneThrough();
    EXPECT_EQ(Res(other->Read()), "0");
    int answered = 0;
    for (auto& q : queue) answered += q->Received();
    EXPECT_LE(answered, 1);

    gate_->Open();
    EXPECT_EQ(Res(first->Read()), "-1");
    for (auto& q : queue) EXPECT_EQ(Res(q->Read()), "-1");
}

// One search thread, held by the test: logins are answered while it is busy, and a newcomer's
// search runs before the next search of a client that has already had the thread.
TEST_F(ServiceTurnsTest, NewcomerIsServedWhileOthersKeepTheDatabaseBusy) {
    gate_ = std::make_shared<TTestGate>(/*closed=*/true);
    TClientServiceOptions o = Options();
    o.SearchThreads = 1;
    o.SearchTimeLimitMs = 0;  // the gate holds searches as long as the test wants
    o.SearchStarting = [gate = gate_] { gate->Wait(); };
    StartServer(o);
    auto a = LoggedInClient();
    auto b = LoggedInClient();
    QByteArray three;
    for (int seq = 1; seq <= 3; ++seq) three += EncodeFrame(SearchCall(seq, {{"caller", "9_9"}}));
    a->SendRaw(three);
    ASSERT_TRUE(WaitUntil([&] { return gate_->Arrived() == 1; }, 20s));
    b->SendRaw(three);
    ASSERT_TRUE(WaitUntil([&] { return server_->WaitingSearches() == 1; }, 20s));

    // The search thread is held: a newcomer still logs in.
    auto c = LoggedInClient();

    gate_->LetOneThrough();  // a's first search ends; b's first takes the thread, a's second waits
    ASSERT_EQ(a->Read().value("seq").toInt(), 1);
    ASSERT_TRUE(WaitUntil([&] { return gate_->Arrived() == 2; }, 20s));
    c->Send(SearchCall(7, {{"caller", "8001"}}));
    ASSERT_TRUE(WaitUntil([&] { return server_->WaitingSearches() == 2; }, 20s));
    // The thread's next turn is the newcomer's, not a's second search.
    gate_->LetOneThrough();
    ASSERT_EQ(b->Read().value("seq").toInt(), 1);
    gate_->LetOneThrough();
    const QJsonObject found = c->Read();
    EXPECT_EQ(found.value("seq").toInt(), 7);
    EXPECT_EQ(found.value("rows").toArray().size(), 1);
    EXPECT_EQ(a->Received(), 0);

    gate_->Open();
    for (auto* client : {a.get(), b.get()})
        for (int seq = 2; seq <= 3; ++seq) EXPECT_EQ(client->Read().value("seq").toInt(), seq);
}

// A search that runs past its time is stopped inside the database and its client told so, in
// the shape of its request; the connection goes on.
TEST_F(ServiceTurnsTest, SearchPastItsTimeIsStoppedWithAnError) {
    {
        // Enough rows that a search the indexes cannot narrow takes many steps.
        QSqlDatabase& db = db_.Dm().MainConnection().Db();
        ASSERT_TRUE(db.transaction());
        for (int i = 0; i < 3000; ++i)
            Seed(QStringLiteral("7%1").arg(i), "13900000003", "2026-01-03 09:00:00",
                 "2026-01-03 09:01:00");
        ASSERT_TRUE(db.commit());
    }
    TClientServiceOptions o = Options();
    o.SearchTimeLimitMs = 1;
    // Each search starts with its time already spent.
    o.SearchStarting = [] { std::this_thread::sleep_for(20ms); };
    StartServer(o);
    auto c = LoggedInClient();
    const QJsonObject stopped = c->Ask(SearchCall(5, {{"caller", "9_9_9"}}));
    EXPECT_EQ(stopped.value("k").toString(), "error");
    EXPECT_EQ(stopped.value("seq").toInt(), 5);
    EXPECT_TRUE(stopped.value("message").toString().contains("time limit"))
        << stopped.value("message").toString().toStdString();
    EXPECT_TRUE(
        Res(c->Ask(ParamsReply(1002, {{"caller", "9_9_9"}}))).startsWith("Error:search stopped"));
}

}  // namespace
