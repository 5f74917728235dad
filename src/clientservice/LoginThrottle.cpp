// Login pace per peer address: free attempts, then a doubling wait up to a limit.
#include "clientservice/LoginThrottle.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <algorithm>

namespace clientservice {

namespace {

// Account names are the client's text (up to a frame long); a fixed-size digest keeps the table
// small whatever they hold.
QByteArray AccountKey(const QString& account) {
    return QCryptographicHash::hash(account.toUtf8(), QCryptographicHash::Sha256);
}

}  // namespace

QString PeerLimitKey(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4) return QHostAddress(v4).toString();
    if (address.protocol() != QAbstractSocket::IPv6Protocol) return address.toString();
    Q_IPV6ADDR bytes = address.toIPv6Address();
    for (int i = 8; i < 16; ++i) bytes[i] = 0;
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

qint64 TLoginThrottle::Delay(int attempts) const {
    if (attempts < options_.FreeFailures) return 0;
    qint64 delay = options_.BaseDelayMs;
    for (int i = options_.FreeFailures; i < attempts && delay < options_.MaxDelayMs; ++i)
        delay *= 2;
    return std::min(delay, options_.MaxDelayMs);
}

qint64 TLoginThrottle::Attempt(const QString& address, const QString& account, qint64 nowMs) {
    if (!entries_.contains(address)) MakeRoom(nowMs);
    TEntry& e = entries_[address];
    const qint64 start = std::max(nowMs, e.nextAt);
    ++e.perAccount[AccountKey(account)];
    ++e.attempts;
    e.lastAttempt = nowMs;
    e.nextAt = start + Delay(e.attempts);
    return start;
}

void TLoginThrottle::Succeeded(const QString& address, const QString& account) {
    auto it = entries_.find(address);
    if (it == entries_.end()) return;
    // Attempts already given their turns keep them; the count only decides later waits. When no
    // other account was tried from the address, it starts afresh.
    it->attempts -= it->perAccount.take(AccountKey(account));
    if (it->attempts <= 0) entries_.erase(it);
}

int TLoginThrottle::Counted(const QString& address) const {
    const auto it = entries_.constFind(address);
    return it == entries_.cend() ? 0 : it->attempts;
}

void TLoginThrottle::Forget(qint64 nowMs) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (nowMs - it->lastAttempt >= options_.ForgetAfterMs && it->nextAt <= nowMs)
            it = entries_.erase(it);
        else
            ++it;
    }
}

void TLoginThrottle::MakeRoom(qint64 nowMs) {
    if (entries_.size() < options_.MaxAddresses) return;
    Forget(nowMs);
    while (entries_.size() >= options_.MaxAddresses) {
        auto stalest = entries_.begin();
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->lastAttempt < stalest->lastAttempt) stalest = it;
        entries_.erase(stalest);
    }
}

}  // namespace clientservice
