// The HTTP server's four logs: access_log, agent_log, error_log and referer_log.
#pragma once

// Contract:
// - Each line is built whole, then appended whole, so lines of one file never interleave. A line
//   is handed to the logs' writer thread, which lets the lines of all threads gather for a moment
//   (ServerLogLimits::GatherTime) and then appends each file's lines in one append, in the order
//   they came: the threads that log never wait for the disk, and a busy server makes one append
//   per file and moment instead of one per line. So a line is in its file a moment after its
//   writer returns (should the process be killed, the lines of that moment are lost); Close
//   writes every line that came before it. While a file has kLogMostPendingBytes of lines not yet
//   written (a slow disk), a thread with one more waits until the writer has taken them. Should
//   the system refuse the writer thread at Open, each line is appended by its own thread.
// - A request's own lines (referer, agent, access) may be built while it is handled and written
//   together once its answer is out (RequestLines), so that the client does not wait for them:
//   they are the same lines, the access line's timestamp that of the moment it was built.
// - A file that cannot be opened is reported by Open and left closed; the server runs on without
//   that log. Write failures lose that line and nothing else.
// - Outside bytes cannot forge a line: control bytes and 0x7F become "\xhh", and '"' and '\'
//   become "\"" and "\\", in every field that comes from a request or a name lookup. Ordinary
//   lines are byte for byte the Common Log Format.
// - Outside bytes cannot fill the disk either: each such field is cut (after escaping) to a fixed
//   length and then ends in kCutMark, so that one request writes at most about 2 KB in all four
//   files whatever its headers; each file is rolled at a size (access_log becomes access_log.1,
//   and so on, a few kept); and while the free space of the log folder is under a floor, nothing
//   is written at all (the recordings come first), after one notice line in the error log.
//
// Line formats (each ends in CR LF):
//   access:  HOST - USER [TIMESTAMP] "REQUEST[ PROTOCOL]" STATUS BYTES
//            (USER "-" when empty; BYTES "-" for size -1; no " PROTOCOL" when it is empty)
//   agent:   USER-AGENT                      (an absent header gives an empty line)
//   referer: REFERER -> PATH                 (nothing at all when the referer is empty)
//   error:   [TIMESTAMP] MESSAGE

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "webserver/Files.h"
#include "webserver/HttpDate.h"
#include "webserver/Thread.h"

namespace web {

// What ends a field that was cut.
inline constexpr std::string_view kCutMark = "[cut]";
// The longest escaped field, the mark not counted: a header value (User-Agent, Referer), the
// request (method and path), the client's name, an error message.
inline constexpr std::size_t kLogValueBytes = 160;
inline constexpr std::size_t kLogRequestBytes = 320;
inline constexpr std::size_t kLogHostBytes = 256;
inline constexpr std::size_t kLogMessageBytes = 512;
// What a log file holds at most of lines not yet written.
inline constexpr std::size_t kLogMostPendingBytes = 1 << 20;

// Escapes one log field as described above, cut to at most maxBytes escaped bytes plus kCutMark.
std::string EscapeLogField(std::string_view field, std::size_t maxBytes = kLogValueBytes);

// How the files roll and when logging pauses.
struct ServerLogLimits {
    std::int64_t RollBytes = 10 << 20;  // a file that would grow past this is rolled first
    int KeptFiles = 3;                  // rolled files kept beside the current one (name.1 ...)
    std::uint64_t MinFreeBytes = 0;     // logging pauses while the free space is under this
    // The free space of the log folder now; empty: statvfs on the folder.
    std::function<std::uint64_t()> FreeSpace;
    // How often the free space is looked at, at most; 0: before each line.
    std::chrono::milliseconds FreeSpaceCheckPeriod{1000};
    // How long the writer lets lines gather before it appends them.
    std::chrono::microseconds GatherTime{1000};
    // Appends lines to an open log file, false when it fails; empty: AppendAllToFd. (Tests hold
    // the writer here.)
    std::function<bool(int fd, std::string_view lines)> AppendText;
    // Starts the writer thread; empty: Thread::Start. Like it, throws std::system_error when no
    // thread can be made (tests inject that here).
    std::function<void(Thread&)> StartWriter;
};

// The lines themselves (for the writers and for tests); `timestamp` is a LogTimestamp text.
std::string AccessLogLine(std::string_view host, std::string_view request,
                          std::string_view protocol, std::string_view user, int status,
                          std::int64_t size, std::string_view timestamp);
std::string AgentLogLine(std::string_view userAgent);
std::string RefererLogLine(std::string_view referer, std::string_view path);  // "" when no referer
std::string ErrorLogLine(std::string_view message, std::string_view timestamp);

class ServerLogs {
  public:
    // The local time of "now" for timestamps; tests pass a fixed one.
    using LocalClock = std::function<LocalTime()>;
    static constexpr const char* kFileNames[4] = {"access_log", "agent_log", "error_log",
                                                  "referer_log"};

