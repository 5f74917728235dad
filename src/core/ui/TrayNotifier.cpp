// Balloons through the tray icon, or the status bar and the log where no tray exists.
#include "core/ui/TrayNotifier.h"

#include <QSystemTrayIcon>

#include "platform/LogSink.h"

namespace core {

namespace {
// Balloon display time in milliseconds, 10 seconds.
constexpr int kBalloonMs = 10000;

// Question has no tray icon of its own and shows as Information; None and any value outside the
// switch give NoIcon.
QSystemTrayIcon::MessageIcon TrayIcon(platform::BoxIcon icon) {
    switch (icon) {
        case platform::BoxIcon::Information:
        case platform::BoxIcon::Question:
            return QSystemTrayIcon::Information;
        case platform::BoxIcon::Warning:
            return QSystemTrayIcon::Warning;
        case platform::BoxIcon::Error:
            return QSystemTrayIcon::Critical;
        case platform::BoxIcon::None:
            break;
    }
    return QSystemTrayIcon::NoIcon;
}
}  // namespace

TTrayNotifier::TTrayNotifier(QSystemTrayIcon& tray, bool trayUsable,
                             std::function<void(const QString&)> showInWindow,
                             platform::ILogSink& log)
    : tray_(tray), trayUsable_(trayUsable), showInWindow_(std::move(showInWindow)), log_(log) {}

void TTrayNotifier::Balloon(const QString& title, const QString& text, platform::BoxIcon icon) {
    // A tray must exist and the icon must be visible. A hidden icon takes the fallback below as
    // well.
    if (trayUsable_ && tray_.isVisible()) {
        tray_.showMessage(title, text, TrayIcon(icon), kBalloonMs);
        return;
    }
    // The window callback is optional, but the log receives every balloon that the tray does not
    // show.
    if (showInWindow_) showInWindow_(QStringLiteral("%1: %2").arg(title, text));
    log_.DebugLog(QStringLiteral("Balloon %1: %2").arg(title, text));
}

}  // namespace core
