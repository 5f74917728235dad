// Debug gate, ring and writer thread of the diagnostics log.
#include "core/DiagnosticsLog.h"

#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/ThreadGuard.h"

namespace core {

TDiagnosticsLog::TDiagnosticsLog(const QString& appDir, const platform::IClock& clock, int periodMs,
                                 qint64 rollBytes)
    : clock_(clock), periodMs_(periodMs), writer_(appDir, clock, rollBytes) {}

TDiagnosticsLog::~TDiagnosticsLog() { Stop(); }

void TDiagnosticsLog::DebugLog(const QString& line) {
    if (DebugOn()) AddLog(line);
}

void TDiagnosticsLog::AddLog(const QString& line) {
    ring_.Push(platform::ToDbText(clock_.Now()) + QLatin1Char(':') + line);
}

void TDiagnosticsLog::Start() {
    if (thread_.joinable() || stopped_) return;
    thread_ = std::thread(
        [this] { platform::RunThreadGuarded(QStringLiteral("LogWriter"), [this] { Run(); }); });
}

void TDiagnosticsLog::Stop() {
    if (stopped_) return;
    stopped_ = true;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    Drain();  // lines pushed while the thread was ending (or when it never ran)
}

void TDiagnosticsLog::Run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        lock.unlock();
        Drain();
        lock.lock();
        wake_.wait_for(lock, std::chrono::milliseconds(periodMs_), [this] { return stop_; });
    }
}

void TDiagnosticsLog::Drain() {
    for (int slot = ring_.PopIndex(); slot >= 0; slot = ring_.PopIndex()) {
        const QString line = ring_.Line(slot);  // taken out before the slot is freed
        ring_.Release();
        std::lock_guard lock(fileMutex_);
        writer_.WriteLogLine(line);  // a line that cannot be written is lost
        if (listener_) listener_(line);
    }
}

void TDiagnosticsLog::SetWrittenLineListener(std::function<void(const QString&)> listener) {
    std::lock_guard lock(fileMutex_);
    listener_ = std::move(listener);
}

QString TDiagnosticsLog::LogFileName() const {
    std::lock_guard lock(fileMutex_);
    return writer_.LogFileName();
}

}  // namespace core
