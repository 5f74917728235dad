// The console's request and reply engine for the exchange's port functions: the extension-list
// and service-class walks, wake-up calls, service levels, and the no-disturb and new-party events.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

#include "console/ConsoleSender.h"
#include "console/ConsoleView.h"
#include "platform/Clock.h"
#include "platform/LogSink.h"
#include "platform/Prompter.h"

namespace console {

// Request kinds of TPortManager::SendRequest.
enum class PortRequest : int {
    ExtensionItem = 1,
    WakeupSet = 2,
    WakeupCancel = 3,
    WakeupQuery = 4,
    ServiceLevel = 5,
    ServiceClassItem = 6,
};

// Port indices that a panel can have (the panel list holds 1024 ports beside its two sentinels).
inline constexpr int kMaxPortIndex = 1023;

// Main thread only; one per main window.
class TPortManager {
  public:
    TPortManager(IConsoleSender& sender, IPortView& ports, IConsoleView& view,
                 platform::IPrompter& prompter, platform::INotifier& notifier,
                 IConRecordSink& records, const platform::IClock& clock, platform::ILogSink& log);

    int ExtIndex = 0;
    int ClassIndex = 0;
    QString WakeupTime;  // the time text of a set request; every wake-up reply stores its own here
    int WakeupPort = 0;
    int LevelPort = 0;
    int Level = 0;

    // Builds and sends one request from the fields above; nothing without a session.
    void SendRequest(PortRequest kind);
    // "刷新状态": disables the button, empties the index list and asks for item 0.
    void StartExtensionWalk();

    // Handlers called by the dispatcher with a received message.
    void OnExtensionListItem(QByteArrayView msg);
    void OnWakeupCallReply(QByteArrayView msg);
    void OnServiceLevelReply(QByteArrayView msg);
    void OnServiceClassItem(QByteArrayView msg);
    void OnEvent(QByteArrayView msg);

  private:
    void AnnounceCaller(const QString& number, const QString& title);

    IConsoleSender& sender_;
    IPortView& ports_;
    IConsoleView& view_;
    platform::IPrompter& prompter_;
    platform::INotifier& notifier_;
    IConRecordSink& records_;
    const platform::IClock& clock_;
    platform::ILogSink& log_;
};

// The three lines "号码:", "姓名:", "单位:" of a caller announcement, each ending in a carriage
// return; blank values read "(无)".
QString CallerLines(const QString& number, const QString& name, const QString& company);

}  // namespace console
