// Login pace per peer address: free attempts, then a doubling wait up to a limit.
#include "clientservice/LoginThrottle.h"

#include <QHostAddress>
#include <algorithm>

namespace clientservice {

QString PeerLimitKey(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4) return QHostAddress(v4).toString();
    if (address.protocol() != QAbstractSocket::IPv6Protocol) return address.toString();
    Q_IPV6ADDR bytes = address.toIPv6Address();
    for (int i = 8; i < 16; ++i) bytes[i] = 0;
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

qint64 TLoginThrottle::Delay(int failures) const {
    if (failures < options_.FreeFailures) return 0;
    qint64 delay = options_.BaseDelayMs;
    for (int i = options_.FreeFailures; i < failures && delay < options_.MaxDelayMs; ++i)
        delay *= 2;
    return std::min(delay, options_.MaxDelayMs);
}

qint64 TLoginThrottle::Reserve(const QString& address, qint64 nowMs) {
    auto it = entries_.find(address);
    if (it == entries_.end()) return nowMs;  // never failed: no wait, nothing to remember
    const qint64 start = std::max(nowMs, it->nextAt);
    it->nextAt = start + Delay(it->failures);
    return start;
}

void TLoginThrottle::Failed(const QString& address, qint64 nowMs) {
    if (!entries_.contains(address)) MakeRoom(nowMs);
    TEntry& e = entries_[address];
    ++e.failures;
    e.lastFailure = nowMs;
    e.nextAt = std::max(e.nextAt, nowMs + Delay(e.failures));
}

void TLoginThrottle::Succeeded(const QString& address) { entries_.remove(address); }

void TLoginThrottle::Forget(qint64 nowMs) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (nowMs - it->lastFailure >= options_.ForgetAfterMs && it->nextAt <= nowMs)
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
            if (it->lastFailure < stalest->lastFailure) stalest = it;
        entries_.erase(stalest);
    }
}

}  // namespace clientservice
