// The recording-control processing: takes the recording link's messages (cut from its byte stream
// by the link's reader, TLinkMessageReader), answers heartbeats and the login reply, and follows
// every channel's occupied/start/stop messages to voice files and call records.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <functional>
#include <vector>

#include "pbx/RecordControlMsg.h"
#include "recording/Channels.h"
#include "recording/RecordSink.h"

namespace platform {
class IClock;
class ILogSink;
}  // namespace platform

namespace recording {

class IVoiceRecorder;
struct VoiceFinish;

// What the processing asks of the recording link (implemented by TRecordLink).
class IRecordLinkControl {
  public:
    virtual ~IRecordLinkControl() = default;
    // Data arrived: the keep-alive supervision counts a full period again from now.
    virtual void RestartPulse() = 0;
    // The exchange answered the login with `status` ("1000" accepted, "1002" wrong password, ...).
    virtual void LoginAnswered(const QByteArray& status) = 0;
};

// One channel's recording state. Main thread only.
struct TRecordCHCtrl {
    bool Occupied = false;   // an occupied message has been seen
    bool Recording = false;  // the voice path writes this channel's audio into FFullVoiceFileName
    QString FFullVoiceFileName;
    pbx::TRecordControlMsg OccupyMsg;
    pbx::TRecordControlMsg StopMsg;
    pbx::TRecordControlMsg StartMsg;
    QString ShortDir;      // day folder of the current voice file, YYYYMMDD
    QString voiceName;     // file name of the current voice file, as on disk
    QDateTime StartTime;   // PC clock at the start message
    QDateTime OccupyTime;  // PC clock at the occupied message
    // While the recording link is down (and for a while after it is back) a recording channel
    // is held: the monotonic ms by which its stop must come, else it is ended (0: not held).
    qint64 GraceDeadlineMs = 0;
};

// What the processing takes from the settings.
struct TRecordCtrlParams {
    QString
        voiceFileRoot;  // folder that holds the day folders (the database's folder + "voiceFile")
    int timeStandard = 0;    // 0: record times by the exchange's clock; 1: by the PC's clock
    int voiceFileCount = 0;  // voice files made since the current day folder was created
    // Told the counter after every new voice file. Must not wait on a disk: the owner keeps the
    // value and persists it coalesced (RecordingSettings.h, TCoalescedSave).
    std::function<void(int voiceFileCount)> noteVoiceFileCount;
};

// All methods run on the main thread. Constructed once, lives as long as the recording engine.
class TProcessRecordMsg {
  public:
    static constexpr int kChannels = kChannelCount;  // channels 0..511 are recorded

    TProcessRecordMsg(TRecordCtrlParams params, platform::IClock& clock, platform::ILogSink& log,
                      IVoiceRecorder& voice, IRecordSink& records);
    TProcessRecordMsg(const TProcessRecordMsg&) = delete;
    TProcessRecordMsg& operator=(const TProcessRecordMsg&) = delete;

    void SetLinkControl(IRecordLinkControl* link) { link_ = link; }
    // The link answers whether it waits for a login reply (a reply that comes otherwise is
    // logged and ignored). Without the hook every reply is passed on.
    void SetLoginPending(std::function<bool()> pending) { loginPending_ = std::move(pending); }
    // The operator's choice of clock for record times (0 exchange, 1 PC); read at every stop.
    void SetTimeStandard(int standard) { params_.timeStandard = standard; }
    int TimeStandard() const { return params_.timeStandard; }
    int VoiceFileCount() const { return params_.voiceFileCount; }

    // One whole message as the link's reader cut it: a sign of life, then dispatched (an error in
    // it is logged). `arrivalNs` is when its last byte reached the machine (ordering clock,
    // ArrivalClock.h; 0: unknown); `earliestNs` the earliest it can really have come (the link's
    // read horizon before the read that delivered it, TLinkItem; 0: unknown).
    void ProcessMessage(const QByteArray& msg, int64_t arrivalNs = 0, int64_t earliestNs = 0);

