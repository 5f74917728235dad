// The program entry: single-instance check, application title, settings and log, the start-up
// order, and the event loop.
#pragma once

#include <QString>
#include <QStringList>

namespace app {

// Command-line options of pbxrec.
struct TProgramOptions {
    QString Home;          // --home DIR: the program folder (default: the executable's folder)
    int QuitAfterMs = -1;  // --quit-after-ms N: end the event loop after N ms (for tests)
};

// Reads the options from the arguments (program name first); unknown arguments are left to Qt.
TProgramOptions ParseProgramOptions(const QStringList& args);

// Runs the program and returns its exit code. When another copy runs from the same executable it
// shows "PBX录音服务端程序已经运行!" and returns 0 without opening any file or connection.
int ProgramMain(int argc, char** argv);

}  // namespace app
