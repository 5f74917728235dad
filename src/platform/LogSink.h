// The one way a module hands a diagnostic line to the log, passed in through constructors.
#pragma once

#include <QString>

namespace platform {

// Receives diagnostic lines. The implementation decides whether they are kept (the Debug gate);
// callers never check the gate themselves. Must be callable from any thread.
class ILogSink {
  public:
    virtual ~ILogSink() = default;
    virtual void DebugLog(const QString& line) = 0;
    // Whether lines are kept now: only a line that is costly to build (a dump of received bytes)
    // is built after asking.
    virtual bool DebugOn() const { return true; }
};

// Drops every line: for modules and tests that need a sink but no log.
class NullLogSink final : public ILogSink {
  public:
    void DebugLog(const QString&) override {}
    bool DebugOn() const override { return false; }
};

}  // namespace platform
