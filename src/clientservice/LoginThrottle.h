// Slows down guessing: logins from an address that keeps trying wait longer and longer.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

class QHostAddress;

namespace clientservice {

// The key under which a peer is counted and paced: an IPv4 address (also one written as an
// IPv4-mapped IPv6 address) as it is; an IPv6 address as its /64 network ("2001:db8:1:2::/64"),
// since one site holds a whole /64 and could otherwise step around every per-address limit. Pure.
QString PeerLimitKey(const QHostAddress& address);

struct TLoginThrottleOptions {
    int FreeFailures = 3;       // attempts from one address that cost no wait
    qint64 BaseDelayMs = 1000;  // the wait after one more attempt; doubles with each further one
    qint64 MaxDelayMs = 16000;  // the longest wait between two attempts of one address
    qint64 ForgetAfterMs = 15 * 60 * 1000;  // an address quiet this long starts afresh
    int MaxAddresses = 4096;  // addresses remembered at most (the stalest are forgotten)
};

// The login pace per peer address. An attempt counts the moment it is made, before its password
// is checked, so guesses sent all at once are paced like guesses sent one after the other; only a
// success takes its own account's attempts from that address off the count. Times are
// milliseconds of one monotonic clock handed in by the caller. Pure: no timer or socket inside.
// Single-threaded (the service's main thread).
class TLoginThrottle {
  public:
    explicit TLoginThrottle(TLoginThrottleOptions options = {}) : options_(options) {}

    // Counts an attempt at `account` from `address` and returns when it may run (never before
    // `nowMs`): attempts of one address run one after the other, each the current wait after the
    // one before.
    qint64 Attempt(const QString& address, const QString& account, qint64 nowMs);
    // The attempt succeeded: `account`'s attempts from `address` no longer count; the address's
    // attempts at other accounts still do (with none, the address starts afresh).
    void Succeeded(const QString& address, const QString& account);
    // The attempts of `address` that count now (made and not cleared by a success).
    int Counted(const QString& address) const;
    // The wait after the attempt that makes `attempts` counted ones.
    qint64 Delay(int attempts) const;
    // Drops addresses quiet for ForgetAfterMs.
    void Forget(qint64 nowMs);
    int Addresses() const { return int(entries_.size()); }

  private:
    struct TEntry {
        QHash<QByteArray, int> perAccount;  // counted attempts per account (hash of its name)
        int attempts = 0;                   // their sum
        qint64 nextAt = 0;                  // the earliest start of the next attempt
        qint64 lastAttempt = 0;
    };
    void MakeRoom(qint64 nowMs);

    const TLoginThrottleOptions options_;
    QHash<QString, TEntry> entries_;
};

}  // namespace clientservice
