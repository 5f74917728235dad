// Where the connection workers wait for work: new connections on the listener, and connections
// that wait for their client (between two requests, within an unfinished request, for room to
// send the rest of an answer, in their lingering close), which wait here without a worker of their
// own until their client's next bytes (or its close, or room) come, or their wait's deadline
// passes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "webserver/Files.h"
#include "webserver/HttpConnection.h"

namespace web {

// Thread-safe. The workers wait in a few epoll instances ("rooms", each shared by a few workers).
// A connection to accept and the stop are watched in each room, exclusively: one event wakes one
// waiting worker, in the first room that has one. A waiting connection is watched
// in one room only, its home: given at its first wait, the room with the fewest connections (the
// first among equals), so that the rooms share them evenly. Its events wake one of that room's
// workers, so that a kept-alive connection is served by the same few workers (and their
// processors) from request to request, and no other room is woken for it; while every worker of
// its room is busy, it waits for one (the server adds workers to a room held up so). Each room
// keeps its own waiting connections, under a lock of its own, with a timer of its own that
// only its workers watch: the workers of one room never wait for those of another.
// A worker that takes several events at once passes the others on (PassOn): the room's workers
// take those first (TakePassed) before they wait again, and workers waiting there are woken for
// them (Nudge).
// A connection is watched from its first wait to its end under a key of its own; while it waits
// here, whoever takes it out (a worker its event woke, its deadline, a newcomer, the stop) owns
// it, and the others find it gone. Events of a connection that does not wait here (being served,
// or ended) are dropped.
class IdleConnections {
  public:
    using Clock = std::chrono::steady_clock;
    // The keys of the events that are not connections.
    static constexpr std::uint64_t kListenerKey = 0;  // a connection to accept
    static constexpr std::uint64_t kWakeKey = 1;      // the stop (stays ready)
    static constexpr std::uint64_t kTimerKey = 2;  // a wait's deadline in the room may have passed
    static constexpr std::uint64_t kNudgeKey = 3;  // events were passed on in the room (Nudge)
    // The most rooms there are (more asked for are fewer).
    static constexpr std::size_t kMostRooms = 256;

    // Throws std::system_error when the system gives no epoll, timer or event descriptor.
    explicit IdleConnections(std::size_t rooms);
    ~IdleConnections();
    IdleConnections(const IdleConnections&) = delete;
    IdleConnections& operator=(const IdleConnections&) = delete;

    // The room worker `n` waits in; readable while an event is ready there.
    int PollFd(std::size_t n) const { return rooms_[n % rooms_.size()]->poll.Get(); }
    std::size_t Rooms() const { return rooms_.size(); }
    // Watches the listener for connections to accept. False with errno when the system refuses.
    bool WatchListener(int listenFd);
    // Watches a descriptor that, once readable, stays so and wakes every waiting worker in turn.
    bool WatchWake(int fd);

