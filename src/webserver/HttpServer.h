// The HTTP voice-file server: publishes the voice-file tree on its port, each client connection
// served by one of its connection workers, until it is stopped.
#pragma once

#include <sys/epoll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "webserver/AccessPolicy.h"
#include "webserver/Collector.h"
#include "webserver/Files.h"
#include "webserver/HttpConnection.h"
#include "webserver/ServerLogs.h"
#include "webserver/Thread.h"

namespace web {

class HostCache;
class IdleConnections;
class ServerLogs;
class Socket;
class SocketRegistry;
class SystemHostResolver;

struct HttpServerConfig {
    std::string DocumentRoot;   // the voice-file folder; a relative path is resolved at Start
    std::string BindAddress;    // IPv4 text; "" = every local address
    std::uint16_t Port = 8097;  // 0 = a free port (see Port())
    std::string LogFolder;      // where access_log, agent_log, error_log, referer_log go
    ServerLogLimits LogLimits;  // their rolling, and the free space they leave
    std::string MimeTypesPath = "/etc/mime.types";
    HttpLimits Limits;
    std::size_t MaxConnections = 256;        // one more is answered 503 and closed; 0: no cap
    std::size_t MaxConnectionsPerPeer = 32;  // likewise for one more from one client address
    int ListenBacklog = 0;                   // 0: the system's maximum (SystemListenBacklog)
    // What a connection's socket may hold of the bytes it sends (SO_SNDBUF; the system doubles
    // it, up to twice its own cap net.core.wmem_max): 256 KB. Left to the system it grows to
    // megabytes and a 1 MB file went out in one sendfile call; held, such a file often takes two,
    // and over loopback went out a tenth faster, at little more than half the server's processor
    // time. 512 KB still fills a 1 Gbit/s link whose round trip is 4 ms; a voice file needs far
    // less. 0: left to the system.
    int SendBufferBytes = 256 << 10;
    // Connection workers started with the server; more are started while every one is busy (see
    // EagerWorkers), and each serves one request after another, of the connections of its room
    // (see the threads below).
    std::size_t PrestartedWorkers = 8;
    // Up to this many workers, one more starts as soon as none of a room is idle. Beyond it, one
    // more starts only when every worker of a room has been busy for GrowDelay while connections
    // wait there: short requests are then served one after another by the workers there are (as
    // many threads as connections would spend their time switching), while slow clients still
    // get workers of their own. 0: twice the processors the server may run on (its affinity).
    std::size_t EagerWorkers = 0;
    std::chrono::milliseconds GrowDelay{5};
    // Time-outs and the lingering close of a connection: see HttpServerContext. HeadTimeout is the
    // program's [HTTP] HeadTimeoutSeconds.
    std::chrono::milliseconds ReadTimeout{30000};
    std::chrono::milliseconds HeadTimeout{10000};
    std::chrono::milliseconds IdleTimeout{15000};
    std::chrono::milliseconds SendTimeout{60000};
    std::int64_t MinSendRate = 8192;  // bytes per second
    std::chrono::milliseconds LingerTime{2000};
    std::size_t LingerBytes = 4u << 20;
    std::chrono::milliseconds ReaperTick{60000};      // idle connections cut after 5-6 ticks
    std::chrono::milliseconds AcceptRetryDelay{100};  // pause after a failing accept
    CgiLimits Cgi;                                    // time and output bounds of a CGI script
    std::function<UnixSeconds()> Now;                 // empty: the system clock
    // The client's name in the logs; empty: the forward-confirmed host name (HostCache).
    std::function<std::string(std::uint32_t)> HostName;
    // Starts one connection worker's thread; empty: Thread::Start. Like it, throws
    // std::system_error when no thread can be made (tests inject that here).
    std::function<void(Thread&)> StartConnectionThread;
    // What all running CGI scripts may hold of their output in memory together.
    std::size_t CgiOutputMemory = 64u << 20;
    // Tests: runs on the worker that makes room for a newcomer at the cap of all connections,
    // once the slot has gone to the newcomer and before the connection that gave way is ended.
    std::function<void()> OnRoomMade;
};

// Lifecycle: Start once, Stop once (the destructor stops). Start and Stop are called from one
// thread (the main thread in the program); Port and Running from any thread.
//
// Threads: Start runs the start-up on the calling thread (the logs' writer starts with the logs;
// see ServerLogs) and then starts PrestartedWorkers connection workers and the grower. Each worker
// waits for work (IdleConnections): a connection to accept, which it admits and serves, or the
// client's bytes of a waiting connection (or room to send); it serves requests until the connection
// ends or waits for its client (its next request, the rest of one that has begun, room in its
// socket for the rest of a large file's answer, or its last bytes before the close), which it then
// does without a worker (its deadline kept by its room's timer). So a connection holds a worker
// only while it has a complete request to serve or bytes of an answer it can send now.
// At the cap of all connections, a newcomer takes the slot of a waiting connection (the longest
// idle one; else the unfinished request that has waited longest, answered 408); one refused at a
// cap gets its 503 and the same lingering close as any answer. The workers wait in rooms (one per
// four eager workers, at most as many as PrestartedWorkers): a new connection goes to a worker of
// any room; once it waits for its client, it is served by the workers of one room, its home (the
// room with the fewest connections then; see IdleConnections). A worker that takes work starts one
// more in its room when none there is idle while there are fewer than EagerWorkers. Beyond that the
// grower thread starts more in a room whose workers have all been busy for GrowDelay while a
// connection waits there (as many as connections wait to be accepted when every room is so); there
// are never more workers than MaxConnections and one more for each room. Past EagerWorkers, a
// worker that ends its work while another of its room waits ends too. A worker that wakes while no
// other of its room waits takes up to kMostEventsPerWait events at once and passes all but the
// first on to its room (IdleConnections::PassOn), whose workers take them before they wait again;
// the grower counts them as waiting connections. Stop wakes every waiting worker, shuts every
// connection down (the waiting ones end with the workers), and joins all of these threads before it
// returns. Every thread starts through Thread (Thread.h): a worker that cannot be started (a
// process or memory limit) while no other is idle only closes the connection it was for, uncounted,
// with an error log line, and the accept loop pauses for AcceptRetryDelay; an exception in a
// connection ends that connection only. The server survives any number of clients. The length of
// the listen queue the system allows at most (net.core.somaxconn), so that a burst of new
// connections waits in the queue instead of retrying its handshake a second later.
int SystemListenBacklog();

class HttpServer {
  public:
    // Receives the start-up failure texts, e.g. "Failed to bind the socket, error #98.\r\n\r\n
    // Probable reason is that another daemon is already running on the same port (8097)."
    // Called on the thread that calls Start; the program shows it in a box titled kServerSoftware.
    using StartupErrorHandler = std::function<void(const std::string& text)>;

