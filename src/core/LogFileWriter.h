// Appends diagnostic lines to the dated log files in the program folder.
#pragma once

#include <QString>

namespace platform {
class IClock;
}  // namespace platform

namespace core {

// Writes log lines into AppDir + "yyyy_mm_dd/Log" + "yyyymmdd_HH_NN_SS" + ".ini", UTF-8, each line
// ended by CR LF. The file is opened and closed for every line, so every written line is on disk.
// A file larger than the roll size gets no more lines: the next line starts a new file named from
// the current date and time. A name that is taken already (a roll-over within the same second, or
// a file of an earlier run) gets "_1", "_2", ... so no written file is ever truncated. A deleted
// file or folder is created again by the next line.
//
// One thread only (the log writer).
class TLogFileWriter {
  public:
    static constexpr qint64 kRollBytes = 1048576;

    TLogFileWriter(QString appDir, const platform::IClock& clock, qint64 rollBytes = kRollBytes);

    // Appends one line. False when it could not be written (the line is lost).
    bool WriteLogLine(const QString& line);
    // Full path of the current log file; empty until the first line.
    const QString& LogFileName() const { return logFileName_; }

  private:
    QString NewLogFileName() const;

    const QString appDir_;  // with trailing '/'
    const platform::IClock& clock_;
    const qint64 rollBytes_;
    QString logFileName_;
};

}  // namespace core