    explicit ServerLogs(LocalClock clock = {}, ServerLogLimits limits = {});  // empty: local time
    ~ServerLogs();
    ServerLogs(const ServerLogs&) = delete;
    ServerLogs& operator=(const ServerLogs&) = delete;

    // Opens the four files in `folder` ("" for the current directory), in the order access,
    // agent, error, referer. Returns one text per file that failed ("<path>: <system text>"),
    // empty when all four are open. Files already open stay as they are. Starts the writer.
    std::vector<std::string> Open(const std::string& folder);
    // Writes the lines that came and closes the files (the destructor too).
    void Close();

    // `request` is the method, a space and the decoded path (" " for a request that failed
    // before it was read); `size` -1 for a page the server generated.
    void WriteAccessLog(std::string_view host, std::string_view request, std::string_view protocol,
                        std::string_view user, int status, std::int64_t size);
    void WriteAgentLog(std::string_view userAgent);
    void WriteRefererLog(std::string_view referer, std::string_view path);
    void WriteErrorLog(std::string_view message);

    // One request's lines, kept from the moment they are known until WriteRequestLines.
    struct RequestLines {
        std::string referer;  // empty: none (as for an empty Referer)
        std::string agent;    // empty: none (the request did not get as far as its mapping)
        std::string access;
    };
    // The lines WriteRefererLog and WriteAgentLog would write now.
    static void NoteRefererAndAgent(RequestLines& lines, std::string_view referer,
                                    std::string_view path, std::string_view userAgent);
    // The line WriteAccessLog would write now.
    void NoteAccess(RequestLines& lines, std::string_view host, std::string_view request,
                    std::string_view protocol, std::string_view user, int status,
                    std::int64_t size) const;
    // Writes the referer, agent and access lines, in this order, each as its Write... would.
    void WriteRequestLines(const RequestLines& lines);

  private:
    enum Index { kAccess = 0, kAgent = 1, kError = 2, kReferer = 3 };
    // Each on lines of its own: the threads writing one log do not slow those writing another.
    struct alignas(64) File {
        // Under mutex: the lines not yet written, in order.
        std::mutex mutex;
        std::string pending;
        std::vector<std::size_t> pendingEnds;  // where each of them ends in `pending`
        int roomWaiters = 0;                   // threads waiting on `room`
        std::condition_variable room;          // the writer has taken the pending lines
        // Under io (taken before mutex, never after): the file and what is being written to it.
        std::mutex io;
        UniqueFd fd;
        std::string path;
        std::int64_t size = 0;  // bytes in the current file
        std::string taken;      // lines taken from `pending`, being written
        std::vector<std::size_t> takenEnds;
    };
    void Append(Index index, std::string_view line);
    // Appends the line without asking for the free space: hands it to the writer, or (without
    // one) writes it.
    void AppendNow(File& file, std::string_view line);
    // The writer's body: writes the lines that came, a moment after they came, until Close.
    void WriteWhileOpen();
    // Writes the file's pending lines (the writer, and Close for those that came last); lines
    // that cannot be written are lost.
    void WritePending(File& file);
    // Wakes the writer at once, its moment cut short (a file is full).
    void Hurry();
    // Ends the writer once it has written every line that came.
    void StopWriter();
    // Under the file's io: appends the lines of `text` (each ending at one of `ends`), rolling
    // the file between two lines where the next would take it past RollBytes.
    void WriteLines(File& file, std::string_view text, const std::vector<std::size_t>& ends);
    // Under the file's io: renames the files one step on and opens a new current one.
    void Roll(File& file);
    // The timestamp text of now, kept by this thread until its next call.
    std::string_view TimestampNow() const;
    // False while the free space is under the floor (looked at every FreeSpaceCheckPeriod).
    bool MayWrite();

    LocalClock clock_;
    const ServerLogLimits limits_;
    File files_[4];

    std::mutex spaceMutex_;  // never held together with a file's lock
    std::string folder_;     // the log folder, for its free space
    // Read by every line, written once a check period: on a line of their own.
    alignas(64) std::atomic<std::int64_t> nextSpaceCheck_{0};  // coarse monotonic nanoseconds
    bool paused_ = false;
    std::atomic<bool> writable_{true};

    // The writer thread. Open starts it, Close ends it (both on one thread, never at once).
    std::unique_ptr<BodyThread> writer_;
    std::atomic<bool> threaded_{false};  // lines go to the writer
    // Set by the first line after the writer's last look (which wakes it if it sleeps). Read by
    // every line, written once a moment: on a line of its own.
    alignas(64) std::atomic<bool> due_{false};
    // Set by the writer while it sleeps until a line comes (rather than looking again by itself).
    std::atomic<bool> asleep_{false};
    alignas(64) std::mutex writerMutex_;
    std::condition_variable writerWake_;  // due_, urgent_ or closing_
    bool urgent_ = false;                 // under writerMutex_: a file is full
    bool closing_ = false;                // under writerMutex_: Close waits for the writer
};

}  // namespace web
