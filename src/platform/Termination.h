// The program is ending: once a signal or the desktop's logout asks for the end, no box may wait
// for an answer any more.
#pragma once

namespace platform {

// Marks the process as ending. Any thread; cannot be undone.
void RequestTermination();
// True once RequestTermination() was called. Any thread.
bool TerminationRequested();

}  // namespace platform
