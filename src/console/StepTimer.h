// The timers behind the console's call-control sequences: a step runs a given time after the last,
// so that the exchange takes the messages of a sequence (hold, transfer key, digits) in order; a
// repeating tick counts down what waits (the pending dial's wait for the handset).
#pragma once

#include <QObject>
#include <QTimer>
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

// Main thread only. Tests use a fake that ticks when told.
class ITickTimer {
  public:
    virtual ~ITickTimer() = default;
    // Runs `tick` every `ms` milliseconds from the event loop until stopped. Starting a running
    // timer replaces its tick and counts the first interval from now. No tick runs after Stop or
    // once the timer is destroyed.
    virtual void Start(int ms, std::function<void()> tick) = 0;
    virtual void Stop() = 0;
    virtual bool IsActive() const = 0;
};

// The event loop's repeating timer.
class TQtTickTimer : public ITickTimer {
  public:
    TQtTickTimer();
    void Start(int ms, std::function<void()> tick) override;
    void Stop() override { timer_.stop(); }
    bool IsActive() const override { return timer_.isActive(); }

  private:
    QTimer timer_;
    std::function<void()> tick_;
};

}  // namespace console
