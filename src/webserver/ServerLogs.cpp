// The HTTP server's four logs: access_log, agent_log, error_log and referer_log.
#include "webserver/ServerLogs.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>
#include <system_error>

#include "webserver/Text.h"
#include "webserver/Url.h"

namespace web {

namespace {

bool NeedsEscape(unsigned char c) { return c < 0x20 || c == 0x7F || c == '"' || c == '\\'; }

// Appends the field escaped, cut as EscapeLogField says.
void AppendEscaped(std::string& out, std::string_view field, std::size_t maxBytes) {
    std::size_t room = maxBytes;  // escaped bytes that may still come
    std::size_t i = 0;
    while (i < field.size()) {
        // A run of bytes that go as they are, at once.
        std::size_t end = i;
        while (end < field.size() && !NeedsEscape(static_cast<unsigned char>(field[end]))) ++end;
        if (end > i) {
            if (end - i > room) {
                out.append(field.data() + i, room);
                out += kCutMark;
                return;
            }
            out.append(field.data() + i, end - i);
            room -= end - i;
            i = end;
            continue;
        }
        const auto c = static_cast<unsigned char>(field[i++]);
        char piece[4] = {'\\', static_cast<char>(c)};
        std::size_t length = 2;
        if (c < 0x20 || c == 0x7F) {
            const std::string hex = ByteToHex2(c);
            piece[1] = 'x';
            piece[2] = hex[0];
            piece[3] = hex[1];
            length = 4;
        }
        if (length > room) {  // never half an escape
            out += kCutMark;
            return;
        }
        out.append(piece, length);
        room -= length;
    }
}

}  // namespace

std::string EscapeLogField(std::string_view field, std::size_t maxBytes) {
    std::string out;
    out.reserve(std::min(field.size(), maxBytes) + kCutMark.size());
    AppendEscaped(out, field, maxBytes);
    return out;
}

std::string AccessLogLine(std::string_view host, std::string_view request,
                          std::string_view protocol, std::string_view user, int status,
                          std::int64_t size, std::string_view timestamp) {
    std::string line;
    // Room for the whole line at once (escapes aside), the fields as long as they are kept.
    const auto kept = [](std::string_view field, std::size_t most) {
        return std::min(field.size(), most) + kCutMark.size();
    };
    line.reserve(kept(host, kLogHostBytes) + kept(user, kLogValueBytes) + timestamp.size() +
                 kept(request, kLogRequestBytes) + kept(protocol, kLogValueBytes) + 32);
    AppendEscaped(line, host, kLogHostBytes);
    line += " - ";
    if (user.empty()) {
        line += '-';
    } else {
        AppendEscaped(line, user, kLogValueBytes);
    }
    line += ' ';
    line += timestamp;
    line += " \"";
    AppendEscaped(line, request, kLogRequestBytes);
    if (!protocol.empty()) {
        line += ' ';
        AppendEscaped(line, protocol, kLogValueBytes);
    }
    line += "\" ";
    line += IntToText(status);
    line += ' ';
    line += size == -1 ? std::string("-") : IntToText(size);
    line += "\r\n";
    return line;
}

std::string AgentLogLine(std::string_view userAgent) { return EscapeLogField(userAgent) + "\r\n"; }

std::string RefererLogLine(std::string_view referer, std::string_view path) {
    if (referer.empty()) return {};
    return EscapeLogField(referer) + " -> " + EscapeLogField(path, kLogRequestBytes) + "\r\n";
}

std::string ErrorLogLine(std::string_view message, std::string_view timestamp) {
    return std::string(timestamp) + " " + EscapeLogField(message, kLogMessageBytes) + "\r\n";
}

ServerLogs::ServerLogs(LocalClock clock, ServerLogLimits limits)
    : clock_(std::move(clock)), limits_(std::move(limits)) {
    if (!clock_) {
        // The zone conversion takes a process-wide lock; each thread converts once a second.
        clock_ = [] {
            thread_local UnixSeconds convertedAt = -1;
            thread_local LocalTime converted;
            const UnixSeconds now = UnixNow();
            if (now != convertedAt) {
                converted = LocalTimeAt(now);
                convertedAt = now;
            }
            return converted;
        };
    }
}

ServerLogs::~ServerLogs() { Close(); }

std::vector<std::string> ServerLogs::Open(const std::string& folder) {
    std::vector<std::string> problems;
    {
        std::lock_guard lock(spaceMutex_);
        folder_ = folder;
    }
    for (int i = 0; i < 4; ++i) {
        std::string path = folder;
        if (!path.empty() && path.back() != '/') path += '/';
        path += kFileNames[i];
        File& f = files_[i];
        std::lock_guard io(f.io);
        if (f.fd) continue;
        f.fd = OpenForAppend(path);
        if (!f.fd) {
            problems.push_back(path + ": " + SystemErrorText(errno));
            continue;
        }
        f.path = path;
        struct stat st {};
        f.size = ::fstat(f.fd.Get(), &st) == 0 ? st.st_size : 0;
    }
    if (!writer_) {
        {
            std::lock_guard lock(writerMutex_);
            closing_ = false;
        }
        auto writer = std::make_unique<BodyThread>([this] { WriteWhileOpen(); });
        try {
            if (limits_.StartWriter) {
                limits_.StartWriter(*writer);
            } else {
                writer->Start();
            }
            writer_ = std::move(writer);
            threaded_.store(true, std::memory_order_release);
        } catch (const std::system_error&) {
            // No thread (a process or memory limit): each line is written by its own thread.
        }
    }
    return problems;
}

void ServerLogs::Close() {
    StopWriter();
    for (File& f : files_) {
        WritePending(f);  // lines that came while the writer ended
        std::lock_guard io(f.io);
        f.fd.Reset();
    }
}

void ServerLogs::StopWriter() {
    if (!writer_) return;
    // From now on each line is written by its own thread; those that wait for room go on so.
    threaded_.store(false, std::memory_order_release);
    for (File& f : files_) {
        std::lock_guard lock(f.mutex);
        if (f.roomWaiters > 0) f.room.notify_all();
    }
    {
        std::lock_guard lock(writerMutex_);
        closing_ = true;
    }
    writerWake_.notify_one();
    writer_->Join();
    writer_.reset();
}

void ServerLogs::Append(Index index, std::string_view line) {
    if (line.empty() || !MayWrite()) return;
    AppendNow(files_[index], line);
}

void ServerLogs::AppendNow(File& f, std::string_view line) {
    {
        std::unique_lock lock(f.mutex);
        if (f.pending.size() >= kLogMostPendingBytes && threaded_.load(std::memory_order_acquire)) {
            Hurry();
            ++f.roomWaiters;
            f.room.wait(lock, [this, &f] {
                return f.pending.size() < kLogMostPendingBytes ||
                       !threaded_.load(std::memory_order_acquire);
            });
            --f.roomWaiters;
        }
        if (threaded_.load(std::memory_order_acquire)) {
            f.pending.append(line);
            f.pendingEnds.push_back(f.pending.size());
            lock.unlock();
            // The first line since the writer last looked tells it so, and wakes it if it
            // sleeps; the others find it told. A line that finds due_ set is taken by the
            // writer's next look, which clears due_ before it takes the lines.
            if (!due_.load(std::memory_order_relaxed) && !due_.exchange(true) && asleep_.load()) {
                std::lock_guard wake(writerMutex_);
                writerWake_.notify_one();
            }
            return;
        }
    }
    std::lock_guard io(f.io);
    WriteLines(f, line, {line.size()});
}

void ServerLogs::Hurry() {
    {
        std::lock_guard lock(writerMutex_);
        urgent_ = true;
        due_.store(true);
    }
    writerWake_.notify_one();
}

void ServerLogs::WriteWhileOpen() {
    std::unique_lock lock(writerMutex_);
    for (;;) {
        // At rest the writer sleeps; the first line wakes it. (A line that sets due_ after the
        // writer has said it sleeps finds it so; one that set it before keeps it awake.)
        asleep_.store(true);
        writerWake_.wait(lock, [this] { return due_.load() || closing_; });
        asleep_.store(false);
        // While lines keep coming, it looks again every moment by itself, and the threads that
        // log never wake it: a busy server's workers make no call for their lines at all. A
        // moment without a line puts it back to sleep.
        for (bool came = true; came;) {
            // The lines of a busy server gather for a moment: one append then carries many.
            writerWake_.wait_for(lock, limits_.GatherTime, [this] { return urgent_ || closing_; });
            const bool last = closing_;
            urgent_ = false;
            came = due_.exchange(false);
            lock.unlock();
            for (File& f : files_) WritePending(f);
            lock.lock();
            if (last) return;
        }
    }
}

void ServerLogs::WritePending(File& f) {
    std::lock_guard io(f.io);
    f.taken.clear();
    f.takenEnds.clear();
    {
        std::lock_guard lock(f.mutex);
        if (f.pending.empty()) return;
        f.taken.swap(f.pending);
        f.takenEnds.swap(f.pendingEnds);
        if (f.roomWaiters > 0) f.room.notify_all();
    }
    try {
        WriteLines(f, f.taken, f.takenEnds);
    } catch (const std::exception&) {  // no memory for a roll's names: those lines are lost
    }
}

void ServerLogs::WriteLines(File& f, std::string_view text, const std::vector<std::size_t>& ends) {
    std::size_t from = 0;
    auto next = ends.begin();
    while (next != ends.end() && f.fd) {
        // As many whole lines as fit before the roll size; at least one in a file just begun.
        auto last = ends.end();
        if (limits_.RollBytes > 0) {
            last = next;
            while (last != ends.end() &&
                   ((f.size == 0 && last == next) ||
                    f.size + static_cast<std::int64_t>(*last - from) <= limits_.RollBytes))
                ++last;
            if (last == next) {
                Roll(f);
                continue;
            }
        }
        const std::size_t to = *(last - 1);
        const std::string_view lines = text.substr(from, to - from);
        if (limits_.AppendText ? limits_.AppendText(f.fd.Get(), lines)
                               : AppendAllToFd(f.fd.Get(), lines))  // a failure loses these lines
            f.size += static_cast<std::int64_t>(lines.size());
        from = to;
        next = last;
    }
}

void ServerLogs::Roll(File& file) {
    const auto numbered = [&file](int n) { return file.path + "." + IntToText(n); };
    if (limits_.KeptFiles > 0) {
        std::remove(numbered(limits_.KeptFiles).c_str());
        for (int n = limits_.KeptFiles - 1; n >= 1; --n)
            std::rename(numbered(n).c_str(), numbered(n + 1).c_str());
        std::rename(file.path.c_str(), numbered(1).c_str());
    } else {
        std::remove(file.path.c_str());
    }
    // A file that cannot be made again leaves this log closed; the others go on.
    file.fd = OpenForAppend(file.path);
    file.size = 0;
}

bool ServerLogs::MayWrite() {
    if (limits_.MinFreeBytes == 0) return true;
    // One writer looks at the free space when it is due; the others go by the last answer.
    // The coarse clock is enough for a period of seconds, and costs a fraction of the precise one.
    timespec coarse{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &coarse);
    const std::int64_t now = std::int64_t{coarse.tv_sec} * 1'000'000'000 + coarse.tv_nsec;
    std::int64_t due = nextSpaceCheck_.load(std::memory_order_relaxed);
    if (now < due ||
        !nextSpaceCheck_.compare_exchange_strong(
            due,
            now + std::chrono::duration_cast<std::chrono::nanoseconds>(limits_.FreeSpaceCheckPeriod)
                      .count(),
            std::memory_order_relaxed)) {
        return writable_.load(std::memory_order_relaxed);
    }
    std::string notice;
    {
        std::lock_guard lock(spaceMutex_);
        std::uint64_t free = UINT64_MAX;
        if (limits_.FreeSpace) {
            free = limits_.FreeSpace();
        } else {
            struct statvfs vfs {};
            if (::statvfs(folder_.empty() ? "." : folder_.c_str(), &vfs) == 0)
                free = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
        }
        const bool low = free < limits_.MinFreeBytes;
        if (low && !paused_) {
            notice = "logging paused: free space " +
                     IntToText(static_cast<std::int64_t>(free >> 20)) + " MB is under " +
                     IntToText(static_cast<std::int64_t>(limits_.MinFreeBytes >> 20)) +
                     " MB; it goes on once there is room again";
        }
        paused_ = low;
        writable_.store(!low, std::memory_order_relaxed);
    }
    if (!notice.empty()) {  // the one line written while paused
        AppendNow(files_[kError], ErrorLogLine(notice, TimestampNow()));
    }
    return writable_.load(std::memory_order_relaxed);
}

void ServerLogs::WriteAccessLog(std::string_view host, std::string_view request,
                                std::string_view protocol, std::string_view user, int status,
                                std::int64_t size) {
    Append(kAccess, AccessLogLine(host, request, protocol, user, status, size, TimestampNow()));
}

void ServerLogs::NoteRefererAndAgent(RequestLines& lines, std::string_view referer,
                                     std::string_view path, std::string_view userAgent) {
    lines.referer = RefererLogLine(referer, path);
    lines.agent = AgentLogLine(userAgent);
}

void ServerLogs::NoteAccess(RequestLines& lines, std::string_view host, std::string_view request,
                            std::string_view protocol, std::string_view user, int status,
                            std::int64_t size) const {
    lines.access = AccessLogLine(host, request, protocol, user, status, size, TimestampNow());
}

void ServerLogs::WriteRequestLines(const RequestLines& lines) {
    Append(kReferer, lines.referer);
    Append(kAgent, lines.agent);
    Append(kAccess, lines.access);
}

void ServerLogs::WriteAgentLog(std::string_view userAgent) {
    Append(kAgent, AgentLogLine(userAgent));
}

void ServerLogs::WriteRefererLog(std::string_view referer, std::string_view path) {
    Append(kReferer, RefererLogLine(referer, path));
}

void ServerLogs::WriteErrorLog(std::string_view message) {
    Append(kError, ErrorLogLine(message, TimestampNow()));
}

std::string_view ServerLogs::TimestampNow() const {
    // Formatted once a second in each thread; the text stays until the thread's next call.
    thread_local LocalTime formattedAt;
    thread_local std::string formatted;
    const LocalTime now = clock_();
    if (formatted.empty() || !(now == formattedAt)) {
        formatted = LogTimestamp(now);
        formattedAt = now;
    }
    return formatted;
}

}  // namespace web
