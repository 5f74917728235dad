// SIGTERM and SIGINT reach the main thread through a socket pair: the handler only writes the
// signal's number, the event loop reads it and asks for the orderly close.
#include "app/TerminationSignals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace app {

namespace {
// The handler can reach nothing but a global: the write end of the pair, -1 when none.
std::atomic<int> gSignalFd{-1};

void OnTerminationSignal(int signal) {
    const int saved = errno;
    const int fd = gSignalFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char n = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t w = ::write(fd, &n, 1);  // a full pair drops the repeat
    }
    errno = saved;
}

bool SetHandler(int signal, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return ::sigaction(signal, &sa, nullptr) == 0;
}
}  // namespace

TTerminationSignals::TTerminationSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds_) != 0) {
        fds_[0] = fds_[1] = -1;
        return;
    }
    notifier_ = new QSocketNotifier(fds_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TTerminationSignals::OnReadable);
    gSignalFd.store(fds_[1], std::memory_order_relaxed);
    installed_ =
        SetHandler(SIGTERM, OnTerminationSignal) && SetHandler(SIGINT, OnTerminationSignal);
}

TTerminationSignals::~TTerminationSignals() {
    SetHandler(SIGTERM, SIG_DFL);
    SetHandler(SIGINT, SIG_DFL);
    gSignalFd.store(-1, std::memory_order_relaxed);
    delete notifier_;
    for (int& fd : fds_)
        if (fd >= 0) ::close(fd);
}

void TTerminationSignals::OnReadable() {
    unsigned char buf[16];
    ssize_t n;
    while ((n = ::read(fds_[0], buf, sizeof buf)) > 0)
        for (ssize_t i = 0; i < n; ++i)
            if (onSignal_) onSignal_(buf[i]);
}

}  // namespace app
