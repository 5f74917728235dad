// The login pace per address on a clock of plain numbers: free attempts, a growing wait counted
// from the moment of each attempt, one address never slowing another, a success clearing only its
// own account, and a quiet spell starting afresh.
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

TEST(LoginThrottleTest, AttemptsCountWhenMadeAndOthersDoNotWait) {
    TLoginThrottle t(Options());
    const QString a = QStringLiteral("10.0.0.1");
    const QString b = QStringLiteral("10.0.0.2");
    const QString admin = QStringLiteral("admin");
    // Attempts made at once, none of them checked yet: two are free, then each runs a growing wait
    // after the one before.
    const qint64 expected[] = {1000, 1000, 1100, 1300, 1650, 2000};
    for (qint64 start : expected) EXPECT_EQ(t.Attempt(a, admin, 1000), start);
    EXPECT_EQ(t.Attempt(b, admin, 1000), 1000);
    // Later attempts queue behind the turns given out.
    EXPECT_EQ(t.Attempt(a, QStringLiteral("other"), 1500), 2350);
}

TEST(LoginThrottleTest, SuccessClearsOnlyItsOwnAccount) {
    const QString a = QStringLiteral("10.0.0.1");
    {
        // Only that account tried: the address starts afresh.
        TLoginThrottle t(Options());
        for (int i = 0; i < 3; ++i) t.Attempt(a, QStringLiteral("admin"), 0);
        t.Succeeded(a, QStringLiteral("admin"));
        EXPECT_EQ(t.Attempt(a, QStringLiteral("admin"), 10), 10);
        EXPECT_EQ(t.Attempt(a, QStringLiteral("admin"), 10), 10);
    }
    {
        // Guesses at another account keep counting after someone else's success.
        TLoginThrottle t(Options());
        for (int i = 0; i < 3; ++i) t.Attempt(a, QStringLiteral("admin"), 0);
        EXPECT_EQ(t.Attempt(a, QStringLiteral("op"), 500), 500);
        t.Succeeded(a, QStringLiteral("op"));
        // The three attempts at admin still count: the next ones keep their wait.
        EXPECT_EQ(t.Attempt(a, QStringLiteral("op"), 500), 850);
        EXPECT_EQ(t.Attempt(a, QStringLiteral("op"), 500), 1200);
    }
}

TEST(LoginThrottleTest, QuietAddressesAreForgottenAndTheTableIsBounded) {
    TLoginThrottle t(Options());
    for (int i = 0; i < 3; ++i) t.Attempt(QStringLiteral("10.0.0.9"), QStringLiteral("x"), 0);
    t.Forget(5000);
    EXPECT_EQ(t.Addresses(), 1);
    t.Forget(10000);
    EXPECT_EQ(t.Addresses(), 0);
    for (int i = 0; i < 5; ++i)
        t.Attempt(QStringLiteral("10.0.1.%1").arg(i), QStringLiteral("x"), i);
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
