// Turns SIGTERM, SIGINT and SIGHUP (an operator, a service manager or the end of the session
// stopping the server) into a call on the main thread, so that the program ends through its
// orderly close and never loses a call; and the end itself, which no open box can hold up.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace app {

class TStartupSequence;

// Should the orderly end not have ended the process this long after the first signal (the main
// thread stuck), the process ends by the alarm's default action.
inline constexpr unsigned kLastResortSeconds = 20;

// One per process (the signal handlers are process-wide). Lives on the main thread; `onSignal`
// runs there, once per signal received, from the event loop (a nested one too: a modal box).
// While it lives, SIGTERM, SIGINT and SIGHUP no longer end the process by themselves; after the
// first one, a second of the same kind does, and so does the last-resort alarm. A signal that was
// ignored when the program started (nohup, a background job) stays ignored. The destructor
// restores the default action of those it handled.
class TTerminationSignals : public QObject {
    Q_OBJECT
  public:
    explicit TTerminationSignals(std::function<void(int signal)> onSignal,
                                 QObject* parent = nullptr);
    ~TTerminationSignals() override;
    TTerminationSignals(const TTerminationSignals&) = delete;
    TTerminationSignals& operator=(const TTerminationSignals&) = delete;

    // False when the handlers could not be installed (the default action then stays).
    bool Installed() const { return installed_; }

  private:
    void OnReadable();

    std::function<void(int)> onSignal_;
    int fds_[2] = {-1, -1};  // [0] read by the main thread, [1] written by the handler
    QSocketNotifier* notifier_ = nullptr;
    bool installed_ = false;
    unsigned handled_ = 0;  // bit n: signal n has our handler
};

// The end asked from outside (a signal, the desktop logging out), in any state: marks the process
// as ending (no box is shown or waited for any more), closes every open modal window, keeps a
// start-up still running from entering the event loop (`startup`, may be null), runs
// `closeMainWindow` (the orderly close without the question) and ends every running event loop.
// Main thread.
void EndProgram(TStartupSequence* startup, const std::function<void()>& closeMainWindow);

}  // namespace app
