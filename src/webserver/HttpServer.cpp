// Start-up, accept loop and stop of the HTTP voice-file server.
#include "webserver/HttpServer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "webserver/HostCache.h"
#include "webserver/HttpResponse.h"
#include "webserver/HttpStatus.h"
#include "webserver/IdleConnections.h"
#include "webserver/ServerLogs.h"
#include "webserver/Socket.h"
#include "webserver/SystemCalls.h"
#include "webserver/Text.h"

namespace web {
namespace {

std::string ResolveRoot(const std::string& root) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(root.empty() ? "." : root, error);
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (text == "/") text.clear();  // the root folder itself: paths are "" + "/..."
    return text;
}

bool IsSocketCreationError(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM ||
           error == EAFNOSUPPORT || error == EPROTONOSUPPORT;
}

// The processors this process may run on: a server confined to a few of the machine's (a
// container's share, taskset) gets workers for those, not for the whole machine.
std::size_t UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<std::size_t>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

int SystemListenBacklog() {
    std::ifstream file("/proc/sys/net/core/somaxconn");
    long value = 0;
    if (file >> value && value > 0) return static_cast<int>(std::min<long>(value, INT_MAX));
    return SOMAXCONN;
}

HttpServer::HttpServer(HttpServerConfig config, StartupErrorHandler onStartupError,
                       std::shared_ptr<const IHttpAccessPolicy> access)
    : config_(std::move(config)),
      onStartupError_(std::move(onStartupError)),
      access_(std::move(access)) {
    if (!access_) access_ = std::make_shared<AllowEveryPeer>();
}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start() {
    if (running_.load()) return false;
    auto report = [this](const std::string& text) {
        if (onStartupError_) onStartupError_(text);
        return false;
    };
    context_.DocumentRoot = ResolveRoot(config_.DocumentRoot);
    context_.ContentTypes = TContentTypes();
    context_.ContentTypes.Load(config_.MimeTypesPath);
    context_.Limits = config_.Limits;
    context_.ReadTimeout = config_.ReadTimeout;
    context_.HeadTimeout = config_.HeadTimeout;
    context_.IdleTimeout = config_.IdleTimeout;
    context_.SendTimeout = config_.SendTimeout;
    context_.MinSendRate = config_.MinSendRate;
    context_.LingerTime = config_.LingerTime;
    context_.LingerBytes = config_.LingerBytes;
    context_.Access = access_.get();
    context_.Now = config_.Now;
    context_.HostName = config_.HostName;
    if (!context_.HostName) {
        if (!hostCache_) {
            resolver_ = std::make_unique<SystemHostResolver>();
            hostCache_ = std::make_unique<HostCache>(*resolver_);
        }
        context_.HostName = [cache = hostCache_.get()](std::uint32_t address) {
            return cache->ResolveHostName(address);
        };
    }
    context_.Cgi = config_.Cgi;
    cgiBudget_ = std::make_unique<CgiOutputBudget>(config_.CgiOutputMemory);
    context_.CgiBudget = cgiBudget_.get();
    // The root is opened once; every file is opened below it. A root missing now is looked up by
    // its path at each request (it may appear later).
    rootFd_ = OpenFolderPath(context_.DocumentRoot);
    context_.RootFd = rootFd_.Get();

    logs_ = std::make_unique<ServerLogs>(ServerLogs::LocalClock{}, config_.LogLimits);
    const std::vector<std::string> failures = logs_->Open(config_.LogFolder);
    if (!failures.empty()) {
        logs_->Close();
        return report("Failed to open the server log " + failures.front());
    }
    context_.Logs = logs_.get();

    int error = 0;
    const int backlog = config_.ListenBacklog > 0 ? config_.ListenBacklog : SystemListenBacklog();
    listener_ = ListenTcp(config_.BindAddress, config_.Port, backlog, error);
    if (!listener_) {
        logs_->Close();
        if (IsSocketCreationError(error)) {
            return report("Failed to create a socket, Error #" + IntToText(error));
        }
        return report("Failed to bind the socket, error #" + IntToText(error) +
                      ".\r\n\r\nProbable reason is that another daemon is already running on the "
                      "same port (" +
                      IntToText(config_.Port) + ").");
    }
    // Set once on the listener, these reach every accepted socket.
    const int one = 1;
    // A connection is accepted once its client's first bytes are there (or a second has passed):
    // a new connection's request is then nearly always read at once, instead of the connection
    // waiting for it (a new connection per request, over 32 at once, went a tenth faster).
    ::setsockopt(listener_.Get(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &one, sizeof one);
    context_.AcceptedNoDelay =
        ::setsockopt(listener_.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
    context_.AcceptedSendWait = SetSendTimeout(listener_.Get(), context_.SendTimeout)
                                    ? context_.SendTimeout
                                    : std::chrono::milliseconds{0};
    if (config_.SendBufferBytes > 0) {  // refused: the system's own sizing stays
        const int bytes = config_.SendBufferBytes;
        ::setsockopt(listener_.Get(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    }
    port_.store(LocalPort(listener_.Get()), std::memory_order_release);
    context_.ServerPort = port_.load(std::memory_order_relaxed);

    SocketRegistry::Options options;
    options.tickPeriod = config_.ReaperTick;
    options.maxConnections = config_.MaxConnections;
    options.maxPerPeer = config_.MaxConnectionsPerPeer;
    stopping_.store(false);
    {
        std::lock_guard lock(workersMutex_);
        workersStopping_ = false;
        const std::size_t processors = UsableProcessors();
        eagerWorkers_ = config_.EagerWorkers > 0 ? config_.EagerWorkers : 2 * processors;
    }
    try {
        registry_ = std::make_unique<SocketRegistry>(options);
        // The workers wait for connections to accept and for the next requests of kept-alive
        // connections, in one room per four eager workers, and no more rooms than workers
        // started at once, so that every room has one: a kept-alive connection is served by the
        // workers of its room (see IdleConnections), a few, which keeps its state and its
        // socket's on their processors, while the listener wakes a worker of any room. The
        // listener does not block a worker that finds it empty.
        constexpr std::size_t kWorkersPerRoom = 4;
        idle_ = std::make_unique<IdleConnections>(
            std::min((eagerWorkers_ + kWorkersPerRoom - 1) / kWorkersPerRoom, Prestarted()));
        {
            std::lock_guard lock(workersMutex_);
            rooms_ = idle_->Rooms();
            roomWorkers_ = std::make_unique<RoomWorkers[]>(rooms_);
        }
        wake_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        const int flags = ::fcntl(listener_.Get(), F_GETFL);
        if (!wake_ || flags < 0 || ::fcntl(listener_.Get(), F_SETFL, flags | O_NONBLOCK) != 0 ||
            !idle_->WatchWake(wake_.Get()) || !idle_->WatchListener(listener_.Get())) {
            throw std::system_error(errno, std::generic_category(), "epoll");
        }
    } catch (const std::exception& e) {
        registry_.reset();
        idle_.reset();
        listener_.Reset();
        logs_->Close();
        return report(std::string("Failed to start the server threads: ") + e.what());
    }
    const auto threadsFailed = [&](const std::exception& e) {
        StopWorkers();
        registry_.reset();
        listener_.Reset();
        logs_->Close();
        return report(std::string("Failed to start the server threads: ") + e.what());
    };
    const std::size_t prestart = Prestarted();
    for (std::size_t i = 0; i < prestart; ++i) {
        try {
            StartWorker(i % idle_->Rooms());
        } catch (const std::exception& e) {
            if (i > 0) break;  // the workers start more as connections come
            return threadsFailed(e);
        }
    }
    try {
        grower_ = std::make_unique<BodyThread>([this] { GrowWhileHeldUp(); });
        grower_->Start();
    } catch (const std::exception& e) {
        return threadsFailed(e);
    }
    running_.store(true, std::memory_order_release);
    return true;
}

void HttpServer::Stop() {
    if (!running_.load(std::memory_order_acquire)) return;
    StopWorkers();
    registry_.reset();
    listener_.Reset();
    logs_->Close();
    running_.store(false, std::memory_order_release);
}

std::size_t HttpServer::Prestarted() const {
    // At least one worker, or nobody would accept; no more than connections can be served at
    // once (the rooms' spare workers start only when needed).
    const std::size_t most = config_.MaxConnections == 0 ? SIZE_MAX : config_.MaxConnections + 1;
    return std::max<std::size_t>(1, std::min(config_.PrestartedWorkers, most));
}

std::size_t HttpServer::MaxWorkers() const {
    // One beyond the connection cap, so that one more connection is still accepted and refused;
    // and one more in each room: a connection waits for a worker of its room only, so a room whose
    // workers all serve connections gets one more, however many the other rooms have waiting.
    return config_.MaxConnections == 0 ? SIZE_MAX : config_.MaxConnections + 1 + rooms_;
}

std::size_t HttpServer::Workers() const { return liveWorkers_.load(); }

std::size_t HttpServer::Connections() const { return registry_ ? registry_->ConnectionCount() : 0; }

std::size_t HttpServer::IdleWorkers() const {
    std::lock_guard lock(workersMutex_);
    std::size_t idle = 0;
    for (std::size_t room = 0; room < rooms_; ++room) idle += roomWorkers_[room].idle.load();
    return idle;
}

void HttpServer::StopWorkers() {
    stopping_.store(true, std::memory_order_release);
    std::vector<std::unique_ptr<BodyThread>> workers;
    {
        std::lock_guard lock(workersMutex_);
        workersStopping_ = true;  // no worker starts another from now on
        workers.swap(workers_);
    }
    growTurn_.notify_all();
    const std::uint64_t one = 1;
    // Wakes every waiting worker (each ends the waiting connections it finds), and the grower.
    if (::write(wake_.Get(), &one, sizeof one) < 0) ShutdownListener(listener_.Get());
    registry_->Stop();  // cuts every connection and waits until each has closed its socket
    for (const auto& worker : workers) worker->Join();
    if (grower_) grower_->Join();
    grower_.reset();
    for (auto& connection : idle_->Close()) connection->EndIdle();
    std::lock_guard lock(workersMutex_);
    liveWorkers_.store(0);
    for (std::size_t room = 0; room < rooms_; ++room) roomWorkers_[room].idle.store(0);
}

void HttpServer::GrowWhileHeldUp() {
    std::unique_lock lock(workersMutex_);
    while (!workersStopping_) {
        // The rooms whose workers are all busy.
        std::vector<std::size_t> held;
        for (std::size_t room = 0; room < rooms_; ++room)
            if (roomWorkers_[room].idle.load() == 0) held.push_back(room);
        if (held.empty() || liveWorkers_ >= MaxWorkers()) {
            growerWaiting_ = true;
            growTurn_.wait(lock);
            growerWaiting_ = false;
            continue;
        }
        // Does a connection wait there, or the next request of a kept-alive one? (The stop ends
        // the wait too.) Events passed on in the room wait there already: no wait then.
        const auto passedOn = [this, &held] {
            return std::any_of(held.begin(), held.end(),
                               [this](std::size_t room) { return idle_->Passed(room) > 0; });
        };
        const int waitMs = passedOn() ? 0 : 100;
        lock.unlock();
        std::vector<pollfd> rooms;
        for (const std::size_t room : held) rooms.push_back({idle_->PollFd(room), POLLIN, 0});
        const int ready = ::poll(rooms.data(), rooms.size(), waitMs);
        lock.lock();
        if (workersStopping_) return;
        if (ready <= 0 && !passedOn()) continue;
        // It does: the busy workers of its room have GrowDelay to come free and take it (those
        // of other rooms, however fast their work, cannot).
        std::vector<std::uint64_t> finished;
        for (const std::size_t room : held) finished.push_back(roomWorkers_[room].finished.load());
        growTurn_.wait_for(lock, config_.GrowDelay, [this] { return workersStopping_; });
        if (workersStopping_) return;
        std::vector<std::size_t> start;  // the rooms where it still waits
        for (std::size_t i = 0; i < held.size(); ++i) {
            const std::size_t room = held[i];
            rooms[i].revents = 0;
            if (roomWorkers_[room].idle.load() == 0 &&
                roomWorkers_[room].finished.load() == finished[i] &&
                (idle_->Passed(room) > 0 || ::poll(&rooms[i], 1, 0) > 0))
                start.push_back(room);
        }
        if (start.empty()) continue;  // taken meanwhile
        // With every room held, the connections to accept wait as well: a worker for each.
        std::size_t count = start.size();
        if (held.size() == rooms_) count = std::max(count, PendingConnections(listener_.Get()));
        lock.unlock();
        for (std::size_t i = 0; i < count; ++i) {
            try {
                StartWorker(start[i % start.size()]);
            } catch (const std::exception& e) {  // the connections wait for a worker to be free
                context_.Logs->WriteErrorLog(std::string("worker failed to start, reason: ") +
                                             e.what());
                break;
            }
        }
        lock.lock();
    }
}

void HttpServer::StartWorker(std::size_t room) {
    std::lock_guard lock(workersMutex_);
    if (workersStopping_ || liveWorkers_ >= MaxWorkers()) return;
    // Workers that ended as surplus are joined here (their bodies have returned).
    std::erase_if(workers_, [](const std::unique_ptr<BodyThread>& w) {
        if (!w->Finished()) return false;
        w->Join();
        return true;
    });
    auto worker = std::make_unique<BodyThread>([this, room] { ServeQueue(room); });
    // Counted before it runs: its first work, taken without the lock, finds itself counted.
    ++roomWorkers_[room].idle;
    ++liveWorkers_;
    try {
        if (config_.StartConnectionThread) {
            config_.StartConnectionThread(*worker);
        } else {
            worker->Start();
        }
    } catch (...) {
        --liveWorkers_;
        // Another of its room that took work meanwhile counted on this one: the grower looks.
        if (--roomWorkers_[room].idle == 0 && growerWaiting_) growTurn_.notify_one();
        throw;
    }
    workers_.push_back(std::move(worker));
}

void HttpServer::ServeQueue(std::size_t room) {
    while (!stopping_.load(std::memory_order_acquire)) {
        // An event another worker of the room passed on comes first; then the room's own.
        std::unique_ptr<THTTPServerThread> passed = idle_->TakePassed(room);
        std::uint64_t key = 0;
        if (!passed) {
            // Several events at once only while no other worker of the room waits: then each
            // would have waited for a worker anyway, and one call takes them for the next
            // workers that come free (passed on). Otherwise the system wakes the others for
            // theirs.
            epoll_event events[kMostEventsPerWait]{};
            const int most = roomWorkers_[room].idle.load() > 1 ? 1 : kMostEventsPerWait;
            const int ready = sys::EpollWait(idle_->PollFd(room), events, most, -1);
            if (stopping_.load(std::memory_order_acquire)) break;
            if (ready < 0 && errno != EINTR) {  // never the end of the service
                context_.Logs->WriteErrorLog("waiting for connections failed, reason: " +
                                             SystemErrorText(errno));
                std::this_thread::sleep_for(config_.AcceptRetryDelay);
            }
            if (ready <= 0) continue;
            key = events[0].data.u64;
            if (ready > 1) PassOn(room, events + 1, static_cast<std::size_t>(ready - 1));
        }
        if (key == IdleConnections::kWakeKey || key == IdleConnections::kNudgeKey) continue;
        bool busy = false;
        try {
            if (passed) {
                BecomeBusy(passed->ClientAddress(), room);
                busy = true;
                const bool waits = passed->Resume();
                KeepServing(std::move(passed), waits);
            } else if (key == IdleConnections::kTimerKey) {
                // Quick work, done as a waiting worker: each ends its wait (closed, answered 408,
                // or its lingering close over).
                for (auto& connection :
                     idle_->TakeExpired(room, std::chrono::steady_clock::now())) {
                    const bool waits = connection->Resume();
                    KeepServing(std::move(connection), waits);
                }
            } else if (key == IdleConnections::kListenerKey) {
                if (std::unique_ptr<Socket> socket = AcceptOne()) {
                    BecomeBusy(socket->ClientAddress(), room);
                    busy = true;
                    auto connection =
                        std::make_unique<THTTPServerThread>(context_, std::move(socket));
                    const bool waits = connection->Start();
                    KeepServing(std::move(connection), waits);
                }
            } else if (std::unique_ptr<THTTPServerThread> connection = idle_->Take(key)) {
                // (null: its time was up, a newcomer or the stop took it)
                BecomeBusy(connection->ClientAddress(), room);
                busy = true;
                const bool waits = connection->Resume();
                KeepServing(std::move(connection), waits);
            }
        } catch (const std::exception& e) {  // no memory for a moment: the loop goes on
            context_.Logs->WriteErrorLog(std::string("accept loop failed, reason: ") + e.what());
            std::this_thread::sleep_for(config_.AcceptRetryDelay);
        }
        if (busy && !BecomeIdle(room)) return;
    }
    // The stop: the connections still waiting end with this worker (the first one to see it).
    for (auto& connection : idle_->Close()) connection->EndIdle();
}

void HttpServer::PassOn(std::size_t room, const epoll_event* events, std::size_t count) {
    // The connections' events only: the others (a connection to accept, the idle timer, the
    // stop, the nudge) are reported again by the system until they are taken.
    std::uint64_t keys[kMostEventsPerWait - 1];
    std::size_t n = 0;
    for (std::size_t i = 0; i < count && n < std::size(keys); ++i)
        if (events[i].data.u64 > IdleConnections::kNudgeKey) keys[n++] = events[i].data.u64;
    if (n == 0) return;
    idle_->PassOn(room, keys, n);
    // A worker of the room that went to wait meanwhile did not see them (this one still counts
    // itself waiting): the room is nudged until they are taken.
    if (roomWorkers_[room].idle.load() > 1) idle_->Nudge(room);
}

void HttpServer::KeepServing(std::unique_ptr<THTTPServerThread> connection, bool waits) {
    while (waits) {
        switch (idle_->Park(connection)) {
            case IdleConnections::Parked::Waiting:
                return;
            case IdleConnections::Parked::Arrived:  // the client's bytes are here already
                waits = connection->Resume();
                break;
            case IdleConnections::Parked::Ended:  // the stop
                connection->EndIdle();
                return;
            case IdleConnections::Parked::Refused: {  // no room to watch it: waited for here
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    connection->WaitDeadline() - std::chrono::steady_clock::now());
                pollfd pfd{connection->Fd(),
                           static_cast<short>(connection->Sending() ? POLLOUT : POLLIN), 0};
                if (left.count() > 0) ::poll(&pfd, 1, static_cast<int>(left.count()) + 1);
                waits = connection->Resume();
                break;
            }
        }
    }
    idle_->Forget(connection->WaitKey());
}

void HttpServer::BecomeBusy(std::uint32_t clientAddress, std::size_t room) {
    // This worker is busy now: when it was the last one waiting in its room, one more starts
    // there (or the grower watches, past the eager ones), so that the next connection does not
    // wait for this one.
    if (--roomWorkers_[room].idle != 0) return;
    bool another = false;
    bool watch = false;
    {
        std::lock_guard lock(workersMutex_);
        another = liveWorkers_.load() < eagerWorkers_;
        watch = !another && growerWaiting_;
    }
    if (watch) growTurn_.notify_one();
    if (!another) return;
    try {
        StartWorker(room);
    } catch (const std::exception& e) {
        // No thread (a process or memory limit): this connection is served all the same, and
        // the next one waits until a worker is free.
        context_.Logs->WriteErrorLog("thread for " + IPv4ToDotted(clientAddress) +
                                     " failed to start, reason: " + e.what());
    }
}

bool HttpServer::BecomeIdle(std::size_t room) {
    RoomWorkers& workers = roomWorkers_[room];
    ++workers.finished;
    // Past the eager ones, a worker with another of its room already waiting ends: the pool that
    // slow clients made grow shrinks back once they are served. (The lock only then: a surplus
    // worker counts itself idle under it.)
    std::unique_lock lock(workersMutex_, std::defer_lock);
    if (liveWorkers_.load() > eagerWorkers_) {
        lock.lock();
        if (liveWorkers_.load() > eagerWorkers_ && workers.idle.load() > 0) {
            --liveWorkers_;
            return false;
        }
    }
    ++workers.idle;
    return true;
}

// Accepts one connection and admits it; null when there is none to serve (a failed accept, or a
// client refused at a cap, which gets its 503 here). At the cap of all connections, a connection
// that waits for its client gives its slot to the newcomer (see
// IdleConnections::TakeLongestWaiting) in one step, so that no other newcomer takes the slot
// between the two: the newcomer is refused only when no waiting connection can give way.
std::unique_ptr<Socket> HttpServer::AcceptOne() {
    int error = 0;
    AcceptedConnection accepted = AcceptConnection(listener_.Get(), error);
    if (!accepted.fd) {
        if (stopping_.load(std::memory_order_acquire)) return nullptr;
        // A failing accept (aborted handshake, no descriptor left for a moment) is never the
        // end of the service: wait a little and accept again.
        if (!IsTransientAcceptError(error) || error == EMFILE || error == ENFILE ||
            error == ENOBUFS || error == ENOMEM) {
            std::this_thread::sleep_for(config_.AcceptRetryDelay);
        }
        return nullptr;
    }
    auto socket = std::make_unique<Socket>(accepted.fd.Release(), accepted.address, accepted.port);
    if (!socket->AcceptHook()) return nullptr;
    bool allFull = false;
    if (registry_->Admit(*socket, &allFull)) return socket;
    if (allFull) {
        if (std::unique_ptr<THTTPServerThread> evicted = idle_->TakeLongestWaiting()) {
            if (evicted->GiveSlotTo(*registry_, *socket)) {
                if (config_.OnRoomMade) config_.OnRoomMade();
                const bool waits = evicted->Evict();
                KeepServing(std::move(evicted), waits);
                return socket;
            }
            // Its address has come to its own cap meanwhile (or the stop): the connection taken
            // out waits on.
            KeepServing(std::move(evicted), true);
        }
    }
    RefuseBusy(std::move(socket));
    return nullptr;
}

// At a connection cap the client gets a short 503 page at once instead of a worker, and then the
// lingering close that every answer gets, without a worker, so that the page reaches it.
void HttpServer::RefuseBusy(std::unique_ptr<Socket> socket) {
    auto connection = std::make_unique<THTTPServerThread>(context_, std::move(socket));
    const bool waits = connection->Refuse();
    KeepServing(std::move(connection), waits);
}

}  // namespace web
