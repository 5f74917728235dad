// Fair turns of the clients' searches on the service's search threads.
#include "clientservice/SearchTurns.h"

#include <algorithm>

namespace clientservice {

void TSearchTurns::Push(quint64 client) {
    // A client that has been away has a used time behind now_, so its search starts from where the
    // queue stands instead of jumping ahead. A new client reads 0 from value(), so it also starts
    // at now_.
    const qint64 tag = std::max(now_, used_.value(client));
    waiting_.push_back({client, tag, nextOrder_++});
}

std::optional<quint64> TSearchTurns::Pop() {
    if (waiting_.empty()) return std::nullopt;
    const auto first =
        std::min_element(waiting_.begin(), waiting_.end(), [](const auto& a, const auto& b) {
            // The least tag wins, and order breaks a tie: two searches both tagged 500 run in the
            // order they were pushed.
            return a.tag != b.tag ? a.tag < b.tag : a.order < b.order;
        });
    const TWaiting w = *first;
    waiting_.erase(first);
    // now_ never moves back, so the tags of later pushes never fall behind a search that has
    // already started.
    now_ = std::max(now_, w.tag);
    running_.insert(w.client, w.tag);
    return w.client;
}

void TSearchTurns::Done(quint64 client, qint64 costUs) {
    const qint64 started = running_.take(client);
    // The next tag is this search's start tag plus its cost, with at least 1 counted: started at
    // 1000 with cost 0 gives 1001. take() removes the running entry.
    used_.insert(client, started + std::max<qint64>(1, costUs));
}

bool TSearchTurns::Forget(quint64 client) {
    used_.remove(client);
    running_.remove(client);
    const auto it = std::find_if(waiting_.begin(), waiting_.end(),
                                 [client](const TWaiting& w) { return w.client == client; });
    if (it == waiting_.end()) return false;
    waiting_.erase(it);
    return true;
}

}  // namespace clientservice
