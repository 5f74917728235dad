// The CGI child process: choosing the program, spawning it with pipes, and the poll loop that
// feeds and drains it within its limits.
#include "webserver/CgiProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "webserver/CgiOutput.h"
#include "webserver/Files.h"
#include "webserver/Text.h"

namespace web {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kShebangBytes = 256;

bool SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

std::vector<char*> CStrings(const std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (const std::string& text : texts) out.push_back(const_cast<char*>(text.c_str()));
    out.push_back(nullptr);
    return out;
}

// Spawn attributes and file actions, released on every path.
class SpawnSetup {
  public:
    SpawnSetup() {
        ::posix_spawnattr_init(&attr_);
        ::posix_spawn_file_actions_init(&actions_);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Standard streams from the three child ends, every other descriptor closed, the folder, a
    // process group of its own, no blocked signal and default handling of every signal.
    int Prepare(int in, int out, int err, const std::string& folder) {
        int rc = ::posix_spawn_file_actions_adddup2(&actions_, in, 0);
        if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions_, out, 1);
        if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions_, err, 2);
        if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
        if (rc == 0 && !folder.empty())
            rc = ::posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str());
        sigset_t none;
        sigset_t all;
        ::sigemptyset(&none);
        ::sigfillset(&all);
        if (rc == 0) rc = ::posix_spawnattr_setpgroup(&attr_, 0);
        if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attr_, &none);
        if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attr_, &all);
        if (rc == 0) {
            rc = ::posix_spawnattr_setflags(
                &attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        }
        return rc;
    }
    const posix_spawnattr_t* Attr() const { return &attr_; }
    const posix_spawn_file_actions_t* Actions() const { return &actions_; }

  private:
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
};

void KillAndReap(pid_t pid, int& waitStatus) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
    }
}

// One read of at most 8192 bytes appended to `sink`, of which it keeps at most `room` bytes (the
// rest is dropped and `overflow` set). With a share, the sink's memory grows only as far as the
// share can grow with it; else `noMemory` is set and the bytes are dropped. One read per
// wake-up, so that a script that never stops writing cannot keep the loop from its deadline.
// False at end of file or on a lasting error.
bool ReadOnce(int fd, std::string& sink, std::size_t room, bool& overflow,
              CgiOutputShare* share = nullptr, bool* noMemory = nullptr) {
    char buffer[8192];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
        const auto got = static_cast<std::size_t>(n);
        const std::size_t keep = sink.size() >= room ? 0 : std::min(got, room - sink.size());
        if (share && sink.size() + keep > sink.capacity()) {
            // Grown here, not by append, so that the share counts what is really allocated.
            const std::size_t capacity =
                std::min(std::max({sink.capacity() * 2, sink.size() + keep, std::size_t{65536}}),
                         std::max(room, sink.size() + keep));
            if (!share->GrowTo(capacity)) {
                *noMemory = true;
                return true;
            }
            sink.reserve(capacity);
        }
        sink.append(buffer, keep);
        if (keep < got) overflow = true;
        return true;
    }
    return n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK);
}