    enum class Parked { Waiting, Arrived, Ended, Refused };
    // Lets a connection that waits for its client (see THTTPServerThread::Start) wait here until
    // its WaitDeadline: Waiting; or it stays with the caller: Arrived when the client's bytes (or
    // its close, or an error of the connection; while it is Sending, room to send) are there
    // already, Ended after Close() (the stop), Refused when the system would not watch it.
    Parked Park(std::unique_ptr<THTTPServerThread>& connection);
    // The connection of an event's key; null when it does not wait here.
    std::unique_ptr<THTTPServerThread> Take(std::uint64_t key);
    // A connection that has ended gives its key back (its socket is closed).
    void Forget(std::uint64_t key);
    // Events of connections of room `n` that a worker took together with its own (keys, count),
    // passed on to the room's other workers: each takes one (TakePassed) before it waits again.
    void PassOn(std::size_t n, const std::uint64_t* keys, std::size_t count);
    // The connection of the first passed-on event of room `n` that still waits; null when there
    // is none.
    std::unique_ptr<THTTPServerThread> TakePassed(std::size_t n);
    // Passed-on events of room `n` waiting for a worker (read without the lock).
    std::size_t Passed(std::size_t n) const;
    // Makes room `n` ready with kNudgeKey while passed-on events wait there, so that the workers
    // waiting in it wake, one after another, until they are all taken (TakePassed ends it).
    void Nudge(std::size_t n);
    // The connections of room `n` whose wait's deadline has passed at `now`, taken out (as Take
    // does); the room's timer is set for the next one and watched again.
    std::vector<std::unique_ptr<THTTPServerThread>> TakeExpired(std::size_t n,
                                                                Clock::time_point now);
    // For a newcomer at the connection cap: the waiting connection to give up its slot, taken out
    // (as Take does): of those kept alive between two requests the one that has waited longest,
    // else the one whose first or unfinished request has waited longest (a new client's request
    // may still be on its way); never one whose last answer is out (it frees its slot soon), nor
    // one that waits for room to send its answer (it is not idle). Null when none waits.
    std::unique_ptr<THTTPServerThread> TakeLongestWaiting();
    // Every waiting connection, taken out; no connection waits here any more.
    std::vector<std::unique_ptr<THTTPServerThread>> Close();

  private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    // One per connection that has waited in a room, from its first wait to its end.
    struct Slot {
        std::unique_ptr<THTTPServerThread> connection;  // null: not waiting here
        std::uint32_t generation = 0;                   // the key's other half
        Clock::time_point deadline;
        std::uint32_t previous = kNone, next = kNone;  // the waiting ones, in order of waiting
        bool used = false;
        bool missed = false;  // an event came while it did not wait here
        bool sends = false;   // watched for room to send (THTTPServerThread::Sending)
    };
    // Each on lines of its own: the workers of one room do not slow those of another.
    struct alignas(64) Room {
        UniqueFd poll;                      // its workers wait here
        UniqueFd timer;                     // its waiting connections' deadlines
        UniqueFd nudge;                     // an event descriptor: events were passed on
        std::atomic<std::size_t> homed{0};  // its connections (used slots); read without mutex
        std::mutex mutex;
        // Under mutex.
        std::vector<Slot> slots;
        std::vector<std::uint32_t> free;
        std::uint32_t first = kNone, last = kNone;  // the waiting list
        bool timerSet = false;  // for timerAt, no later than any waiting connection's deadline
        Clock::time_point timerAt;
        bool closed = false;
        std::vector<std::uint64_t> passed;  // passed-on events' keys, first come first
        // passed's size, read without mutex: a worker that saw none before it waits, and a
        // worker that passes events on and then sees it waiting, cannot both miss each other.
        std::atomic<std::size_t> passedCount{0};
        bool nudged = false;  // under mutex: nudge is readable (passed is not empty then)
    };
    // Under room.mutex: passed is empty, so the room is no longer nudged.
    static void EndNudge(Room& room);
    // The room a key names, or null (a fixed key, or no such room).
    Room* RoomOf(std::uint64_t key) const;
    // Under the room's mutex: the slot a key names while its connection lives (KeyedSlot), and
    // while it waits here (WaitingSlot); kNone otherwise.
    static std::uint32_t KeyedSlot(const Room& room, std::uint64_t key);
    static std::uint32_t WaitingSlot(const Room& room, std::uint64_t key);
    static std::unique_ptr<THTTPServerThread> Unlink(Room& room, std::uint32_t slot);
    static void Release(Room& room, std::uint32_t slot);
    // Under the room's mutex: the timer set for `at`, or stopped.
    static void SetTimerLocked(Room& room, std::optional<Clock::time_point> at);
    // Adds the descriptor to every room; none when one refuses.
    bool WatchInRooms(int fd, std::uint64_t key, std::uint32_t events);

    std::vector<std::unique_ptr<Room>> rooms_;
};

}  // namespace web
