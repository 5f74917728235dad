// The console logic wired to recording fakes, without a socket: the sender records what would
// have gone on the wire and takes its session ID from the state record, as the link does.
#pragma once

#include <QCoreApplication>

#include "ConsoleFakes.h"
#include "console/CallControl.h"
#include "console/ConsoleDispatcher.h"
#include "console/PortManager.h"
#include "platform/Clock.h"
#include "platform/RecordingLogSink.h"
#include "platform/ScriptedPrompter.h"

using namespace core;
using namespace platform;

namespace console::test {

class StateSender : public RecordingSender {
  public:
    explicit StateSender(TNetPhoneSysParam& s) : state(s) {}
    TNetPhoneSysParam& state;
    int16_t SessionId() const override { return state.ID; }
};

struct ConsoleRig {
    THostParam host;
    TNetPhoneSysParam state;
    StateSender sender{state};
    RecordingView view;
    RecordingPorts ports;
    RecordingConRecords records;
    ScriptedPrompter prompter;
    RecordingNotifier notifier;
    FakeClock clock{QDateTime(QDate(2026, 12, 31), QTime(9, 0))};
    RecordingLogSink log;
    TCallControl calls{state, sender, view, log, [this] { return host.OutNo; }};
    TPortManager portManager{sender, ports, view, prompter, notifier, records, clock, log};
    TConsoleDispatcher dispatcher{state, view, notifier, log, calls, portManager, records, host};

    void LogIn(int16_t id = 9) { state.ID = id; }
    void Feed(const QByteArray& bytes) { dispatcher.Reassemble(bytes); }
};

}  // namespace console::test