// Waits until the child has ended, without reaping it (so its process group id stays its own),
// or until `until`. A process descriptor becomes readable when it ends; without one (an old
// kernel), look every 2 ms. True when it has ended.
bool WaitForExit(pid_t pid, int exitFd, Clock::time_point until) {
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            if (info.si_pid == pid) return true;
        } else if (errno != EINTR) {
            return true;  // nothing to wait for
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return false;
        if (exitFd >= 0) {
            pollfd pfd{exitFd, POLLIN, 0};
            ::poll(&pfd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

}  // namespace

int PrepareCgiCommand(const std::string& scriptPath, const std::vector<std::string>& extraArguments,
                      CgiCommand& command) {
    command = CgiCommand{};
    command.WorkingFolder = SplitFilePath(scriptPath).directory;
    if (::access(scriptPath.c_str(), X_OK) == 0) {
        command.Program = scriptPath;
        command.Arguments.push_back(scriptPath);
    } else {
        UniqueFd file = OpenForRead(scriptPath);
        if (!file) return errno;
        char head[kShebangBytes];
        ssize_t n;
        do {
            n = ::read(file.Get(), head, sizeof head);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return errno;
        std::string_view line(head, static_cast<std::size_t>(n));
        if (line.substr(0, 2) != "#!") return EACCES;
        const std::size_t end = line.find('\n');
        if (end == std::string_view::npos) return ENOEXEC;  // longer than any sane "#!" line
        line = line.substr(2, end - 2);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string trimmed = TrimBlanks(line);
        const std::size_t blank = trimmed.find_first_of(" \t");
        const std::string program = trimmed.substr(0, blank);
        if (program.empty() || program.front() != '/') return ENOEXEC;
        command.Program = program;
        command.Arguments.push_back(program);
        if (blank != std::string::npos) {
            const std::string argument = TrimBlanks(std::string_view(trimmed).substr(blank));
            if (!argument.empty()) command.Arguments.push_back(argument);
        }
        command.Arguments.push_back(scriptPath);
    }
    command.Arguments.insert(command.Arguments.end(), extraArguments.begin(), extraArguments.end());
    return 0;
}

CgiRunResult RunCgiProcess(const CgiCommand& command, const std::vector<std::string>& environment,
                           std::string_view input, const CgiLimits& limits, int watchFd,
                           CgiOutputBudget* budget) {
    CgiRunResult result;
    result.Share = CgiOutputShare(budget);
    const auto deadline = Clock::now() + limits.TimeLimit;

    // Standard input is a socket so that a write to a script that has stopped reading fails with
    // EPIPE (MSG_NOSIGNAL) instead of raising SIGPIPE.
    int inPair[2];
    int outPipe[2];
    int errPipe[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inPair) != 0) {
        result.Error = errno;
        return result;
    }
    UniqueFd inParent(inPair[0]), inChild(inPair[1]);
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        result.Error = errno;
        return result;
    }
    UniqueFd outParent(outPipe[0]), outChild(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        result.Error = errno;
        return result;
    }
    UniqueFd errParent(errPipe[0]), errChild(errPipe[1]);
    ::shutdown(inChild.Get(), SHUT_WR);  // the script only reads its standard input

    pid_t pid = -1;
    {
        SpawnSetup setup;
        int rc =
            setup.Prepare(inChild.Get(), outChild.Get(), errChild.Get(), command.WorkingFolder);
        if (rc == 0) {
            std::vector<char*> argv = CStrings(command.Arguments);
            std::vector<char*> envp = CStrings(environment);
            rc = ::posix_spawn(&pid, command.Program.c_str(), setup.Actions(), setup.Attr(),
                               argv.data(), envp.data());
        }
        if (rc != 0) {
            result.Error = rc;
            return result;
        }
    }
    inChild.Reset();
    outChild.Reset();
    errChild.Reset();
    SetNonBlocking(inParent.Get());
    SetNonBlocking(outParent.Get());
    SetNonBlocking(errParent.Get());
    if (input.empty()) inParent.Reset();
    // Readable once the script itself has ended (not its children).
    UniqueFd exitFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    std::size_t written = 0;
    bool tooLarge = false;
    bool noMemory = false;
    bool said = false;                         // the output holds all that its head declares
    auto graceEnd = Clock::time_point::max();  // once the script has ended
    while (!said && (outParent || errParent)) {
        if (Clock::now() >= graceEnd) break;  // its group kept the output open: what came stands
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::min(deadline, graceEnd) - Clock::now());
        if (Clock::now() >= deadline) {
            KillAndReap(pid, result.WaitStatus);
            result.Outcome = CgiRunOutcome::TimedOut;
            return result;
        }
        pollfd fds[5];
        nfds_t count = 0;
        // The client's close (POLLRDHUP), a shut-down or broken connection (POLLHUP, POLLERR).
        if (watchFd >= 0) fds[count++] = pollfd{watchFd, POLLRDHUP, 0};
        if (exitFd && graceEnd == Clock::time_point::max())
            fds[count++] = pollfd{exitFd.Get(), POLLIN, 0};
        for (const UniqueFd* fd : {&outParent, &errParent}) {
            if (*fd) fds[count++] = pollfd{fd->Get(), POLLIN, 0};
        }
        if (inParent) fds[count++] = pollfd{inParent.Get(), POLLOUT, 0};
        const int ready = ::poll(
            fds, count, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30)));
        if (ready < 0 && errno != EINTR) {
            result.Error = errno;
            KillAndReap(pid, result.WaitStatus);
            result.Outcome = CgiRunOutcome::StartFailed;
            return result;
        }
        if (ready <= 0) continue;
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == watchFd) {
                if ((fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0) continue;
                KillAndReap(pid, result.WaitStatus);
                result.Outcome = CgiRunOutcome::Abandoned;
                return result;
            }
            if (exitFd && fds[i].fd == exitFd.Get()) {
                graceEnd = Clock::now() + limits.ExitGrace;
                continue;
            }
            if (inParent && fds[i].fd == inParent.Get()) {
                const ssize_t n = ::send(inParent.Get(), input.data() + written,
                                         input.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) written += static_cast<std::size_t>(n);
                const bool failed =
                    n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK;
                if (failed || written == input.size())
                    inParent.Reset();  // EPIPE: it stopped reading
            } else if (outParent && fds[i].fd == outParent.Get()) {
                if (!ReadOnce(outParent.Get(), result.Output, limits.MaxOutputBytes, tooLarge,
                              &result.Share, &noMemory))
                    outParent.Reset();
                if (tooLarge || noMemory) {
                    KillAndReap(pid, result.WaitStatus);
                    std::string().swap(result.Output);  // freed before the share is given back
                    result.Share.Release();
                    result.Outcome =
                        tooLarge ? CgiRunOutcome::OutputTooLarge : CgiRunOutcome::OutOfMemory;
                    return result;
                }
                if (CgiOutputComplete(result.Output)) {
                    said = true;
                    break;
                }
            } else if (errParent && fds[i].fd == errParent.Get()) {
                bool dropped = false;
                if (!ReadOnce(errParent.Get(), result.ErrorOutput, limits.MaxErrorBytes, dropped))
                    errParent.Reset();
            }
        }
    }
    inParent.Reset();
    outParent.Reset();
    errParent.Reset();

    // The output is complete. A script whose output ended normally has ended by now or ends at
    // once. One that declared its length has ExitGrace to end; then it is killed, with whatever
    // of its process group still holds its output, and its answer stands. So is what is left of
    // the group of a script that ended while its output was still held open.
    const bool lingered = graceEnd != Clock::time_point::max();
    const auto exitBy = said ? std::min(deadline, Clock::now() + limits.ExitGrace) : deadline;
    const bool ended = lingered || WaitForExit(pid, exitFd.Get(), exitBy);
    if (said || lingered) {
        KillAndReap(pid, result.WaitStatus);  // the group first: the unreaped leader keeps its id
    } else if (!ended) {
        KillAndReap(pid, result.WaitStatus);
        result.Outcome = CgiRunOutcome::TimedOut;
        return result;
    } else {
        while (::waitpid(pid, &result.WaitStatus, 0) < 0 && errno == EINTR) {
        }
    }
    result.Outcome = CgiRunOutcome::Finished;
    return result;
}

}  // namespace web
