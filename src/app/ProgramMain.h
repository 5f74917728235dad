// The program entry: the command line, the program folder's lock, application title, settings
// and log, the start-up order, and the event loop.
#pragma once

namespace app {

// Runs the program and returns its exit code. The command line is checked first: --help prints
// the options (exit code 0), a bad command line is named on stderr (exit code 2), both before
// anything is created or opened. A program folder that another running copy holds is refused
// with its folder and that copy's process ID (exit code 1).
int ProgramMain(int argc, char** argv);

}  // namespace app
