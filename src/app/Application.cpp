// The application object: catches exceptions at the event loop and hands them to the logger.
#include "app/Application.h"

#include <cstdio>
#include <exception>

namespace app {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

void TApplication::SetExceptionLogger(std::function<void(const QString&)> logger) {
    logger_ = std::move(logger);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        Report(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        Report(QStringLiteral("unknown exception"));
    }
    return false;
}

void TApplication::Report(const QString& message) {
    if (logger_) {
        try {
            logger_(message);
            return;
        } catch (...) {
            // A failing logger must not end the program either; fall through to stderr.
        }
    }
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

}  // namespace app
