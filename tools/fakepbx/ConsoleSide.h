// The simulated exchange's console side for the fakepbx program: it accepts pbxrec's console link,
// answers the login, sends heartbeats, serves an extension list and a class list (from a small
// file or built-in defaults), lets a user inject a ringing call, a phone state and an SMS status,
// and logs what the console sends.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "console/ConsoleMsgs.h"
#include "fakepbx/FakeConsolePbx.h"

class QCommandLineParser;

namespace fakepbx {

// The lists the console side serves.
struct ConsoleDirectory {
    std::vector<console::TExtensionItem> extensions;  // extensions and trunks, by index
    QStringList classes;                              // service classes, in order
};

// A few extensions, a trunk and four service classes.
ConsoleDirectory DefaultConsoleDirectory();
// Reads a list file: one entry a line, "#" starts a comment.
//   ext INDEX NUMBER [NAME] [STATE] [LEVEL]     an extension (state 1 idle by default)
//   trunk INDEX NUMBER [NAME] [STATE]           a trunk
//   class NAME                                  a service class
// nullopt (and `error`) for a line it does not understand or a file it cannot read.
std::optional<ConsoleDirectory> ParseConsoleDirectory(const QString& text, QString* error);

// One message of the console as a line of text ("key 0x85", "dial 8002", ...).
QString DescribeConsoleMessage(const QByteArray& msg);

// Main thread only; `out` prints one line.
class FakeConsoleSide {
  public:
    explicit FakeConsoleSide(std::function<void(const QString&)> out);

    // --console-port and --console-list.
    static void AddOptions(QCommandLineParser& parser);
    // The stdin commands of the console side, for the help text.
    static QString Help();
    // Listens when --console-port is given (heartbeats every `heartbeatMs`); true when it was not
    // asked for or is listening. False (and `error`) otherwise.
    bool Start(const QCommandLineParser& parser, int heartbeatMs, QString* error);
    // Runs one stdin command of the console side; false when `words` is none of them.
    bool RunCommand(const QStringList& words);

    FakeConsolePbx& Pbx() { return pbx_; }

  private:
    void SendPhoneState(uint8_t state, const QString& number, const QString& name, int port,
                        uint8_t flag);

    std::function<void(const QString&)> out_;
    FakeConsolePbx pbx_;
    bool on_ = false;
    int16_t sessionId_ = 5;
};

}  // namespace fakepbx
