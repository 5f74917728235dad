// The end of the program reaches every modal window: a box waiting for an answer must not keep
// the process alive.
#pragma once

namespace platform {

// Closes every modal window that is open, the innermost first: a dialog is rejected (its exec()
// returns as if the operator had pressed Esc), any other modal window is hidden. Returns how many
// it closed. Main thread; a QApplication must exist.
int CloseModalWindows();

}  // namespace platform
