// Test fixture of the client query service: a main database with the built-in account and a few
// call records, a loopback server on a free port, and a test client that pumps the event loop.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTcpSocket>
#include <deque>
#include <functional>
#include <memory>

#include "clientservice/ClientFrame.h"
#include "clientservice/DataModuleServer.h"
#include "platform/Clock.h"
#include "platform/RecordingLogSink.h"
#include "support/DbFixtures.h"
#include "support/WaitUntil.h"

using namespace clientservice;
using namespace core;
using namespace platform;
using namespace testsupport;
using namespace std::chrono_literals;

// A client of the protocol on the test's thread; every wait keeps the server's events running.
class TTestClient {
  public:
    // `from`: the local address to connect from (another loopback address is another client
    // address to the service).
    bool Connect(quint16 port, const QHostAddress& from = {}) {
        if (!from.isNull() && !socket_.bind(from)) return false;
        socket_.connectToHost(QHostAddress::LocalHost, port);
        return WaitUntil([this] { return socket_.state() == QAbstractSocket::ConnectedState; },
                         20s);
    }
    void Send(const QJsonObject& o) { socket_.write(EncodeFrame(o)); }
    void SendRaw(const QByteArray& bytes) { socket_.write(bytes); }
    // The next reply frame; an empty object when none came (connection closed or deadline).
    QJsonObject Read() {
        const bool got = WaitUntil(
            [&] {
                if (Received() > 0) return true;
                return socket_.state() == QAbstractSocket::UnconnectedState &&
                       socket_.bytesAvailable() == 0;
            },
            20s);
        if (!got || frames_.empty()) return {};
        const QByteArray body = frames_.front();
        frames_.pop_front();
        return QJsonDocument::fromJson(body).object();
    }
    // Reply frames come in and not read yet; does not wait.
    int Received() {
        reader_.Append(socket_.readAll());
        QByteArray body;
        while (reader_.Next(body) == TFrameReader::Status::Frame) frames_.push_back(body);
        return int(frames_.size());
    }
    QJsonObject Ask(const QJsonObject& o) {
        Send(o);
        return Read();
    }
    bool WaitClosed() {
        return WaitUntil(
            [this] {
                socket_.readAll();
                return socket_.state() == QAbstractSocket::UnconnectedState;
            },
            20s);
    }
    QTcpSocket& Socket() { return socket_; }

  private:
    QTcpSocket socket_;
    TFrameReader reader_{kMaxReplyFrame};
    std::deque<QByteArray> frames_;
};

inline QJsonObject LoginParams(const QString& user, const QString& password) {
    return ParamsReply(1001, {{"username", user}, {"password", password}});
}
inline QJsonObject SearchCall(qint64 seq, const TParamList& params) {
    return {{"k", "call"},
            {"seq", static_cast<double>(seq)},
            {"method", "searchRecord"},
            {"params", ParamsReply(0, params).value("params")}};
}

class ServiceFixture : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(db_.Open()); }
    void TearDown() override {
        server_.reset();
        db_.Close();
    }

    // A call record; null QVariants stay NULL.
    void Seed(const QVariant& caller, const QVariant& called, const QVariant& start,
              const QVariant& end, const QString& file = QStringLiteral("f.wav")) {
        SeedRecordRow(db_.Dm().MainConnection().Db(),
                      {caller, called, start, end, 60, QStringLiteral("20260101"), file});
    }

    TClientServiceOptions Options() const {
        TClientServiceOptions o;
        o.Address = QHostAddress::LocalHost;
        o.Port = 0;
        o.MainDbFile = db_.Dm().MainDbFile();
        o.HttpPort = [] { return 18097; };
        o.PasswordCost = TPasswordHashCost::Minimum();
        // A busy machine must not close the tests' clients that log in late; the tests of the
        // time-outs set their own.
        o.LoginTimeoutMs = 10 * 60 * 1000;
        return o;
    }
    void StartServer(TClientServiceOptions o) {
        server_ = std::make_unique<TDataModule_Server>(std::move(o), clock_, log_);
        QString error;
        ASSERT_TRUE(server_->Start(&error)) << error.toStdString();
    }
    void StartServer() { StartServer(Options()); }

    // A connected client that has logged in with the built-in account.
    std::unique_ptr<TTestClient> LoggedInClient() {
        auto c = std::make_unique<TTestClient>();
        EXPECT_TRUE(c->Connect(server_->Port()));
        const QJsonObject reply = c->Ask(LoginParams("admin", "qelup"));
        EXPECT_EQ(reply.value("params").toArray().at(0).toArray().at(1).toString(), "0");
        return c;
    }

    RecordingLogSink log_;
    FakeClock clock_;
    TestDatabase db_{log_};
    std::unique_ptr<TDataModule_Server> server_;
};
