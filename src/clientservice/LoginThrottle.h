// Slows down guessing: logins from an address that keeps failing wait longer and longer.
#pragma once

#include <QHash>
#include <QString>

class QHostAddress;

namespace clientservice {

// The key under which a peer is counted and paced: an IPv4 address (also one written as an
// IPv4-mapped IPv6 address) as it is; an IPv6 address as its /64 network ("2001:db8:1:2::/64"),
// since one site holds a whole /64 and could otherwise step around every per-address limit. Pure.
QString PeerLimitKey(const QHostAddress& address);

struct TLoginThrottleOptions {
    int FreeFailures = 3;       // failures from one address that cost no wait
    qint64 BaseDelayMs = 1000;  // the wait after one more failure; doubles with each further one
    qint64 MaxDelayMs = 16000;  // the longest wait between two attempts of one address
    qint64 ForgetAfterMs = 15 * 60 * 1000;  // an address quiet this long starts afresh
    int MaxAddresses = 4096;  // addresses remembered at most (the stalest are forgotten)
};

// The login pace per peer address. Times are milliseconds of one monotonic clock handed in by the
// caller. Pure: no timer or socket inside. Single-threaded (the service's main thread).
class TLoginThrottle {
  public:
    explicit TLoginThrottle(TLoginThrottleOptions options = {}) : options_(options) {}

    // When the next login attempt from `address` may run (never before `nowMs`), and reserves that
    // moment: attempts of one address run one after the other, spaced by the current wait.
    qint64 Reserve(const QString& address, qint64 nowMs);
    // The attempt failed: the address's wait grows.
    void Failed(const QString& address, qint64 nowMs);
    // The attempt succeeded: the address starts afresh.
    void Succeeded(const QString& address);
    // The wait between two attempts of an address with `failures` failures.
    qint64 Delay(int failures) const;
    // Drops addresses quiet for ForgetAfterMs.
    void Forget(qint64 nowMs);
    int Addresses() const { return int(entries_.size()); }

  private:
    struct TEntry {
        int failures = 0;
        qint64 nextAt = 0;  // the earliest start of the next attempt
        qint64 lastFailure = 0;
    };
    void MakeRoom(qint64 nowMs);

    const TLoginThrottleOptions options_;
    QHash<QString, TEntry> entries_;
};

}  // namespace clientservice
