// Whose search runs next: clients take turns by the database time their searches have used, so a
// client that keeps the database busy never holds up one that has used little of it.
#pragma once

#include <QHash>
#include <QtGlobal>
#include <optional>
#include <vector>

namespace clientservice {

// Fair queueing of searches between clients, each client named by a number of the caller. A
// search waits under a tag: the database time its client had used up to then, counted from where
// the queue stands (so a client gains nothing by staying away); the waiting search with the least
// tag runs next, the older one first on a tie. A client has at most one search waiting or running
// at a time (the service takes its next request only when the reply is sent). Pure, main thread.
class TSearchTurns {
  public:
    // Queues `client`'s search.
    void Push(quint64 client);
    // The client whose search runs now; none when no search waits.
    std::optional<quint64> Pop();
    // `client`'s search ran for `costUs` microseconds (at least one is counted).
    void Done(quint64 client, qint64 costUs);
    // `client` has gone: its waiting search, if any, is dropped; true when there was one.
    bool Forget(quint64 client);
    bool Empty() const { return waiting_.empty(); }

  private:
    struct TWaiting {
        quint64 client;
        qint64 tag;
        quint64 order;
    };
    qint64 now_ = 0;  // the tag of the search started last
    quint64 nextOrder_ = 0;
    std::vector<TWaiting> waiting_;
    QHash<quint64, qint64> used_;     // per client: the tag its next search starts from
    QHash<quint64, qint64> running_;  // per client: the tag its running search started with
};

}  // namespace clientservice
