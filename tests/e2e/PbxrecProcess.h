// Starting the pbxrec executable headless from tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <thread>

#include "support/FreePort.h"
#include "support/WaitUntil.h"

// The pbxrec binary of this build: $PBXREC_BUILD_DIR/src/app/pbxrec, else the path CMake gave.
inline QString PbxrecBinary() {
    const QByteArray dir = qgetenv("PBXREC_BUILD_DIR");
    if (!dir.isEmpty()) {
        const QString p = QFile::decodeName(dir) + QStringLiteral("/src/app/pbxrec");
        if (QFile::exists(p)) return p;
    }
    return QStringLiteral(PBXREC_BINARY);
}

// A copy of the pbxrec binary in `dir`, for a test that runs copies from different executables.
// Empty on failure.
inline QString CopyOfPbxrec(const QString& dir) {
    const QString copy = dir + QStringLiteral("/pbxrec");
    if (!QFile::copy(PbxrecBinary(), copy)) return {};
    QFile::setPermissions(copy, QFile::permissions(copy) | QFile::ExeOwner);
    return copy;
}

// Starts `program` with the arguments on the offscreen platform; stdout and stderr are merged.
inline void StartHeadless(QProcess& p, const QString& program, const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
}

// Ports for the programs the tests start: below the system's ephemeral range and reserved for this
// test process, so no other socket takes one before the program binds it.
using testsupport::FreePort;

// The options that put a copy's voice receiver and HTTP server on free ports, so that copies
// never meet each other or a running server.
inline QStringList AnyServicePorts() {
    return {QStringLiteral("--udp-port"), QStringLiteral("0"), QStringLiteral("--http-port"),
            QStringLiteral("0")};
}

// Writes ini/sys.ini under `home` with the diagnostics log switched on, so a started copy shows
// that it is past its start-up by writing its first log line, and the client query service on a
// free port. `extra` lines are appended (CR LF each).
inline void WriteDebugSettings(const QString& home, const QByteArray& extra = {}) {
    QDir().mkpath(home + QStringLiteral("/ini"));
    QFile f(home + QStringLiteral("/ini/sys.ini"));
    f.open(QIODevice::WriteOnly);
    f.write("[system]\r\nDebug=1\r\nRemotePort=" + QByteArray::number(FreePort(SOCK_STREAM)) +
            "\r\n" + extra);
}

// True once a log file exists in some dated folder under `home`.
inline bool HasLogFile(const QString& home) {
    for (const QString& day : QDir(home).entryList({QStringLiteral("????_??_??")}, QDir::Dirs))
        if (!QDir(home + QLatin1Char('/') + day).entryList({QStringLiteral("Log*.ini")}).isEmpty())
            return true;
    return false;
}
