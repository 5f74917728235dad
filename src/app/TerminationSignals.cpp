// SIGTERM, SIGINT and SIGHUP reach the main thread through a socket pair: the handler only writes
// the signal's number, the event loop reads it and asks for the orderly close.
#include "app/TerminationSignals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>

#include "app/StartupSequence.h"
#include "platform/Termination.h"
#include "platform/ui/ModalWindows.h"

namespace app {

namespace {
// The handler can reach nothing but a global: the write end of the pair, -1 when none.
std::atomic<int> gSignalFd{-1};

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

bool SetHandler(int signal, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return ::sigaction(signal, &sa, nullptr) == 0;
}

void OnTerminationSignal(int signal) {
    const int saved = errno;
    const int fd = gSignalFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char n = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t w = ::write(fd, &n, 1);  // a full pair drops the repeat
    }
    // The orderly end runs on the main thread; should that thread be stuck (a disk that does not
    // answer), the end still comes: the alarm's default action ends the process. A second signal
    // of the same kind ends it at once.
    ::alarm(kLastResortSeconds);
    SetHandler(signal, SIG_DFL);
    errno = saved;
}
}  // namespace

void EndProgram(TStartupSequence* startup, const std::function<void()>& closeMainWindow) {
    platform::RequestTermination();
    // Every box waiting for an answer goes: its exec() returns, and no box is shown from now on.
    platform::CloseModalWindows();
    // Still starting up: the remaining creations run, but the event loop is not entered.
    if (startup) startup->RequestTerminate();
    if (closeMainWindow) closeMainWindow();
    // Ends every event loop that runs (nested ones included).
    QCoreApplication::quit();
}

TTerminationSignals::TTerminationSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds_) != 0) {
        fds_[0] = fds_[1] = -1;
        return;
    }
    notifier_ = new QSocketNotifier(fds_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TTerminationSignals::OnReadable);
    gSignalFd.store(fds_[1], std::memory_order_relaxed);
    installed_ = true;
    for (int signal : kSignals) {
        // A signal that whoever started the program chose to ignore (nohup: SIGHUP; a background
        // job: SIGINT) stays ignored.
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        installed_ = SetHandler(signal, OnTerminationSignal) && installed_;
        handled_ |= 1u << signal;
    }
}

TTerminationSignals::~TTerminationSignals() {
    for (int signal : kSignals)
        if (handled_ & (1u << signal)) SetHandler(signal, SIG_DFL);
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
