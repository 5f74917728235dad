// Balloons through the tray icon, or the status bar and the log where no tray exists.
#include "core/ui/TrayNotifier.h"

#include <QStatusBar>
#include <QSystemTrayIcon>

#include "platform/LogSink.h"

namespace {
constexpr int kBalloonMs = 10000;

QSystemTrayIcon::MessageIcon TrayIcon(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::Information:
        case BoxIcon::Question:
            return QSystemTrayIcon::Information;
        case BoxIcon::Warning:
            return QSystemTrayIcon::Warning;
        case BoxIcon::Error:
            return QSystemTrayIcon::Critical;
        case BoxIcon::None:
            break;
    }
    return QSystemTrayIcon::NoIcon;
}
}  // namespace

TTrayNotifier::TTrayNotifier(QSystemTrayIcon& tray, bool trayUsable, QStatusBar& statusBar,
                             ILogSink& log)
    : tray_(tray), trayUsable_(trayUsable), statusBar_(statusBar), log_(log) {}

void TTrayNotifier::Balloon(const QString& title, const QString& text, BoxIcon icon) {
    if (trayUsable_ && tray_.isVisible()) {
        tray_.showMessage(title, text, TrayIcon(icon), kBalloonMs);
        return;
    }
    statusBar_.showMessage(QStringLiteral("%1: %2").arg(title, text), kBalloonMs);
    log_.DebugLog(QStringLiteral("Balloon %1: %2").arg(title, text));
}
