// Starts a CGI script as a child process with an argument vector (never through a shell), feeds
// it the request body and collects its output under a time limit and a size limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "webserver/CgiBudget.h"

namespace web {

// Bounds on one script run. The program's defaults; tests shrink them.
struct CgiLimits {
    // From the start of the script to the end of its output and its exit. A script still running
    // then is killed with everything it started in its process group.
    std::chrono::milliseconds TimeLimit{60000};
    // Standard output is held whole in memory; a script that writes more is killed. The memory
    // it takes also counts against the budget all scripts of the server share (RunCgiProcess).
    std::size_t MaxOutputBytes = 16u << 20;
    // Error output beyond this is read and dropped.
    std::size_t MaxErrorBytes = 1024;
    // Once the output holds all that its head's Content-Length declares, or the script itself has
    // ended, what is left of its process group has this long to end; then it is killed (a
    // background child that still holds the output open, say), and the answer is the output all
    // the same.
    std::chrono::milliseconds ExitGrace{1000};
};

// How a script is started: the program file, its whole argument vector (the first element
// included) and the folder it starts in.
struct CgiCommand {
    std::string Program;
    std::vector<std::string> Arguments;
    std::string WorkingFolder;
};

// Chooses how the script at `scriptPath` (absolute) runs, with `extraArguments` after it:
//   an executable file runs itself: [script, extra...];
//   otherwise a first line "#!interpreter [argument]" names the program, which must be an
//     absolute path: [interpreter, argument (when given, as one word), script, extra...];
//   otherwise the script cannot run.
// The extra arguments always follow the script path, so an interpreter never reads them as its
// own options, and the script path, being absolute, is never read as one either. Returns 0, or
// the errno value of the failure: EACCES for a file that is neither executable nor "#!", ENOEXEC
// for a "#!" line without an absolute program path, or the error of reading the file.
int PrepareCgiCommand(const std::string& scriptPath, const std::vector<std::string>& extraArguments,
                      CgiCommand& command);

enum class CgiRunOutcome {
    Finished,        // output complete (end of file, or the declared length) and the script ended
    StartFailed,     // the process could not be created (Error)
    TimedOut,        // killed at the time limit
    OutputTooLarge,  // killed when its output passed MaxOutputBytes
    OutOfMemory,     // killed when the budget shared by all scripts had no room for more output
    Abandoned        // killed when the watched connection went away or was closed by the client
};

struct CgiRunResult {
    CgiRunOutcome Outcome = CgiRunOutcome::StartFailed;
    int Error = 0;       // errno when the start failed
    int WaitStatus = 0;  // as waitpid reports it, when the script was started
    // The budget taken for Output's memory; declared first, so that it is given back after
    // Output has been freed. Whoever moves Output on moves this with it.
    CgiOutputShare Share;
    std::string Output;       // standard output
    std::string ErrorOutput;  // standard error, at most MaxErrorBytes
};

// Runs one script to its end on the calling thread. The child gets `environment` ("NAME=value"
// each) and no other variable, the command's folder as current folder, its standard input from
// `input` (closed as soon as all of it is written, or at once when empty, so a script reading to
// end of file ends), its standard output and error into the result, no other descriptor of the
// server, default signal handling, and a process group of its own. One poll loop moves all three
// streams; the time limit covers the whole run. The child is always reaped before the return: no
// zombie and no running script are left behind, except a process that left the group itself.
// Writing to a script that stops reading never raises SIGPIPE in the server.
// The script's own end leaves the rest of its process group ExitGrace (see CgiLimits); then the
// group is killed and the output read so far is the result.
// watchFd, when not -1, is the client's connection: once the client has closed it (its end of
// the stream, POLLRDHUP), or it is shut down or broken (POLLHUP, POLLERR: the server stopping),
// the script is killed, so that nobody waits for an answer that cannot be delivered.
// budget, when not null, is shared with every other run of the server: the output's memory is
// taken from it as the output grows (and given back with the result's Share); a run that finds
// no room is killed (OutOfMemory). Any thread.
CgiRunResult RunCgiProcess(const CgiCommand& command, const std::vector<std::string>& environment,
                           std::string_view input, const CgiLimits& limits, int watchFd = -1,
                           CgiOutputBudget* budget = nullptr);

}  // namespace web
