// The workers' shared wait: kept-alive connections between requests, the listener, the timer.
#include "webserver/IdleConnections.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "webserver/SystemCalls.h"

namespace web {
namespace {

// A key: the slot's index + 3 (past the fixed keys) and its generation.
std::uint64_t KeyOf(std::uint32_t slot, std::uint32_t generation) {
    return (static_cast<std::uint64_t>(generation) << 32) | (static_cast<std::uint64_t>(slot) + 3);
}

}  // namespace

IdleConnections::IdleConnections(std::size_t rooms)
    : timer_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)),
      homed_(std::max<std::size_t>(rooms, 1), 0) {
    for (std::size_t i = 0; i < std::max<std::size_t>(rooms, 1); ++i) {
        rooms_.emplace_back(::epoll_create1(EPOLL_CLOEXEC));
        if (!rooms_.back()) throw std::system_error(errno, std::generic_category(), "epoll");
    }
    if (!timer_ || !WatchInRooms(timer_.Get(), kTimerKey, EPOLLIN | EPOLLEXCLUSIVE)) {
        throw std::system_error(errno, std::generic_category(), "epoll");
    }
}

IdleConnections::~IdleConnections() = default;

bool IdleConnections::WatchInRooms(int fd, std::uint64_t key, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = key;
    for (std::size_t i = 0; i < rooms_.size(); ++i) {
        if (::epoll_ctl(rooms_[i].Get(), EPOLL_CTL_ADD, fd, &event) != 0) {
            const int error = errno;
            while (i-- > 0) ::epoll_ctl(rooms_[i].Get(), EPOLL_CTL_DEL, fd, nullptr);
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

std::uint32_t IdleConnections::KeyedSlot(std::uint64_t key) const {
    const std::uint64_t low = key & 0xffffffffu;
    if (low < 3 || low - 3 >= slots_.size()) return kNone;
    const Slot& slot = slots_[low - 3];
    if (!slot.used || slot.generation != static_cast<std::uint32_t>(key >> 32)) return kNone;
    return static_cast<std::uint32_t>(low - 3);
}

std::uint32_t IdleConnections::WaitingSlot(std::uint64_t key) const {
    const std::uint32_t index = KeyedSlot(key);
    return index != kNone && slots_[index].connection ? index : kNone;
}

std::unique_ptr<THTTPServerThread> IdleConnections::Unlink(std::uint32_t index) {
    Slot& slot = slots_[index];
    (slot.previous == kNone ? first_ : slots_[slot.previous].next) = slot.next;
    (slot.next == kNone ? last_ : slots_[slot.next].previous) = slot.previous;
    slot.previous = slot.next = kNone;
    return std::move(slot.connection);
}

void IdleConnections::Release(std::uint32_t index) {
    Slot& slot = slots_[index];
    slot.used = false;
    slot.missed = false;
    --homed_[slot.room];
    ++slot.generation;  // an event still to come for the old key finds nothing
    free_.push_back(index);
}

IdleConnections::Parked IdleConnections::Park(std::unique_ptr<THTTPServerThread>& connection) {
    const int fd = connection->Fd();
    std::uint64_t key = connection->WaitKey();
    const bool firstWait = key == 0;
    bool look = false;
    if (firstWait) {
        std::size_t room = 0;
        // Its first wait: a key, and the socket watched in its home room (edge-triggered: an
        // event whenever the client's bytes or its close arrive, also while the connection is
        // served, which is dropped then). Nobody else can reach the connection yet.
        {
            std::lock_guard lock(mutex_);
            if (free_.empty()) {
                slots_.emplace_back();
                free_.push_back(static_cast<std::uint32_t>(slots_.size() - 1));
            }
            const std::uint32_t index = free_.back();
            free_.pop_back();
            slots_[index].used = true;
            key = KeyOf(index, slots_[index].generation);
            // Its home: the room with the fewest connections, the first among equals.
            for (std::size_t r = 1; r < rooms_.size(); ++r)
                if (homed_[r] < homed_[room]) room = r;
            ++homed_[room];
            slots_[index].room = static_cast<std::uint32_t>(room);
        }
        epoll_event event{};
        event.events = EPOLLIN | EPOLLET;
        event.data.u64 = key;
        if (::epoll_ctl(PollFd(room), EPOLL_CTL_ADD, fd, &event) != 0) {
            Forget(key);
            return Parked::Refused;
        }
        connection->SetWaitKey(key);
    }
    {
        std::lock_guard lock(mutex_);
        const std::uint32_t index = KeyedSlot(key);
        if (closed_) {
            Release(index);
            connection->SetWaitKey(0);
            return Parked::Ended;
        }
        Slot& slot = slots_[index];
        slot.deadline = connection->IdleDeadline();
        slot.connection = std::move(connection);
        slot.previous = last_;
        slot.next = kNone;
        (last_ == kNone ? first_ : slots_[last_].next) = index;
        last_ = index;
        if (!timerSet_ || slot.deadline < timerAt_) SetTimerLocked();
        // Bytes that came while it was served had their event dropped: they are looked for
        // now. Whatever comes from now on has its event.
        look = std::exchange(slot.missed, false) || firstWait;
    }
    // Anything but "nothing yet" is for a worker: bytes, the close, and also an error (a reset
    // while the connection was served), whose event is gone as well.
    char byte = 0;
    if (!look) return Parked::Waiting;
    if (sys::Recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 &&
        (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return Parked::Waiting;
    }
    std::lock_guard lock(mutex_);
    const std::uint32_t index = WaitingSlot(key);
    if (index == kNone) return Parked::Waiting;  // its event came: taken already
    connection = Unlink(index);
    return Parked::Arrived;
}

std::unique_ptr<THTTPServerThread> IdleConnections::Take(std::uint64_t key) {
    std::lock_guard lock(mutex_);
    const std::uint32_t index = KeyedSlot(key);
    if (index == kNone) return nullptr;  // ended
    if (!slots_[index].connection) {     // being served: its next wait looks for what came
        slots_[index].missed = true;
        return nullptr;
    }
    // The timer may stay set for a deadline that left: it then finds nothing and is set anew.
    return Unlink(index);
}

void IdleConnections::Forget(std::uint64_t key) {
    if (key == 0) return;
    std::lock_guard lock(mutex_);
    const std::uint32_t index = KeyedSlot(key);
    if (index != kNone && !slots_[index].connection) Release(index);
}

std::vector<std::unique_ptr<THTTPServerThread>> IdleConnections::TakeExpired(
    Clock::time_point now) {
    std::vector<std::unique_ptr<THTTPServerThread>> expired;
    std::lock_guard lock(mutex_);
    std::uint64_t fired = 0;
    while (::read(timer_.Get(), &fired, sizeof fired) < 0 && errno == EINTR) {
    }
    // In order of waiting, which is the order of the deadlines (one idle time-out for all).
    while (first_ != kNone && slots_[first_].deadline <= now) {
        const std::uint32_t index = first_;
        expired.push_back(Unlink(index));
        Release(index);
    }
    SetTimerLocked();
    return expired;
}

void IdleConnections::SetTimerLocked() {
    itimerspec when{};
    timerSet_ = first_ != kNone;
    if (timerSet_) {
        timerAt_ = slots_[first_].deadline;
        const auto since = timerAt_.time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        when.it_value.tv_sec = static_cast<time_t>(seconds.count());
        when.it_value.tv_nsec = static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
        if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
    }
    // steady_clock is CLOCK_MONOTONIC here, so its time points are the timer's absolute times.
    ::timerfd_settime(timer_.Get(), TFD_TIMER_ABSTIME, &when, nullptr);
}

std::vector<std::unique_ptr<THTTPServerThread>> IdleConnections::Close() {
    std::vector<std::unique_ptr<THTTPServerThread>> all;
    std::lock_guard lock(mutex_);
    closed_ = true;
    while (first_ != kNone) {
        const std::uint32_t index = first_;
        all.push_back(Unlink(index));
        Release(index);
    }
    return all;
}

}  // namespace web
