// Turns of the waiting logins on the login thread, by address and its standing.
#include "clientservice/LoginTurns.h"

#include <algorithm>
#include <tuple>

namespace clientservice {

void TLoginTurns::Push(quint64 client, const QString& address, bool due) {
    waiting_.push_back({client, address, due ? ++stamp_ : 0});
    ++perAddress_[address];
}

void TLoginTurns::SetDue(quint64 client, bool due) {
    for (TWaiting& w : waiting_) {
        if (w.client != client) continue;
        if (!due)
            w.dueSince = 0;
        else if (w.dueSince == 0)
            w.dueSince = ++stamp_;
        return;
    }
}

std::optional<quint64> TLoginTurns::Pop(const TCounted& counted) {
    // Taken attempts of each address with a due login, asked once per address.
    QHash<QString, int> taken;
    for (const TWaiting& w : waiting_)
        if (w.dueSince != 0 && !taken.contains(w.address))
            taken.insert(w.address, std::max(0, counted(w.address) - perAddress_.value(w.address)));
    if (taken.isEmpty()) return std::nullopt;
    // An address lines up from when its login became due, or from its latest turn if that came
    // later.
    auto key = [&](const TWaiting& w) {
        return std::make_tuple(taken.value(w.address),
                               std::max(w.dueSince, lastTurn_.value(w.address)), w.dueSince);
    };
    auto next = waiting_.end();
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
        if (it->dueSince != 0 && (next == waiting_.end() || key(*it) < key(*next))) next = it;
    const TWaiting w = *next;
    waiting_.erase(next);
    if (--perAddress_[w.address] <= 0) {
        // A login of this address that comes later lines up after this turn anyway.
        perAddress_.remove(w.address);
        lastTurn_.remove(w.address);
    } else {
        lastTurn_.insert(w.address, ++stamp_);
    }
    return w.client;
}

bool TLoginTurns::Forget(quint64 client) {
    const auto it = std::find_if(waiting_.begin(), waiting_.end(),
                                 [client](const TWaiting& w) { return w.client == client; });
    if (it == waiting_.end()) return false;
    if (--perAddress_[it->address] <= 0) {
        perAddress_.remove(it->address);
        lastTurn_.remove(it->address);
    }
    waiting_.erase(it);
    return true;
}

}  // namespace clientservice
