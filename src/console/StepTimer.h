// The timer behind the console's call-control sequences: a step runs a given time after the last,
// so that the exchange takes the messages of a sequence (hold, transfer key, digits) in order.
#pragma once

#include <QObject>
#include <functional>

namespace console {

// Main thread only. Tests use a fake that runs the waiting steps when told.
class IStepTimer {
  public:
    virtual ~IStepTimer() = default;
    // Runs `step` once, `ms` milliseconds from now, from the event loop. A step still waiting when
    // the timer is destroyed never runs.
    virtual void After(int ms, std::function<void()> step) = 0;
};

// The event loop's timer.
class TQtStepTimer : public IStepTimer {
  public:
    void After(int ms, std::function<void()> step) override;

  private:
    QObject context_;  // the steps' context: they die with it
};

}  // namespace console
