// The clock on which the recorder orders what arrives: link messages and voice datagrams. The
// kernel stamps both with the wall clock, which can be stepped (time synchronisation, an operator);
// every stamp is turned into monotonic time, which never steps, so that a call's start and stop
// cut its audio where they arrived whatever the wall clock did meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {
class ILogSink;
}  // namespace platform

namespace recording {

// Where the clocks are read, and how a step of the wall clock is learnt. Tests put a fake here.
class IClockSource {
  public:
    virtual ~IClockSource() = default;
    virtual int64_t WallNs() = 0;       // the wall clock (the clock of the kernel's stamps)
    virtual int64_t MonotonicNs() = 0;  // the ordering clock
    // True once after every setting of the wall clock since the last call.
    virtual bool WallClockWasSet() = 0;
};

// The system's clocks; a step is learnt from a timer file descriptor on the wall clock that the
// kernel cancels whenever the clock is set.
class SystemClockSource final : public IClockSource {
  public:
    SystemClockSource();
    ~SystemClockSource() override;
    SystemClockSource(const SystemClockSource&) = delete;
    SystemClockSource& operator=(const SystemClockSource&) = delete;
    int64_t WallNs() override;
    int64_t MonotonicNs() override;
    bool WallClockWasSet() override;

  private:
    void Arm();
    int fd_ = -1;
};

// The monotonic time now, the clock of every arrival time in the voice path.
int64_t OrderingNowNs();

// Turns the kernel's wall-clock stamps into ordering (monotonic) time. It keeps the offset between
// the two clocks: refreshed at every look (so a slewed clock is followed) and, when the wall clock
// was set, a new offset beside the old ones with the moment the step was learnt. A stamp is
// converted with the newest offset under which it falls between the look before that offset began
// and the moment it was read; so a stamp taken before a step and read after it keeps the old
// offset whenever the step is larger than the time the stamp waited to be read.
// Any thread (a mutex guards the offsets).
class TArrivalClock {
  public:
    // `log` gets one line per step of the wall clock, with its size; must outlive the clock.
    explicit TArrivalClock(platform::ILogSink& log,
                           std::unique_ptr<IClockSource> source = nullptr);  // null: the system's
    ~TArrivalClock();
    TArrivalClock(const TArrivalClock&) = delete;
    TArrivalClock& operator=(const TArrivalClock&) = delete;

    // Looks for a step and refreshes the offset; returns the ordering time now. A reader calls it
    // after each read, before converting the stamps of what it read.
    int64_t Look();
    // The ordering time of a wall-clock stamp taken by the kernel before the last Look, which
    // returned `readNs`. A result is never later than `readNs`.
    int64_t FromWall(int64_t wallNs, int64_t readNs);
    // The ordering time now (no look for a step).
    int64_t NowNs();
    int Steps() const;

  private:
    struct Period {
        int64_t fromNs;    // ordering time of the look before the step (the step came after it)
        int64_t learntNs;  // ordering time at which the step was learnt
        int64_t offsetNs;  // wall minus monotonic in this period
    };
    static constexpr size_t kPeriods = 8;
    // A reading of both clocks: the monotonic time after it, the offset, and how long the reading
    // took (its uncertainty).
    struct Reading {
        int64_t monoNs = 0;
        int64_t offsetNs = 0;
        int64_t bracketNs = 0;
    };
    static constexpr int kReadTries = 4;
    static constexpr int64_t kNarrowNs = 200000;  // a reading this narrow is taken at once
    Reading ReadOffset();

    platform::ILogSink& log_;
    std::unique_ptr<IClockSource> source_;
    mutable std::mutex mu_;
    std::vector<Period> periods_;  // guarded by mu_; oldest first, never empty
    int64_t lastLookNs_ = 0;       // guarded by mu_
    int steps_ = 0;                // guarded by mu_
};

}  // namespace recording
