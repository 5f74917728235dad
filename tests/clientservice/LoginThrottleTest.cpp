// The login pace per address on a clock of plain numbers: free attempts, a growing wait, one
// address never slowing another, and a success or a quiet spell starting afresh.
#include <gtest/gtest.h>

#include <QHostAddress>

#include "clientservice/LoginThrottle.h"

using namespace clientservice;

namespace {

TLoginThrottleOptions Options() {
    TLoginThrottleOptions o;
    o.FreeFailures = 2;
    o.BaseDelayMs = 100;
    o.MaxDelayMs = 350;
    o.ForgetAfterMs = 10000;
    o.MaxAddresses = 2;
    return o;
}

TEST(LoginThrottleTest, WaitGrowsWithFailuresUpToTheLimit) {
    const TLoginThrottle t(Options());
    const std::pair<int, qint64> cases[] = {{0, 0},   {1, 0},   {2, 100},
                                            {3, 200}, {4, 350}, {40, 350}};
    for (const auto& [failures, delay] : cases) EXPECT_EQ(t.Delay(failures), delay) << failures;
}

TEST(LoginThrottleTest, FailingAddressWaitsAndOthersDoNot) {
    TLoginThrottle t(Options());
    const QString a = QStringLiteral("10.0.0.1");
    const QString b = QStringLiteral("10.0.0.2");
    EXPECT_EQ(t.Reserve(a, 1000), 1000);
    t.Failed(a, 1000);
    EXPECT_EQ(t.Reserve(a, 1000), 1000);
    t.Failed(a, 1000);  // the second failure: the next attempt waits 100 ms
    EXPECT_EQ(t.Reserve(a, 1010), 1100);
    // Attempts made at once run one after the other, each a wait apart.
    EXPECT_EQ(t.Reserve(a, 1010), 1200);
    EXPECT_EQ(t.Reserve(b, 1010), 1010);
    t.Failed(a, 1100);
    EXPECT_GE(t.Reserve(a, 1100), 1300);
    // A success starts afresh.
    t.Succeeded(a);
    EXPECT_EQ(t.Reserve(a, 1400), 1400);
}

TEST(LoginThrottleTest, QuietAddressesAreForgottenAndTheTableIsBounded) {
    TLoginThrottle t(Options());
    for (int i = 0; i < 3; ++i) t.Failed(QStringLiteral("10.0.0.9"), 0);
    t.Forget(5000);
    EXPECT_EQ(t.Addresses(), 1);
    t.Forget(10000);
    EXPECT_EQ(t.Addresses(), 0);
    for (int i = 0; i < 5; ++i) t.Failed(QStringLiteral("10.0.1.%1").arg(i), i);
    EXPECT_EQ(t.Addresses(), 2);
}

}  // namespace

namespace {

// IPv6 clients of one /64 share one key; IPv4 (also written IPv4-mapped) keeps its address.
TEST(PeerLimitKeyTest, KeysPerAddressAndPerIpv6Network) {
    const std::pair<const char*, const char*> cases[] = {
        {"10.0.0.1", "10.0.0.1"},
        {"::ffff:10.0.0.1", "10.0.0.1"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff:eeee:dddd:cccc", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
    };
    for (const auto& [address, key] : cases)
        EXPECT_EQ(PeerLimitKey(QHostAddress(QString::fromLatin1(address))), QLatin1String(key))
            << address;
}

}  // namespace
