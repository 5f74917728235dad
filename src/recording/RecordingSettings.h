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
    // and is retried at the next Note() or Flush().
    explicit TCoalescedSave(std::function<Save()> prepare, int periodMs = 1000,
                            QObject* parent = nullptr);
    ~TCoalescedSave() override;  // flushes, then ends the thread
    void Note();
    void Flush();
    bool Dirty() const { return dirty_ || failed_.load(); }
    int Saves() const { return saves_; }

    // Told on the main thread when a spell of failed saves begins (true: the first save that
    // failed after one that succeeded) and when it ends (false: the first save that succeeded
    // after it): once each per spell, judged by the newest values whose save has ended (a late
    // result of older values is not told). The operator's report of the save.
    using SpellHandler = std::function<void(bool failing)>;
    void SetSpellHandler(SpellHandler handler) { onSpell_ = std::move(handler); }

  private:
    struct PendingSave {
        Save save;
        int seq = 0;  // which values (saves_ when they were taken)
    };
    void SaveNow();
    void ThreadBody();
    // The save of the values taken `seq`-th has ended with `ok` (main thread).
    void NoteResult(int seq, bool ok);
    std::function<Save()> prepare_;
    QTimer* timer_;
    bool dirty_ = false;  // main thread
    int saves_ = 0;       // main thread; also the sequence of the values taken
    std::atomic<bool> failed_{false};
    SpellHandler onSpell_;      // main thread
    bool toldFailing_ = false;  // main thread: the handler was last told `true`
    int lastResultSeq_ = 0;     // main thread: the newest values whose save has ended
    // The saves for the thread: one not begun yet is replaced by the newer values.
    platform::TJobThread<PendingSave> saver_;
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
