// Starting the pbxrec executable headless from tests.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <thread>

// The pbxrec binary of this build: $PBXREC_BUILD_DIR/src/app/pbxrec, else the path CMake gave.
inline QString PbxrecBinary() {
    const QByteArray dir = qgetenv("PBXREC_BUILD_DIR");
    if (!dir.isEmpty()) {
        const QString p = QFile::decodeName(dir) + QStringLiteral("/src/app/pbxrec");
        if (QFile::exists(p)) return p;
    }
    return QStringLiteral(PBXREC_BINARY);
}

// A copy of the pbxrec binary in `dir`, so that a test's copies never meet those of other tests
// (two copies from one path refuse each other). Empty on failure.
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

// Polls a condition for up to a minute; never asserts a duration.
template <typename F>
bool WaitUntil(F done) {
    for (int i = 0; i < 1200; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// Writes ini/sys.ini under `home` with the diagnostics log switched on, so a started copy shows
// that it is past its start-up by writing its first log line.
inline void WriteDebugSettings(const QString& home) {
    QDir().mkpath(home + QStringLiteral("/ini"));
    QFile f(home + QStringLiteral("/ini/sys.ini"));
    f.open(QIODevice::WriteOnly);
    f.write("[system]\r\nDebug=1\r\n");
}

// True once a log file exists in some dated folder under `home`.
inline bool HasLogFile(const QString& home) {
    for (const QString& day : QDir(home).entryList({QStringLiteral("????_??_??")}, QDir::Dirs))
        if (!QDir(home + QLatin1Char('/') + day).entryList({QStringLiteral("Log*.ini")}).isEmpty())
            return true;
    return false;
}
