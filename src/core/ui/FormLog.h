// The log window: never shown itself. The log writer thread it stands for runs from the very start
// of the program (so no line of the start-up is lost) and is stopped, after writing what is
// pending, when the program ends. It shows the lines in the main window's log memo as they are
// written.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <mutex>

class QPlainTextEdit;
class QTimer;

namespace core {

class TDiagnosticsLog;

// Main thread only. The log must outlive the window.
class TForm_Log : public QWidget {
    Q_OBJECT
  public:
    // The memo keeps the newest lines only.
    static constexpr int kMemoLines = 1000;

    // Makes sure the writer thread runs. The ring is not emptied: the lines queued since the
    // start are kept, and the writer may already be taking them.
    explicit TForm_Log(TDiagnosticsLog& log, QWidget* parent = nullptr);
    ~TForm_Log() override;

    // From now on every line written to the log file appears in `memo` (a fraction of a second
    // later). With the log switched off the memo says so.
    void ShowLinesIn(QPlainTextEdit* memo);

  private:
    void Flush();

    TDiagnosticsLog& log_;
    QPointer<QPlainTextEdit> memo_;
    QTimer* flushTimer_;
    std::mutex mutex_;
    QStringList pending_;  // guarded by mutex_: filled by the log writer thread
};

}  // namespace core
