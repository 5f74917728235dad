// Whose login has its password checked next: addresses take turns, and an address that keeps
// failing waits behind those that do not, so a flood of wrong logins never holds up the others.
#pragma once

#include <QHash>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>
#include <vector>

namespace clientservice {

// The turns of logins waiting for the login thread, each login named by a number of the caller
// (its client; a client has at most one login waiting or in work) and counted under its peer key.
//
// A login waits until its pace lets it run ("due"); of the due logins, the next to run is one of
// the address whose standing is best: the fewest of its counted attempts already taken, that is
// `counted(address)` (the pace's count: attempts made and not cleared by a success) less its
// logins still waiting here. So an address whose attempts keep failing falls behind one that has
// taken none, and an address's own queue does not lower its place: its first login stands as any
// other address's first. Among addresses of one standing the turns go round: an address whose
// login has just been taken lines up again behind those already waiting. Within an address, the
// due logins run in the order they became due. Pure, main thread.
class TLoginTurns {
  public:
    using TCounted = std::function<int(const QString& address)>;

    // `client`'s login from `address` waits; `due`: its pace lets it run now.
    void Push(quint64 client, const QString& address, bool due);
    // `client`'s waiting login becomes due (true) or waits for its pace again (false).
    void SetDue(quint64 client, bool due);
    // The due login that runs now (it waits no longer); none when no login is due.
    std::optional<quint64> Pop(const TCounted& counted);
    // `client` has gone: its waiting login, if any, is dropped; true when there was one.
    bool Forget(quint64 client);
    // Logins waiting, due or not.
    int Waiting() const { return int(waiting_.size()); }

  private:
    struct TWaiting {
        quint64 client;
        QString address;
        quint64 dueSince;  // the stamp at which it became due; 0 while its pace holds it
    };
    quint64 stamp_ = 0;
    std::vector<TWaiting> waiting_;
    // Per address with logins waiting: how many, and the stamp of its latest turn.
    QHash<QString, int> perAddress_;
    QHash<QString, quint64> lastTurn_;
};

}  // namespace clientservice
