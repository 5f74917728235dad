// The operator console's logic as the main window holds it: the state record, the link, the
// call-control commands, the port manager and the dispatcher, wired together.
#pragma once

#include <QObject>
#include <functional>

#include "console/CallControl.h"
#include "console/ConsoleDispatcher.h"
#include "console/ConsoleLink.h"
#include "console/ConsoleState.h"
#include "console/ConsoleView.h"
#include "console/PortManager.h"
#include "core/HostParam.h"
#include "platform/Clock.h"
#include "platform/LogSink.h"
#include "platform/Prompter.h"

namespace console {

// Main thread only. The windows (view, port view) and the call log outlive it.
class TConsole {
  public:
    TConsole(const core::THostParam& host, IConsoleView& view, IPortView& ports,
             IConRecordSink& records, platform::IPrompter& prompter, platform::INotifier& notifier,
             const platform::IClock& clock, platform::ILogSink& log)
        : link(state, view, notifier, prompter, log),
          calls(state, link, view, log, [&host] { return host.OutNo; }),
          portManager(link, ports, view, prompter, notifier, records, clock, log),
          dispatcher(state, view, notifier, log, calls, portManager, records, host) {
        link.SetChunkHandler([this](QByteArrayView chunk) { dispatcher.Reassemble(chunk); });
        link.SetConnectedHandler([this] { dispatcher.ResetStream(); });
        link.SetLoginTextsHandler([this](const QString& telNo, const QString& password) {
            dispatcher.SetLoginTexts(telNo, password);
        });
        dispatcher.SetOnLoginAccepted([this] { link.StartPulseWatch(); });
    }

    TNetPhoneSysParam state;
    TConsoleLink link;
    TCallControl calls;
    TPortManager portManager;
    TConsoleDispatcher dispatcher;
};

}  // namespace console
