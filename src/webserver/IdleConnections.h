// Where the connection workers wait for work: new connections on the listener, and kept-alive
// connections between two requests, which wait here without a worker of their own until their
// client's next bytes (or its close) come, or their idle time-out passes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "webserver/Files.h"
#include "webserver/HttpConnection.h"

namespace web {

// Thread-safe. The workers wait in a few epoll instances ("rooms", each shared by a few workers).
// A connection to accept, the stop and the idle timer are watched in each room, exclusively: one
// event wakes one waiting worker, in the first room that has one. A waiting connection is watched
// in one room only, its home: given at its first wait, the room with the fewest connections (the
// first among equals), so that the rooms share them evenly. Its events wake one of that room's
// workers, so that a kept-alive connection is served by the same few workers (and their
// processors) from request to request, and no other room is woken for it; while every worker of
// its room is busy, it waits for one (the server adds workers to a room held up so).
// A connection is watched from its first wait to its end under a key of its own; while it waits
// here, whoever takes it out (a worker its event woke, the end of its idle time, the stop) owns
// it, and the others find it gone. Events of a connection that does not wait here (being served,
// or ended) are dropped.
class IdleConnections {
  public:
    using Clock = std::chrono::steady_clock;
    // The keys of the events that are not connections.
    static constexpr std::uint64_t kListenerKey = 0;  // a connection to accept
    static constexpr std::uint64_t kWakeKey = 1;      // the stop (stays ready)
    static constexpr std::uint64_t kTimerKey = 2;     // an idle time-out may have passed

    // Throws std::system_error when the system gives no epoll or timer.
    explicit IdleConnections(std::size_t rooms);
    ~IdleConnections();
    IdleConnections(const IdleConnections&) = delete;
    IdleConnections& operator=(const IdleConnections&) = delete;

    // The room worker `n` waits in; readable while an event is ready there.
    int PollFd(std::size_t n) const { return rooms_[n % rooms_.size()].Get(); }
    std::size_t Rooms() const { return rooms_.size(); }
    // Watches the listener for connections to accept. False with errno when the system refuses.
    bool WatchListener(int listenFd);
    // Watches a descriptor that, once readable, stays so and wakes every waiting worker in turn.
    bool WatchWake(int fd);

    enum class Parked { Waiting, Arrived, Ended, Refused };
    // Lets a connection that waits for its client's next request (see THTTPServerThread::Start)
    // wait here: Waiting; or it stays with the caller: Arrived when the client's bytes (or its
    // close, or an error of the connection) are there already, Ended after Close() (the stop),
    // Refused when the system would not watch it.
    Parked Park(std::unique_ptr<THTTPServerThread>& connection);
    // The connection of an event's key; null when it does not wait here.
    std::unique_ptr<THTTPServerThread> Take(std::uint64_t key);
    // A connection that has ended gives its key back (its socket is closed).
    void Forget(std::uint64_t key);
    // The connections whose idle time-out has passed at `now`, taken out; the timer is set for
    // the next one and watched again.
    std::vector<std::unique_ptr<THTTPServerThread>> TakeExpired(Clock::time_point now);
    // Every waiting connection, taken out; no connection waits here any more.
    std::vector<std::unique_ptr<THTTPServerThread>> Close();

  private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    // One per connection that has waited here, from its first wait to its end.
    struct Slot {
        std::unique_ptr<THTTPServerThread> connection;  // null: not waiting here
        std::uint32_t generation = 0;                   // the key's other half
        Clock::time_point deadline;
        std::uint32_t previous = kNone, next = kNone;  // the waiting ones, in order of waiting
        bool used = false;
        bool missed = false;     // an event came while it did not wait here
        std::uint32_t room = 0;  // its home, while used
    };
    // Under mutex_: the slot a key names while its connection lives (KeyedSlot), and while it
    // waits here (WaitingSlot); kNone otherwise.
    std::uint32_t KeyedSlot(std::uint64_t key) const;
    std::uint32_t WaitingSlot(std::uint64_t key) const;
    std::unique_ptr<THTTPServerThread> Unlink(std::uint32_t slot);
    void Release(std::uint32_t slot);
    void SetTimerLocked();
    // Adds the descriptor to every room; none when one refuses.
    bool WatchInRooms(int fd, std::uint64_t key, std::uint32_t events);

    std::vector<UniqueFd> rooms_;
    UniqueFd timer_;
    mutable std::mutex mutex_;
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> free_;
    std::vector<std::size_t> homed_;              // the connections of each room (used slots)
    std::uint32_t first_ = kNone, last_ = kNone;  // the waiting list
    bool timerSet_ = false;                       // for timerAt_, which is no later than first_'s
    Clock::time_point timerAt_;
    bool closed_ = false;
};

}  // namespace web
