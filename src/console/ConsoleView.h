// What the console logic asks of the windows (main window, login window, status page, dialogs) and
// of the call log. The windows implement these; tests record the calls. Main thread only.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <cstdint>
#include <optional>

#include "console/ConRecordsStore.h"
#include "console/ConsoleMsgs.h"

namespace console {

// Main window, login window and caller-information page. Every hook does nothing by default.
class IConsoleView {
  public:
    virtual ~IConsoleView() = default;
    // The console's status notice (flag 0 normal, 1 attention).
    virtual void ShowPhoneStatus(const QString& /*text*/, int /*flag*/) {}
    // Login reply "1000": the main window's caption gets this suffix (" ->>本机号码:<number>").
    virtual void SetMainCaptionSuffix(const QString& /*suffix*/) {}
    // Login reply "1000": the call log reloads its latest rows.
    virtual void ReloadCallLog() {}
    // Login reply "1000": the status page loads the saved panel layout, then starts the walk of the
    // exchange's extension list ("装载布局" then "刷新状态").
    virtual void LoadPanelsAndRefresh() {}
    // Login window: caption, status label, close (no effect when it is not shown).
    virtual void SetLoginCaption(const QString& /*text*/) {}
    virtual void SetLoginInfo(const QString& /*text*/) {}
    virtual void CloseLoginWindow() {}
    // Watchdog: the whole login of the login window again (settings, disconnect, connect, login).
    virtual void RunLogin() {}
    // Contact book: locate the contact whose `field` equals `value`; the caller-information page
    // then shows it.
    virtual void LocateMaininfo(const QString& /*field*/, const QString& /*value*/) {}
    // Name and company fields of the caller-information page ("通话用户信息").
    virtual QString CallerName() const { return {}; }
    virtual QString CallerCompany() const { return {}; }
    // Brings the main window up (restore, show, to front).
    virtual void ShowMainWindow() {}
    // Makes the caller-information page the active page.
    virtual void ShowCallerPage() {}
    // Rights word of the own extension, for the status page's buttons.
    virtual void ApplyConsoleRights(uint16_t /*rights*/) {}
    // The name label of the panel of `port` when that panel is a trunk; empty otherwise.
    virtual std::optional<QString> TrunkPanelName(int /*port*/) const { return std::nullopt; }
    // Messages handled by other windows: phone-user information (19), SMS status (32).
    virtual void OnUserInfo(const QByteArray& /*msg*/) {}
    virtual void OnSmsStatus(const QByteArray& /*msg*/) {}
};

// The status page's panels and the phone-class / wake-up dialogs, as the port manager fills them.
class IPortView {
  public:
    virtual ~IPortView() = default;
    // Adds the panel entry of `port` (kept where it is when already listed); true when the entry
    // has a panel afterwards.
    virtual bool AddPanel(int port) = 0;
    // Sets the entry's kind, number, state (and level for an extension) and paints the panel.
    virtual void PaintExtension(const TExtensionItem& item) = 0;
    virtual void PaintTrunk(const TExtensionItem& item) = 0;
    // The hidden list of port indices reported in the current walk.
    virtual void ClearPortIds() = 0;
    virtual void AppendPortId(int port) = 0;
    // Removes every panel whose index did not arrive in this walk and lays out the rest.
    virtual void PrunePanels() = 0;
    // The "刷新状态" button.
    virtual void SetRefreshEnabled(bool enabled) = 0;
    // The phone-class dialog's list of service classes.
    virtual void ClearClassList() = 0;
    virtual void AppendClassLine(const QString& line) = 0;
    // The wake-up dialog: date, hour and minute texts, switch item (0 "关", 1 "开").
    virtual void SetWakeupDialog(const QDate& date, const QString& hour, const QString& minute,
                                 int switchItem) = 0;
    // The service level of a panel entry.
    virtual void SetPanelLevel(int port, int level) = 0;
};

// Call-log states (Missed 1, Answered 2, Dialled 3), as the call-log store keeps them.
using ConRecordState = console::TConCallState;

// Adds a row to the call log (conRecords).
class IConRecordSink {
  public:
    virtual ~IConRecordSink() = default;
    virtual void AddConRecord(const QString& telNos, ConRecordState state) = 0;
};

}  // namespace console
