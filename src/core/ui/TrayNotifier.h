// Balloons of the main window: shown by the tray icon where a system tray exists, otherwise put in
// the status bar and the log so that a headless run loses none of them.
#pragma once

#include <functional>

#include "platform/Prompter.h"

class QSystemTrayIcon;

namespace platform {
class ILogSink;
}  // namespace platform

namespace core {

// Main thread only. The tray icon and log sink must outlive the notifier.
class TTrayNotifier final : public platform::INotifier {
  public:
    // `trayUsable` tells whether the tray icon can show balloons (a system tray exists).
    // Without a tray, `showInWindow` shows the text ("title: text") in the window.
    TTrayNotifier(QSystemTrayIcon& tray, bool trayUsable,
                  std::function<void(const QString&)> showInWindow, platform::ILogSink& log);

    // Shows the balloon for 10 seconds.
    void Balloon(const QString& title, const QString& text, platform::BoxIcon icon) override;

  private:
    QSystemTrayIcon& tray_;
    const bool trayUsable_;
    std::function<void(const QString&)> showInWindow_;
    platform::ILogSink& log_;
};

}  // namespace core
