// Start-up, accept loop and stop of the HTTP voice-file server.
#include "webserver/HttpServer.h"

#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <thread>

#include "webserver/HostCache.h"
#include "webserver/HttpResponse.h"
#include "webserver/HttpStatus.h"
#include "webserver/ServerLogs.h"
#include "webserver/Socket.h"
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

}  // namespace

int SystemListenBacklog() {
    std::ifstream file("/proc/sys/net/core/somaxconn");
    long value = 0;
    if (file >> value && value > 0) return static_cast<int>(std::min<long>(value, INT_MAX));
    return SOMAXCONN;
}

class HttpServer::Worker final : public Thread {
  public:
    explicit Worker(HttpServer& server) : server_(server) {}
    ~Worker() override { Join(); }

  protected:
    void ThreadBody() override { server_.ServeQueue(); }

  private:
    HttpServer& server_;
};

HttpServer::HttpServer(HttpServerConfig config, StartupErrorHandler onStartupError,
                       std::shared_ptr<const IHttpAccessPolicy> access)
    : config_(std::move(config)),
      onStartupError_(std::move(onStartupError)),
      access_(std::move(access)) {
    if (!access_) access_ = std::make_shared<AllowEveryPeer>();
}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start() {
    if (running_.load() || acceptThread_) return false;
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
    port_.store(LocalPort(listener_.Get()), std::memory_order_release);
    context_.ServerPort = port_.load(std::memory_order_relaxed);

    SocketRegistry::Options options;
    options.tickPeriod = config_.ReaperTick;
    options.maxConnections = config_.MaxConnections;
    options.maxPerPeer = config_.MaxConnectionsPerPeer;
    stopping_.store(false);
    {
        std::lock_guard lock(queueMutex_);
        workersStopping_ = false;
    }
    try {
        registry_ = std::make_unique<SocketRegistry>(options);
    } catch (const std::exception& e) {
        listener_.Reset();
        logs_->Close();
        return report(std::string("Failed to start the server threads: ") + e.what());
    }
    // The workers first: once the accept thread runs, it alone adds workers.
    std::size_t prestart = config_.PrestartedWorkers;
    if (config_.MaxConnections != 0) prestart = std::min(prestart, config_.MaxConnections);
    for (std::size_t i = 0; i < prestart; ++i) {
        try {
            StartWorker();
        } catch (const std::exception&) {
            break;  // the accept thread starts workers as connections come
        }
    }
    try {
        acceptThread_ = std::make_unique<BodyThread>([this] { RunListener(); });
        acceptThread_->Start();
    } catch (const std::exception& e) {
        acceptThread_.reset();
        StopWorkers();
        registry_.reset();
        listener_.Reset();
        logs_->Close();
        return report(std::string("Failed to start the server threads: ") + e.what());
    }
    running_.store(true, std::memory_order_release);
    return true;
}

void HttpServer::Stop() {
    if (!acceptThread_) return;
    stopping_.store(true, std::memory_order_release);
    ShutdownListener(listener_.Get());
    acceptThread_->Join();
    acceptThread_.reset();
    StopWorkers();
    registry_.reset();
    listener_.Reset();
    logs_->Close();
    running_.store(false, std::memory_order_release);
}

std::size_t HttpServer::IdleWorkers() const {
    std::lock_guard lock(queueMutex_);
    return idleWorkers_;
}

void HttpServer::StopWorkers() {
    std::deque<std::unique_ptr<Socket>> waiting;
    {
        std::lock_guard lock(queueMutex_);
        workersStopping_ = true;
        waiting.swap(queue_);
    }
    queueWake_.notify_all();
    waiting.clear();    // closed unserved: they leave the registry
    registry_->Stop();  // cuts every connection and waits until each has closed its socket
    for (const auto& worker : workers_) worker->Join();
    workers_.clear();
}

void HttpServer::RunListener() {
    while (!stopping_.load(std::memory_order_acquire)) {
        try {
            AcceptOne();
        } catch (const std::exception& e) {  // no memory for a moment: the loop goes on
            context_.Logs->WriteErrorLog(std::string("accept loop failed, reason: ") + e.what());
            std::this_thread::sleep_for(config_.AcceptRetryDelay);
        }
    }
}

void HttpServer::AcceptOne() {
    int error = 0;
    AcceptedConnection accepted = AcceptConnection(listener_.Get(), error);
    if (!accepted.fd) {
        if (stopping_.load(std::memory_order_acquire)) return;
        // A failing accept (aborted handshake, no descriptor left for a moment) is never the
        // end of the service: wait a little and accept again.
        if (!IsTransientAcceptError(error) || error == EMFILE || error == ENFILE ||
            error == ENOBUFS || error == ENOMEM) {
            std::this_thread::sleep_for(config_.AcceptRetryDelay);
        }
        return;
    }
    auto socket = std::make_unique<Socket>(accepted.fd.Release(), accepted.address, accepted.port);
    if (!socket->AcceptHook()) return;
    if (!registry_->Admit(*socket)) {
        RefuseBusy(std::move(socket));
        return;
    }
    bool idle;
    {
        std::lock_guard lock(queueMutex_);
        idle = idleWorkers_ > queue_.size();
    }
    if (!idle) {
        try {
            StartWorker();
        } catch (const std::exception& e) {
            // No thread (a process or memory limit) and no idle worker: this connection closes,
            // uncounted, and the loop pauses before it accepts again, so that the limit can ease.
            const std::uint32_t address = socket->ClientAddress();
            socket.reset();
            context_.Logs->WriteErrorLog("thread for " + IPv4ToDotted(address) +
                                         " failed to start, reason: " + e.what());
            std::this_thread::sleep_for(config_.AcceptRetryDelay);
            return;
        }
    }
    {
        std::lock_guard lock(queueMutex_);
        queue_.push_back(std::move(socket));
    }
    queueWake_.notify_one();
}

void HttpServer::StartWorker() {
    auto worker = std::make_unique<Worker>(*this);
    if (config_.StartConnectionThread) {
        config_.StartConnectionThread(*worker);
    } else {
        worker->Start();
    }
    workers_.push_back(std::move(worker));
}

void HttpServer::ServeQueue() {
    for (;;) {
        std::unique_ptr<Socket> socket;
        {
            std::unique_lock lock(queueMutex_);
            ++idleWorkers_;
            queueWake_.wait(lock, [this] { return workersStopping_ || !queue_.empty(); });
            --idleWorkers_;
            if (workersStopping_) return;
            socket = std::move(queue_.front());
            queue_.pop_front();
        }
        THTTPServerThread(context_, std::move(socket)).Run();
    }
}

// At the connection limit the client gets a short 503 page at once instead of a thread.
void HttpServer::RefuseBusy(std::unique_ptr<Socket> socket) {
    THTTPData data;
    data.StatusCode = 503;
    std::string statusLine;
    const std::string head = BuildResponseHead(data, statusLine);
    context_.Logs->WriteAccessLog(IPv4ToDotted(socket->ClientAddress()), " ", "", "", 503, -1);
    socket->WriteText(head + data.ResponseEntity.Body);
}

}  // namespace web