    // access: the peer decision; null = every peer may fetch.
    HttpServer(HttpServerConfig config, StartupErrorHandler onStartupError,
               std::shared_ptr<const IHttpAccessPolicy> access = nullptr);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Loads the content types, opens the logs, binds and listens, and starts accepting. False
    // (after one call of the error handler) when the logs cannot be opened, the socket cannot
    // be created or bound, or the server's own threads cannot be started; nothing is left
    // running then.
    bool Start();
    // Ends the server: no new connection, every open one cut, every thread joined. Idempotent.
    void Stop();

    std::uint16_t Port() const { return port_.load(std::memory_order_acquire); }
    bool Running() const { return running_.load(std::memory_order_acquire); }
    // Connection workers running now, and those of them waiting for work. Any thread.
    std::size_t Workers() const;
    std::size_t IdleWorkers() const;
    // Connections counted against the caps now. From the thread that starts and stops, while
    // running.
    std::size_t Connections() const;

  private:
    std::unique_ptr<Socket> AcceptOne();
    void RefuseBusy(std::unique_ptr<Socket> socket);
    std::size_t MaxWorkers() const;
    std::size_t Prestarted() const;  // the workers started with the server
    // Starts one more worker, waiting in `room`, unless there are MaxWorkers or the server
    // stops; throws std::system_error when no thread can be made.
    void StartWorker(std::size_t room);
    // A worker's body: waits for work in its room (a connection to accept, a kept-alive one
    // whose next request comes, idle time-outs) and does it, again and again until the stop.
    void ServeQueue(std::size_t room);
    // The most events a worker takes from its room at once.
    static constexpr int kMostEventsPerWait = 8;
    // Passes the connections' events a worker took beside its own on to the room's other
    // workers.
    void PassOn(std::size_t room, const epoll_event* events, std::size_t count);
    // Lets a connection that `waits` (the result of its Start, Resume, ...) wait for its client,
    // and goes on with it while its client's bytes are there already.
    void KeepServing(std::unique_ptr<THTTPServerThread> connection, bool waits);
    // The worker is busy now: another starts when it was the last one waiting in its room.
    void BecomeBusy(std::uint32_t clientAddress, std::size_t room);
    // The worker is done with its work: false when it ends, as one too many.
    bool BecomeIdle(std::size_t room);
    // Wakes the waiting workers, cuts the connections being served and the waiting ones, joins
    // every worker.
    void StopWorkers();
    // The grower's body: starts workers beyond EagerWorkers in rooms whose workers are all held
    // up.
    void GrowWhileHeldUp();

    HttpServerConfig config_;
    StartupErrorHandler onStartupError_;
    std::shared_ptr<const IHttpAccessPolicy> access_;

    // Constant while the workers run.
    HttpServerContext context_;
    std::unique_ptr<ServerLogs> logs_;
    std::unique_ptr<SystemHostResolver> resolver_;
    std::unique_ptr<HostCache> hostCache_;
    std::unique_ptr<SocketRegistry> registry_;
    UniqueFd listener_;
    UniqueFd rootFd_;
    UniqueFd wake_;  // readable from the stop on: every waiting worker wakes
    std::unique_ptr<IdleConnections> idle_;
    std::unique_ptr<CgiOutputBudget> cgiBudget_;

    std::atomic<bool> stopping_{false};
    std::atomic<bool> running_{false};
    std::atomic<std::uint16_t> port_{0};

    // The workers of each room, each on lines of its own: counted without the lock as they take
    // and finish work; only the last one of a room to take work, and a worker past the eager
    // ones that finishes, take the lock.
    struct alignas(64) RoomWorkers {
        std::atomic<std::size_t> idle{0};        // waiting for work (or about to)
        std::atomic<std::uint64_t> finished{0};  // work done
    };
    std::unique_ptr<RoomWorkers[]> roomWorkers_;
    std::size_t rooms_ = 0;
    mutable std::mutex workersMutex_;
    std::atomic<std::size_t> liveWorkers_{0};  // workers whose body has not ended; set under lock
    std::size_t eagerWorkers_ = 1;
    bool growerWaiting_ = false;        // the grower waits on growTurn_
    std::condition_variable growTurn_;  // a room without an idle worker, or the stop
    std::unique_ptr<BodyThread> grower_;
    bool workersStopping_ = false;
    std::vector<std::unique_ptr<BodyThread>> workers_;
};

}  // namespace web
