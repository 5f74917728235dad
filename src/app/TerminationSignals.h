// Turns SIGTERM and SIGINT (an operator or a service manager stopping the server) into a call on
// the main thread, so that the program ends through its orderly close and never loses a call.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace app {

// One per process (the signal handlers are process-wide). Lives on the main thread; `onSignal`
// runs there, once per signal received, from the event loop. While it lives, SIGTERM and SIGINT
// no longer end the process by themselves; the destructor restores their default action.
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
};

}  // namespace app
