// The recording engine's parameters taken from the settings record and the main window's values.
#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <functional>

#include "core/HostParam.h"
#include "platform/JobThread.h"
#include "recording/ProcessRecordMsg.h"
#include "recording/RecordLink.h"

namespace recording {

// Writes a value that changes often (the voice-file counter) at most once per period, off the
// main thread: Note() marks it changed and arms a timer; when the timer fires, `prepare` takes
// the values (main thread) and the save it returns runs on this object's own thread, so no disk
// ever holds up the main thread. Flush() (every orderly stop) waits for a save under way, then
// saves what changed at once on the calling thread. Main thread, but for the saves.
class TCoalescedSave : public QObject {
  public:
    using Save = std::function<bool()>;
    // `prepare` returns the save of the values as they are now; the save returns false on failure
    // (logged by the owner) and is retried at the next Note() or Flush().
    explicit TCoalescedSave(std::function<Save()> prepare, int periodMs = 1000,
                            QObject* parent = nullptr);
    ~TCoalescedSave() override;  // flushes, then ends the thread
    void Note();
    void Flush();
    bool Dirty() const { return dirty_ || failed_.load(); }
    int Saves() const { return saves_; }

  private:
    void SaveNow();
    void ThreadBody();
    std::function<Save()> prepare_;
    QTimer* timer_;
    bool dirty_ = false;  // main thread
    int saves_ = 0;       // main thread
    std::atomic<bool> failed_{false};
    // The saves for the thread: one not begun yet is replaced by the newer values.
    platform::TJobThread<Save> saver_;
};

// The processing's parameters: the voice-file root below the database's folder, the window's
// record-time choice and the voice-file counter. Each new voice file stores the counter into
// `hostParam` (which must outlive the processing) and calls `note`, which must not wait on a
// disk (the program passes TCoalescedSave::Note).
TRecordCtrlParams RecordCtrlParamsFrom(core::THostParam& hostParam, const core::TUiSettings& ui,
                                       std::function<void()> note);

// The link's address, port text, user name and password from the main window's values; timer
// periods keep their defaults.
TRecordLinkParams RecordLinkParamsFrom(const core::TUiSettings& ui);

// Command-line overrides of the link's port and timer periods, so that tests can run the program
// against a simulated exchange on a free port with short periods:
//   --pbx-port N  --pulse-ms N  --auto-login-ms N  --link-up-delay-ms N  --connect-timeout-ms N
//   --grace-ms N (the grace period of calls through a link outage)
//   --login-reply-ms N (how long a login waits for its reply)
// Unknown arguments are skipped; a value that is not a positive number leaves the default and is
// reported in `errors`.
void ApplyRecordLinkOptions(const QStringList& arguments, TRecordLinkParams& params,
                            QStringList* errors = nullptr);

}  // namespace recording