    void MarkPulse();
    int PulseMisses() const { return pulseMisses_; }
    void CountPulseMiss() { ++pulseMisses_; }

    void DispatchPacket(const QByteArray& msg, int64_t arrivalNs = 0, int64_t earliestNs = 0);
    void HandleHeartbeat() { MarkPulse(); }
    void HandleLoginResponse(const QByteArray& msg);
    void HandleRecordControl(const QByteArray& msg, int64_t arrivalNs = 0, int64_t earliestNs = 0);

    // The service stopped (or the program ends): every recording channel is finished as if the
    // exchange had stopped it, with its record.
    void StopAllRecordings();
    void StopRecording(int ch);

    // The link dropped: every recording channel keeps recording until `deadlineMs` (monotonic),
    // one still held since an earlier drop too (its stop cannot come while the link is down); its
    // stop, when it comes after the reconnect, ends it normally.
    void HoldForGrace(qint64 deadlineMs);
    // The link is back: every held channel gets until `deadlineMs` for its stop.
    void ExtendGrace(qint64 deadlineMs);
    // Ends (with its record and tail) every held channel whose deadline has passed; returns how
    // many.
    int ExpireGrace(qint64 nowMs);
    int HeldChannels() const;
    int RecordingChannels() const;

    const TRecordCHCtrl& Channel(int ch) const { return channels_.at(ch); }

  private:
    void DispatchGuarded(const QByteArray& msg, int64_t arrivalNs, int64_t earliestNs);
    struct NewVoiceFile {
        QString name;  // unique on disk
        QString path;
    };
    void OnOccupied(int ch, const pbx::TRecordControlMsg& m, int64_t arrivalNs);
    void OnStart(int ch, const pbx::TRecordControlMsg& m, int64_t arrivalNs, int64_t earliestNs);
    void OnStop(int ch, const pbx::TRecordControlMsg& m, int64_t arrivalNs);
    // Ends the recording of a channel whose call the exchange did not stop (a new start or
    // occupied on it, a link drop): its record takes the numbers of its start message; its
    // audio up to `arrivalNs` (0: all) goes into the file.
    void FinishUnstopped(int ch, const char* why, int64_t arrivalNs = 0);
    // Finishes the voice file and stores the record of a recorded call.
    void FinishRecordedCall(int ch, const pbx::TRecordControlMsg& numbers,
                            const QString& divertTarget, int64_t arrivalNs);
    // The call's journal entry (made, or told the name its file was really made under).
    void Journal(int ch, const TCallKey& key, const TRecordRecord& provisional);
    // The writer has finished the call's file: its row is stored.
    void StoreFinished(int ch, TRecordRecord rec, const TCallKey& key, const VoiceFinish& fin);
    NewVoiceFile MakeVoiceFilePath(const QString& name, const QDateTime& now);
    QDateTime RecordStartTime(int ch, const pbx::TRecordControlMsg& timeMsg,
                              const QDateTime& pcTime);
    // The row of the channel's recorded call, with the numbers and direction of `numbers`.
    TRecordRecord CallRecordFrom(int ch, const pbx::TRecordControlMsg& numbers,
                                 const QString& divertTarget);
    void Store(int ch, TRecordRecord rec, const TCallKey& key = {});

    TRecordCtrlParams params_;
    platform::IClock& clock_;
    platform::ILogSink& log_;
    IVoiceRecorder& voice_;
    IRecordSink& records_;
    IRecordLinkControl* link_ = nullptr;
    std::function<bool()> loginPending_;
    QString countDay_;  // the day folder that voiceFileCount counts the files of
    // The files of calls stopped whose finish the writer has not yet reported: full paths.
    QSet<QString> finishing_;
    int pulseMisses_ = 0;
    std::vector<TRecordCHCtrl> channels_;
};

}  // namespace recording
