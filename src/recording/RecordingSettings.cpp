// Builds the recording engine's parameters from the settings record.
#include "recording/RecordingSettings.h"

#include <QDir>

#include "platform/QueuedCall.h"
#include "platform/ThreadGuard.h"

namespace recording {

TCoalescedSave::TCoalescedSave(std::function<Save()> prepare, int periodMs, QObject* parent)
    : QObject(parent),
      prepare_(std::move(prepare)),
      timer_(new QTimer(this)),
      saver_(QStringLiteral("settings_save"), platform::TJobOrder::NewestPending,
             [this] { ThreadBody(); }) {
    timer_->setSingleShot(true);
    timer_->setInterval(periodMs);
    connect(timer_, &QTimer::timeout, this, &TCoalescedSave::SaveNow);
    saver_.Start();
}

TCoalescedSave::~TCoalescedSave() {
    Flush();  // leaves no save waiting for the thread
    saver_.Stop();
}

void TCoalescedSave::Note() {
    dirty_ = true;
    if (!timer_->isActive()) timer_->start();
}

void TCoalescedSave::SaveNow() {
    if (!dirty_ && !failed_.exchange(false)) return;
    dirty_ = false;
    const int seq = ++saves_;
    Save save = prepare_ ? prepare_() : Save{};
    // A save not begun yet is replaced by the newer values.
    if (save) saver_.Post(PendingSave{std::move(save), seq});
}

void TCoalescedSave::Flush() {
    timer_->stop();
    // Waits for a save under way; one not begun is superseded by the save below.
    if (!saver_.TakeWhenIdle().empty()) dirty_ = true;
    if (failed_.exchange(false)) dirty_ = true;
    if (!dirty_) return;
    dirty_ = false;
    const int seq = ++saves_;
    Save save = prepare_ ? prepare_() : Save{};
    if (!save) return;
    const bool ok = save();
    if (!ok) dirty_ = true;  // tried again at the next change or stop
    NoteResult(seq, ok);
}

void TCoalescedSave::NoteResult(int seq, bool ok) {
    if (seq < lastResultSeq_) return;  // older values than a save already told
    lastResultSeq_ = seq;
    if (toldFailing_ == !ok) return;  // the spell goes on (or none began)
    toldFailing_ = !ok;
    if (onSpell_) onSpell_(!ok);
}

void TCoalescedSave::ThreadBody() {
    while (auto job = saver_.Next()) {
        bool ok = false;  // a save that throws is reported and counts as failed
        platform::RunGuarded(QStringLiteral("settings_save"), [&] { ok = job->save(); });
        if (!ok) failed_ = true;  // the next Note() or Flush() saves again
        // Told on the main thread; posted while the job is in hand, which holds the destructor's
        // Flush off, so the object is alive (a call still queued when it goes is dropped).
        platform::PostQueuedCall(this, [this, seq = job->seq, ok] { NoteResult(seq, ok); });
    }
}

TRecordCtrlParams RecordCtrlParamsFrom(core::THostParam& hostParam, const core::TUiSettings& ui,
                                       std::function<void()> note) {
    TRecordCtrlParams p;
    p.voiceFileRoot = QDir(hostParam.DBDir).filePath(QStringLiteral("voiceFile"));
    p.timeStandard = ui.RadioGroup_TimeSelect;
    p.voiceFileCount = hostParam.VoiceFileCount;
    p.noteVoiceFileCount = [&hostParam, note = std::move(note)](int count) {
        hostParam.VoiceFileCount = count;
        if (note) note();
    };
    return p;
}

TRecordLinkParams RecordLinkParamsFrom(const core::TUiSettings& ui) {
    TRecordLinkParams p;
    p.hostIP = ui.Edit_RecordIP;
    p.portText = ui.Edit_RecordPort;
    p.userName = ui.Edit_Username;
    p.password = ui.MaskEdit_Password;
    return p;
}

void ApplyRecordLinkOptions(const QStringList& arguments, TRecordLinkParams& params,
                            QStringList* errors) {
    struct Option {
        const char* name;
        int* period;  // null: the port
    };
    const Option options[] = {{"--pbx-port", nullptr},
                              {"--pulse-ms", &params.pulseMs},
                              {"--auto-login-ms", &params.autoLoginMs},
                              {"--link-up-delay-ms", &params.linkUpDelayMs},
                              {"--connect-timeout-ms", &params.connectTimeoutMs},
                              {"--grace-ms", &params.graceMs},
                              {"--login-reply-ms", &params.loginReplyMs}};
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        for (const Option& o : options) {
            QString value;
            const QString name = QString::fromLatin1(o.name);
            if (arguments[i] == name && i + 1 < arguments.size()) {
                value = arguments[++i];
            } else if (arguments[i].startsWith(name + "=")) {
                value = arguments[i].mid(name.size() + 1);
            } else {
                continue;
            }
            bool ok = false;
            const uint n = value.toUInt(&ok);
            if (!ok || n == 0 || (o.period == nullptr && n > 65535) || n > 86400000u) {
                if (errors) *errors << name + " " + value;
                break;
            }
            if (o.period) {
                *o.period = static_cast<int>(n);
            } else {
                params.portText = QString::number(n);
            }
            break;
        }
    }
}

}  // namespace recording
