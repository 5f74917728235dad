// The recording-control processing: turns the recording link's byte stream into messages, answers
// heartbeats and the login reply, and follows every channel's occupied/start/stop messages to voice
// files and call records.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <functional>
#include <vector>

#include "pbx/MsgReassembler.h"
#include "pbx/RecordControlMsg.h"
#include "recording/RecordSink.h"

class IClock;
class ILogSink;
class INotifier;
class IVoiceRecorder;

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
    static constexpr int kChannels = 512;  // channels 0..511 are recorded

    TProcessRecordMsg(TRecordCtrlParams params, IClock& clock, ILogSink& log, INotifier& notifier,
                      IVoiceRecorder& voice, IRecordSink& records);
    TProcessRecordMsg(const TProcessRecordMsg&) = delete;
    TProcessRecordMsg& operator=(const TProcessRecordMsg&) = delete;

    void SetLinkControl(IRecordLinkControl* link) { link_ = link; }
    // The operator's choice of clock for record times (0 exchange, 1 PC); read at every stop.
    void SetTimeStandard(int standard) { params_.timeStandard = standard; }
    int TimeStandard() const { return params_.timeStandard; }
    int VoiceFileCount() const { return params_.voiceFileCount; }

    // One received chunk: counts as a sign of life, then every whole message in it is dispatched.
    // An error in one message is logged and the next is still processed.
    void ProcessSocketData(QByteArrayView chunk);
    // The link came up again: a partial message of the old connection is dropped.
    void ResetCarry() { reassembler_.Reset(); }

    void MarkPulse();
    int PulseMisses() const { return pulseMisses_; }
    void CountPulseMiss() { ++pulseMisses_; }

    void DispatchPacket(const QByteArray& msg);
    void HandleHeartbeat() { MarkPulse(); }
    void HandleLoginResponse(const QByteArray& msg);
    void HandleRecordControl(const QByteArray& msg);

    // The link dropped or the service stopped: every recording channel is finished as if the
    // exchange had stopped it, with its record.
    void StopAllRecordings();
    void StopRecording(int ch);

    const TRecordCHCtrl& Channel(int ch) const { return channels_.at(ch); }

  private:
    struct NewVoiceFile {
        QString name;  // unique on disk
        QString path;
    };
    void OnOccupied(int ch, const pbx::TRecordControlMsg& m);
    void OnStart(int ch, const pbx::TRecordControlMsg& m);
    void OnStop(int ch, const pbx::TRecordControlMsg& m);
    // Ends the recording of a channel whose call the exchange did not stop (a new start or
    // occupied on it, a link drop): its record takes the numbers of its start message.
    void FinishUnstopped(int ch, const char* why);
    // Finishes the voice file and stores the record of a recorded call.
    void FinishRecordedCall(int ch, const pbx::TRecordControlMsg& numbers,
                            const QString& divertTarget);
    NewVoiceFile MakeVoiceFilePath(const QString& name, const QDateTime& now);
    QDateTime RecordStartTime(int ch, const pbx::TRecordControlMsg& timeMsg,
                              const QDateTime& pcTime);
    // The row of the channel's recorded call, with the numbers and direction of `numbers`.
    TRecordRecord CallRecordFrom(int ch, const pbx::TRecordControlMsg& numbers,
                                 const QString& divertTarget);
    void Store(int ch, TRecordRecord rec, const TCallKey& key = {});

    TRecordCtrlParams params_;
    IClock& clock_;
    ILogSink& log_;
    INotifier& notifier_;
    IVoiceRecorder& voice_;
    IRecordSink& records_;
    IRecordLinkControl* link_ = nullptr;
    pbx::TMsgReassembler reassembler_;
    QString checkedFolder_;  // the day folder known to exist: checked once per day
    int pulseMisses_ = 0;
    std::vector<TRecordCHCtrl> channels_;
};
