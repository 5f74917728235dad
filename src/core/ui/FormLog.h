// The log window: never shown. The log writer thread it stands for runs from the very start of
// the program (so no line of the start-up is lost) and is stopped, after writing what is pending,
// when the program ends.
#pragma once

#include <QWidget>

class TDiagnosticsLog;

// Main thread only. The log must outlive the window.
class TForm_Log : public QWidget {
    Q_OBJECT
  public:
    // Makes sure the writer thread runs. The ring is not emptied: the lines queued since the
    // start are kept, and the writer may already be taking them.
    explicit TForm_Log(TDiagnosticsLog& log, QWidget* parent = nullptr);
};
