// The recording engine's parameters taken from the settings record and the main window's values.
#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>

#include "core/HostParam.h"
#include "recording/ProcessRecordMsg.h"
#include "recording/RecordLink.h"

namespace recording {

// Writes a value that changes often (the voice-file counter) at most once per period: Note()
// marks it changed and arms a timer; the save runs when the timer fires, or at once on Flush()
// (every orderly stop). Main thread; the save is the owner's (it writes the settings file).
class TCoalescedSave : public QObject {
  public:
    // `save` returns false on failure (logged by the owner); it is retried at the next Note().
    explicit TCoalescedSave(std::function<bool()> save, int periodMs = 1000,
                            QObject* parent = nullptr);
    ~TCoalescedSave() override;
    void Note();
    void Flush();
    bool Dirty() const { return dirty_; }
    int Saves() const { return saves_; }

  private:
    void SaveNow();
    std::function<bool()> save_;
    QTimer* timer_;
    bool dirty_ = false;
    int saves_ = 0;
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
