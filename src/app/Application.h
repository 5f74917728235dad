// The application object: routes every exception that escapes an event handler to the exception
// logger, so that no error ever ends the program through the event loop.
#pragma once

#include <QApplication>
#include <functional>

namespace app {

class TApplication : public QApplication {
  public:
    TApplication(int& argc, char** argv);

    // Installs the handler of exceptions that reach the event loop (message text in). Before one
    // is installed, such exceptions are written to stderr. Main thread only.
    void SetExceptionLogger(std::function<void(const QString&)> logger);

    bool notify(QObject* receiver, QEvent* event) override;

  private:
    void Report(const QString& message);

    std::function<void(const QString&)> logger_;
};

}  // namespace app
