// The workers' shared wait: kept-alive connections between requests, the listener, the timer.
#include "webserver/IdleConnections.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "webserver/SystemCalls.h"

namespace web {
namespace {

// A key: the slot's index past the fixed keys in the low 24 bits, the room above it, and the
// slot's generation in the high half.
constexpr std::uint32_t kSlotBits = 24;
// The fixed keys come first; kNudgeKey is the last of them.
constexpr std::uint32_t kFirstSlotKey = IdleConnections::kNudgeKey + 1;
constexpr std::uint32_t kMostSlots = (1u << kSlotBits) - kFirstSlotKey;

std::uint64_t KeyOf(std::size_t room, std::uint32_t slot, std::uint32_t generation) {
    return (static_cast<std::uint64_t>(generation) << 32) |
           (static_cast<std::uint64_t>(room) << kSlotBits) |
           (static_cast<std::uint64_t>(slot) + kFirstSlotKey);
}

// What a waiting connection is watched for (edge-triggered: an event whenever it comes, also while
// the connection is served, which is dropped then): room in its socket while it sends, else its
// client's bytes or close. An error or a hang-up is reported either way.
std::uint32_t WatchedEvents(bool sends) { return (sends ? EPOLLOUT : EPOLLIN) | EPOLLET; }

// Whether what a waiting connection waits for is there already: room to send, or anything but
// "nothing yet" from its client (bytes, the close, an error such as a reset).
bool AlreadyThere(int fd, bool sends) {
    if (sends) {
        pollfd room{fd, POLLOUT, 0};
        return sys::Poll(&room, 1, 0) != 0;
    }
    char byte = 0;
    return sys::Recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0 ||
           (errno != EAGAIN && errno != EWOULDBLOCK);
}

// Whether a waiting connection may give its slot up to a newcomer: only an idle one, not one that
// gives its slot up soon anyway (its last answer is out) or whose answer is on its way.
bool MayGiveWay(const THTTPServerThread& connection) {
    return !connection.Lingering() && !connection.Sending();
}

}  // namespace

IdleConnections::IdleConnections(std::size_t rooms) {
    const std::size_t count = std::clamp<std::size_t>(rooms, 1, kMostRooms);
    for (std::size_t i = 0; i < count; ++i) {
        auto room = std::make_unique<Room>();
        room->poll.Reset(::epoll_create1(EPOLL_CLOEXEC));
        room->timer.Reset(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
        room->nudge.Reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = kTimerKey;
        epoll_event nudge{};
        // Level-triggered: ready for as long as passed-on events wait (see Nudge), so that the
        // system wakes the room's waiting workers one after another until they are all taken.
        nudge.events = EPOLLIN;
        nudge.data.u64 = kNudgeKey;
        if (!room->poll || !room->timer || !room->nudge ||
            ::epoll_ctl(room->poll.Get(), EPOLL_CTL_ADD, room->timer.Get(), &event) != 0 ||
            ::epoll_ctl(room->poll.Get(), EPOLL_CTL_ADD, room->nudge.Get(), &nudge) != 0) {
            throw std::system_error(errno, std::generic_category(), "epoll");
        }
        rooms_.push_back(std::move(room));
    }
}

IdleConnections::~IdleConnections() = default;

bool IdleConnections::WatchInRooms(int fd, std::uint64_t key, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = key;
    for (std::size_t i = 0; i < rooms_.size(); ++i) {
        if (::epoll_ctl(rooms_[i]->poll.Get(), EPOLL_CTL_ADD, fd, &event) != 0) {
            const int error = errno;
            while (i-- > 0) ::epoll_ctl(rooms_[i]->poll.Get(), EPOLL_CTL_DEL, fd, nullptr);
            errno = error;
            return false;
        }
    }
    return true;
}

// Level-triggered: while connections wait to be accepted, the room's next waiting worker wakes.
bool IdleConnections::WatchListener(int listenFd) {
    return WatchInRooms(listenFd, kListenerKey, EPOLLIN | EPOLLEXCLUSIVE);
}

bool IdleConnections::WatchWake(int fd) { return WatchInRooms(fd, kWakeKey, EPOLLIN); }

IdleConnections::Room* IdleConnections::RoomOf(std::uint64_t key) const {
    const std::uint64_t low = key & 0xffffffffu;
    if (low < kFirstSlotKey || (low >> kSlotBits) >= rooms_.size()) return nullptr;
    return rooms_[low >> kSlotBits].get();
}

std::uint32_t IdleConnections::KeyedSlot(const Room& room, std::uint64_t key) {
    const std::uint64_t index = (key & ((1u << kSlotBits) - 1)) - kFirstSlotKey;
    if (index >= room.slots.size()) return kNone;
    const Slot& slot = room.slots[index];
    if (!slot.used || slot.generation != static_cast<std::uint32_t>(key >> 32)) return kNone;
    return static_cast<std::uint32_t>(index);
}

std::uint32_t IdleConnections::WaitingSlot(const Room& room, std::uint64_t key) {
    const std::uint32_t index = KeyedSlot(room, key);
    return index != kNone && room.slots[index].connection ? index : kNone;
}

std::unique_ptr<THTTPServerThread> IdleConnections::Unlink(Room& room, std::uint32_t index) {
    Slot& slot = room.slots[index];
    (slot.previous == kNone ? room.first : room.slots[slot.previous].next) = slot.next;
    (slot.next == kNone ? room.last : room.slots[slot.next].previous) = slot.previous;
    slot.previous = slot.next = kNone;
    return std::move(slot.connection);
}

void IdleConnections::Release(Room& room, std::uint32_t index) {
    Slot& slot = room.slots[index];
    slot.used = false;
    slot.missed = false;
    room.homed.fetch_sub(1, std::memory_order_relaxed);
    ++slot.generation;  // an event still to come for the old key finds nothing
    room.free.push_back(index);
}

IdleConnections::Parked IdleConnections::Park(std::unique_ptr<THTTPServerThread>& connection) {
    const int fd = connection->Fd();
    const bool sends = connection->Sending();
    std::uint64_t key = connection->WaitKey();
    const bool firstWait = key == 0;
    bool look = false;
    if (firstWait) {
        // Its first wait: a home, a key, and the socket watched there (WatchedEvents). Nobody else
        // can reach the connection yet.
        // Its home: the room with the fewest connections, the first among equals (two that come
        // at once may both go to the same room).
        std::size_t home = 0;
        for (std::size_t r = 1; r < rooms_.size(); ++r) {
            if (rooms_[r]->homed.load(std::memory_order_relaxed) <
                rooms_[home]->homed.load(std::memory_order_relaxed))
                home = r;
        }
        Room& room = *rooms_[home];
        {
            std::lock_guard lock(room.mutex);
            if (room.free.empty()) {
                if (room.slots.size() >= kMostSlots) return Parked::Refused;
                room.slots.emplace_back();
                room.free.push_back(static_cast<std::uint32_t>(room.slots.size() - 1));
            }
            const std::uint32_t index = room.free.back();
            room.free.pop_back();
            room.slots[index].used = true;
            room.slots[index].sends = sends;
            room.homed.fetch_add(1, std::memory_order_relaxed);
            key = KeyOf(home, index, room.slots[index].generation);
        }
        epoll_event event{};
        event.events = WatchedEvents(sends);
        event.data.u64 = key;
        if (::epoll_ctl(room.poll.Get(), EPOLL_CTL_ADD, fd, &event) != 0) {
            Forget(key);
            return Parked::Refused;
        }
        connection->SetWaitKey(key);
    }
    Room& room = *RoomOf(key);
    {
        std::lock_guard lock(room.mutex);
        const std::uint32_t index = KeyedSlot(room, key);
        if (room.closed) {
            Release(room, index);
            connection->SetWaitKey(0);
            return Parked::Ended;
        }
        Slot& slot = room.slots[index];
        // Watched for what it waits for now. (Changed before it waits here: an event from now on
        // finds it waiting, or was reported for what is there already, looked for below.)
        bool changed = false;
        if (slot.sends != sends) {
            epoll_event event{};
            event.events = WatchedEvents(sends);
            event.data.u64 = key;
            if (::epoll_ctl(room.poll.Get(), EPOLL_CTL_MOD, fd, &event) != 0)
                return Parked::Refused;
            slot.sends = sends;
            changed = true;
        }
        slot.deadline = connection->WaitDeadline();
        slot.connection = std::move(connection);
        slot.previous = room.last;
        slot.next = kNone;
        (room.last == kNone ? room.first : room.slots[room.last].next) = index;
        room.last = index;
        if (!room.timerSet || slot.deadline < room.timerAt) SetTimerLocked(room, slot.deadline);
        // What came while it was served had its event dropped (as what came while it was watched
        // for something else had none): it is looked for now. Whatever comes from now on has its
        // event.
        look = std::exchange(slot.missed, false) || firstWait || changed;
    }
    // An error (a reset while the connection was served) is for a worker too: its event is gone
    // as well.
    if (!look || !AlreadyThere(fd, sends)) return Parked::Waiting;
    std::lock_guard lock(room.mutex);
    const std::uint32_t index = WaitingSlot(room, key);
    if (index == kNone) return Parked::Waiting;  // its event came: taken already
    connection = Unlink(room, index);
    return Parked::Arrived;
}

std::unique_ptr<THTTPServerThread> IdleConnections::Take(std::uint64_t key) {
    Room* const room = RoomOf(key);
    if (room == nullptr) return nullptr;
    std::lock_guard lock(room->mutex);
    const std::uint32_t index = KeyedSlot(*room, key);
    if (index == kNone) return nullptr;    // ended
    if (!room->slots[index].connection) {  // being served: its next wait looks for what came
        room->slots[index].missed = true;
        return nullptr;
    }
    // The timer may stay set for a deadline that left: it then finds nothing and is set anew.
    return Unlink(*room, index);
}

void IdleConnections::Forget(std::uint64_t key) {
    Room* const room = RoomOf(key);
    if (room == nullptr) return;
    std::lock_guard lock(room->mutex);
    const std::uint32_t index = KeyedSlot(*room, key);
    if (index != kNone && !room->slots[index].connection) Release(*room, index);
}

void IdleConnections::PassOn(std::size_t n, const std::uint64_t* keys, std::size_t count) {
    Room& room = *rooms_[n % rooms_.size()];
    std::lock_guard lock(room.mutex);
    room.passed.insert(room.passed.end(), keys, keys + count);
    room.passedCount.store(room.passed.size());
}

std::unique_ptr<THTTPServerThread> IdleConnections::TakePassed(std::size_t n) {
    Room& room = *rooms_[n % rooms_.size()];
    while (room.passedCount.load() > 0) {
        std::uint64_t key = 0;
        {
            std::lock_guard lock(room.mutex);
            if (room.passed.empty()) return nullptr;
            key = room.passed.front();
            room.passed.erase(room.passed.begin());
            room.passedCount.store(room.passed.size());
            if (room.passed.empty()) EndNudge(room);
        }
        // (null: its time was up, the stop took it, or a later event of its own did)
        if (std::unique_ptr<THTTPServerThread> connection = Take(key)) return connection;
    }
    return nullptr;
}

std::size_t IdleConnections::Passed(std::size_t n) const {
    return rooms_[n % rooms_.size()]->passedCount.load();
}

void IdleConnections::Nudge(std::size_t n) {
    Room& room = *rooms_[n % rooms_.size()];
    std::lock_guard lock(room.mutex);
    if (room.passed.empty() || room.nudged) return;  // nothing to take, or ready already
    const std::uint64_t one = 1;
    room.nudged = ::write(room.nudge.Get(), &one, sizeof one) == sizeof one;
}

void IdleConnections::EndNudge(Room& room) {
    if (!room.nudged) return;
    std::uint64_t count = 0;
    while (::read(room.nudge.Get(), &count, sizeof count) < 0 && errno == EINTR) {
    }
    room.nudged = false;
}

std::vector<std::unique_ptr<THTTPServerThread>> IdleConnections::TakeExpired(
    std::size_t n, Clock::time_point now) {
    std::vector<std::unique_ptr<THTTPServerThread>> expired;
    Room& room = *rooms_[n % rooms_.size()];
    std::lock_guard lock(room.mutex);
    std::uint64_t fired = 0;
    while (::read(room.timer.Get(), &fired, sizeof fired) < 0 && errno == EINTR) {
    }
    // The waits have deadlines of different lengths (an idle time-out, a request's, a lingering
    // close's): all are looked at, and the timer is set for the first one left.
    std::optional<Clock::time_point> next;
    for (std::uint32_t index = room.first; index != kNone;) {
        const std::uint32_t following = room.slots[index].next;
        const Clock::time_point deadline = room.slots[index].deadline;
        if (deadline <= now) {
            expired.push_back(Unlink(room, index));
        } else if (!next || deadline < *next) {
            next = deadline;
        }
        index = following;
    }
    SetTimerLocked(room, next);
    return expired;
}

std::unique_ptr<THTTPServerThread> IdleConnections::TakeLongestWaiting() {
    // Until one is taken or none is left: another worker (a newcomer's, or the connection's own)
    // may take the chosen one first, and then the next one is looked for.
    for (;;) {
        bool found = false;
        bool foundBegun = false;
        Clock::time_point foundSince;
        std::uint64_t key = 0;
        for (std::size_t r = 0; r < rooms_.size(); ++r) {
            Room& room = *rooms_[r];
            std::lock_guard lock(room.mutex);
            for (std::uint32_t index = room.first; index != kNone; index = room.slots[index].next) {
                const THTTPServerThread& connection = *room.slots[index].connection;
                if (!MayGiveWay(connection)) continue;
                const bool begun = !connection.BetweenRequests();
                const Clock::time_point since = connection.WaitingSince();
                // Kept alive between requests before any other (an unfinished request, or a new
                // connection's first); then the longest waiting.
                if (!found || (foundBegun && !begun) ||
                    (begun == foundBegun && since < foundSince)) {
                    found = true;
                    foundBegun = begun;
                    foundSince = since;
                    key = KeyOf(r, index, room.slots[index].generation);
                }
            }
        }
        if (!found) return nullptr;
        Room& room = *RoomOf(key);
        std::lock_guard lock(room.mutex);
        // Its key is its own for its whole life: taken and back meanwhile, it may now wait for
        // something else (in its lingering close after it gave way to another newcomer, or with
        // its answer on the way), and is looked at again.
        const std::uint32_t index = WaitingSlot(room, key);
        if (index != kNone && MayGiveWay(*room.slots[index].connection)) return Unlink(room, index);
    }
}

void IdleConnections::SetTimerLocked(Room& room, std::optional<Clock::time_point> at) {
    itimerspec when{};
    room.timerSet = at.has_value();
    if (room.timerSet) {
        room.timerAt = *at;
        const auto since = room.timerAt.time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        when.it_value.tv_sec = static_cast<time_t>(seconds.count());
        when.it_value.tv_nsec = static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
        if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
    }
    // steady_clock is CLOCK_MONOTONIC here, so its time points are the timer's absolute times.
    ::timerfd_settime(room.timer.Get(), TFD_TIMER_ABSTIME, &when, nullptr);
}

std::vector<std::unique_ptr<THTTPServerThread>> IdleConnections::Close() {
    std::vector<std::unique_ptr<THTTPServerThread>> all;
    for (const auto& room : rooms_) {
        std::lock_guard lock(room->mutex);
        room->closed = true;
        room->passed.clear();
        room->passedCount.store(0);
        EndNudge(*room);
        while (room->first != kNone) {
            const std::uint32_t index = room->first;
            all.push_back(Unlink(*room, index));
            Release(*room, index);
        }
    }
    return all;
}

}  // namespace web
