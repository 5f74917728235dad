// The diagnostics log: the Debug gate, the ring of pending lines and the log writer thread. This is
// the log sink every module gets.
#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/LogFileWriter.h"
#include "core/LogMsgBufferManager.h"
#include "platform/LogSink.h"

namespace platform {
class IClock;
}  // namespace platform

namespace core {

// DebugLog queues "<date time>:<line>" when the Debug setting is not 0 and drops it otherwise; the
// writer thread wakes every period (1000 ms) and writes everything pending into the log files
// (TLogFileWriter). A line that finds the ring full (999 pending) is dropped. Stop (and the
// destructor) writes the lines still pending before it returns.
//
// DebugLog and SetDebug: any thread. Start and Stop: the owning thread.
class TDiagnosticsLog final : public platform::ILogSink {
  public:
    static constexpr int kPeriodMs = 1000;

    // `appDir` is the program folder; `periodMs` and `rollBytes` are shorter in tests.
    TDiagnosticsLog(const QString& appDir, const platform::IClock& clock, int periodMs = kPeriodMs,
                    qint64 rollBytes = TLogFileWriter::kRollBytes);
    ~TDiagnosticsLog() override;
    TDiagnosticsLog(const TDiagnosticsLog&) = delete;
    TDiagnosticsLog& operator=(const TDiagnosticsLog&) = delete;

    // The Debug gate (HostParam.Debug): non-zero lets lines through.
    void SetDebug(int debug) { debug_.store(debug, std::memory_order_relaxed); }
    bool DebugOn() const override { return debug_.load(std::memory_order_relaxed) != 0; }

    void DebugLog(const QString& line) override;
    // Puts the time stamp before the line and queues it, whatever the gate says.
    void AddLog(const QString& line);

    // Starts the writer thread. Once only.
    void Start();
    // Stops the writer thread after writing every pending line. Later calls do nothing.
    void Stop();

    // Called on the writer thread with each line just written to the log file (a window shows the
    // lines as they are written); empty: nobody. Any thread; once it returns, the previous
    // listener is no longer called.
    void SetWrittenLineListener(std::function<void(const QString&)> listener);

    // The current log file (empty before the first line). Any thread.
    QString LogFileName() const;
    int Pending() const { return ring_.Pending(); }
    TLogMsgBufferManager& Ring() { return ring_; }

  private:
    void Run();
    void Drain();

    const platform::IClock& clock_;
    const int periodMs_;
    std::atomic<int> debug_{0};
    TLogMsgBufferManager ring_;
    TLogFileWriter writer_;                         // guarded by fileMutex_
    std::function<void(const QString&)> listener_;  // guarded by fileMutex_

    mutable std::mutex fileMutex_;  // guards writer_ (the writer thread holds it per line)
    std::mutex mutex_;              // guards stop_
    std::condition_variable wake_;
    bool stop_ = false;
    bool stopped_ = false;  // owner thread only
    std::thread thread_;
};

}  // namespace core
