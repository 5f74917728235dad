// Recording-control processing: dispatch of the recording link's messages, the channels' recording
// state, voice-file naming and the call records of finished calls.
#include "recording/ProcessRecordMsg.h"

#include <QDir>
#include <exception>

#include "pbx/LoginMsg.h"
#include "pbx/MsgHead.h"
#include "pbx/PbxText.h"
#include "pbx/PbxWire.h"
#include "platform/Clock.h"
#include "platform/LogSink.h"
#include "recording/VoiceFileName.h"
#include "recording/VoiceRecorder.h"

namespace recording {

using pbx::DecodePbxText;
using pbx::MsgType;
using pbx::RecordSubType;
using pbx::TRecordControlMsg;

TProcessRecordMsg::TProcessRecordMsg(TRecordCtrlParams params, platform::IClock& clock,
                                     platform::ILogSink& log, IVoiceRecorder& voice,
                                     IRecordSink& records)
    : params_(std::move(params)),
      clock_(clock),
      log_(log),
      voice_(voice),
      records_(records),
      channels_(kChannels) {
    // Made once with the engine (never for a call): whether today's folder was made by an
    // earlier run, whose files the count already counts.
    // (The system's date: the clock is read once per call, for the call alone.)
    const QString today = DayFolderName(QDateTime::currentDateTime());
    if (QDir(params_.voiceFileRoot + "/" + today).exists()) countDay_ = today;
}

void TProcessRecordMsg::MarkPulse() {
    pulseMisses_ = 0;
    if (link_) link_->RestartPulse();
}

void TProcessRecordMsg::ProcessMessage(const QByteArray& msg, int64_t arrivalNs,
                                       int64_t earliestNs) {
    MarkPulse();
    DispatchGuarded(msg, arrivalNs, earliestNs);
}

void TProcessRecordMsg::DispatchGuarded(const QByteArray& msg, int64_t arrivalNs,
                                        int64_t earliestNs) {
    try {
        DispatchPacket(msg, arrivalNs, earliestNs);
    } catch (const std::exception& e) {
        log_.DebugLog(QStringLiteral("严重警告!处理异常:%1").arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        log_.DebugLog(QStringLiteral("严重警告!处理异常!"));
    }
}

void TProcessRecordMsg::DispatchPacket(const QByteArray& msg, int64_t arrivalNs,
                                       int64_t earliestNs) {
    const auto head = pbx::TMsgHead::Read(msg);
    if (!head) return;
    switch (static_cast<MsgType>(head->TypeCode)) {
        case MsgType::Heartbeat:
            log_.DebugLog(QStringLiteral("心跳包"));
            HandleHeartbeat();
            break;
        case MsgType::Login:
            log_.DebugLog(QStringLiteral("登录响应包"));
            HandleLoginResponse(msg);
            break;
        case MsgType::RecordControl:
            log_.DebugLog(QStringLiteral("录音控制包"));
            HandleRecordControl(msg, arrivalNs, earliestNs);
            break;
        default:
            log_.DebugLog(QStringLiteral("未知类型的包 TypeCode:%1").arg(head->TypeCode));
            break;
    }
}

void TProcessRecordMsg::HandleLoginResponse(const QByteArray& msg) {
    const QByteArray status = pbx::ReadLoginStatus(msg);
    if (loginPending_ && !loginPending_()) {
        // The session stays as it is: no call ends, no reconnection is scheduled.
        log_.DebugLog(
            QStringLiteral("登录响应包(%1)未在登录中收到,忽略!").arg(QString::fromLatin1(status)));
        return;
    }
    if (link_) link_->LoginAnswered(status);
}

void TProcessRecordMsg::HandleRecordControl(const QByteArray& msg, int64_t arrivalNs,
                                            int64_t earliestNs) {
    const TRecordControlMsg m = TRecordControlMsg::Parse(msg);
    const int ch = m.ChannelID;
    log_.DebugLog(QStringLiteral("CH:%1 通道 录音控制子类型:%2").arg(ch).arg(m.SubTypeCode));
    if (ch < 0 || ch >= kChannels) {
        log_.DebugLog(QStringLiteral("CH:%1 通道号超出范围,忽略!").arg(ch));
        return;
    }
    switch (static_cast<RecordSubType>(m.SubTypeCode)) {
        case RecordSubType::Occupied:
            OnOccupied(ch, m, arrivalNs);
            break;
        case RecordSubType::Start:
            OnStart(ch, m, arrivalNs, earliestNs);
            break;
        case RecordSubType::Stop:
            OnStop(ch, m, arrivalNs);
            break;
        default:
            break;
    }
}

void TProcessRecordMsg::OnOccupied(int ch, const TRecordControlMsg& m, int64_t arrivalNs) {
    if (channels_[ch].Recording) FinishUnstopped(ch, "通道占用", arrivalNs);
    TRecordCHCtrl& c = channels_[ch];
    c.Occupied = true;
    c.Recording = false;
    c.OccupyMsg = m;
    c.OccupyTime = clock_.Now();
    log_.DebugLog(QStringLiteral("CH:%1 通道占用!").arg(ch));
}

void TProcessRecordMsg::OnStart(int ch, const TRecordControlMsg& m, int64_t arrivalNs,
                                int64_t earliestNs) {
    if (channels_[ch].Recording) FinishUnstopped(ch, "重新启动录音", arrivalNs);
    TRecordCHCtrl& c = channels_[ch];
    // One reading of the clock: day folder, file name and start time agree across midnight.
    const QDateTime now = clock_.Now();
    c.StartMsg = m;
    log_.DebugLog(QStringLiteral("CH:%1 启动录音! 号码:%2").arg(ch).arg(DecodePbxText(m.TelNo1)));
    c.ShortDir = DayFolderName(now);
    const NewVoiceFile vp = MakeVoiceFilePath(MakeVoiceFileName(m, now), now);
    c.voiceName = vp.name;
    c.FFullVoiceFileName = vp.path;
    log_.DebugLog(QStringLiteral("vCH:%1 voiceName:%2 FFullVoiceFileName:%3")
                      .arg(ch)
                      .arg(c.voiceName, c.FFullVoiceFileName));
    c.StartTime = now;
    c.Recording = true;
    c.GraceDeadlineMs = 0;
    // The journal entry: the row this call gets should the program end before its stop.
    TRecordRecord provisional = CallRecordFrom(ch, c.StartMsg, QString());
    if (provisional.IOFlag == 0) std::swap(provisional.Caller, provisional.Called);
    const TCallKey key{c.ShortDir, c.voiceName};
    // When the writer finds the name taken and makes the file under another, the entry learns
    // that name, so that a crash before the stop still leaves the call its own file.
    voice_.BeginRecording(ch, c.FFullVoiceFileName, arrivalNs, earliestNs,
                          [this, ch, key, provisional](const QString& fileName) mutable {
                              provisional.VoiceFileName = fileName;
                              Journal(ch, key, provisional);
                          });
    Journal(ch, key, provisional);
}

void TProcessRecordMsg::Journal(int ch, const TCallKey& key, const TRecordRecord& provisional) {
    try {
        records_.CallStarted(key, provisional);
    } catch (const std::exception& e) {
        log_.DebugLog(QStringLiteral("严重警告!处理异常:CH:%1 通话日志未保存! %2")
                          .arg(ch)
                          .arg(QString::fromLocal8Bit(e.what())));
    }
}

void TProcessRecordMsg::OnStop(int ch, const TRecordControlMsg& m, int64_t arrivalNs) {
    TRecordCHCtrl& c = channels_[ch];
    c.StopMsg = m;
    log_.DebugLog(QStringLiteral("CH:%1 停止录音!").arg(ch));
    if (c.Recording) {
        FinishRecordedCall(ch, m, DecodePbxText(m.DivertTelNo), arrivalNs);
        return;
    }
    if (!c.Occupied) {
        log_.DebugLog(QStringLiteral("警告:CH:%1 丢弃录音!").arg(ch));
        return;
    }
    // A call that was occupied but never recorded.
    TRecordRecord rec;
    rec.StartTime = RecordStartTime(ch, c.OccupyMsg, c.OccupyTime);
    rec.Caller = DecodePbxText(m.TelNo1);
    rec.Called = DecodePbxText(m.TelNo2);
    rec.IOFlag = static_cast<int16_t>(m.IOFlag);
    Store(ch, std::move(rec));
}

void TProcessRecordMsg::FinishRecordedCall(int ch, const TRecordControlMsg& numbers,
                                           const QString& divertTarget, int64_t arrivalNs) {
    TRecordCHCtrl& c = channels_[ch];
    TRecordRecord rec = CallRecordFrom(ch, numbers, divertTarget);
    // The channel leaves the recording state before anything can fail, so that a fault never
    // leaves it recording for ever.
    c.Recording = false;
    c.GraceDeadlineMs = 0;
    // The writer finishes the file on its own thread; the row is stored when it tells how the
    // file ended (on this thread, through a queued call), so this never waits for a disk.
    // Until its row is handed to the store, the call's name stays its own (it keys the call's
    // journal entry).
    finishing_.insert(c.FFullVoiceFileName);
    voice_.FinishRecording(ch, arrivalNs,
                           [this, ch, rec = std::move(rec), key = TCallKey{c.ShortDir, c.voiceName},
                            path = c.FFullVoiceFileName](const VoiceFinish& fin) mutable {
                               finishing_.remove(path);
                               StoreFinished(ch, std::move(rec), key, fin);
                           });
}

void TProcessRecordMsg::StoreFinished(int ch, TRecordRecord rec, const TCallKey& key,
                                      const VoiceFinish& fin) {
    if (!fin.ok) log_.DebugLog(QStringLiteral("CH:%1 录音文件写入失败:%2").arg(ch).arg(fin.error));
    // The row names the file really written: another name when the first was taken at its
    // creation, none when no file could be made at all.
    rec.VoiceFileName = fin.fileName;
    rec.DurationTime = static_cast<int32_t>(std::max<int64_t>(fin.voiceBytes, 0) / 8000);
    Store(ch, std::move(rec), key);
}

TRecordRecord TProcessRecordMsg::CallRecordFrom(int ch, const TRecordControlMsg& numbers,
                                                const QString& divertTarget) {
    const TRecordCHCtrl& c = channels_[ch];
    TRecordRecord rec;
    rec.StartTime = RecordStartTime(ch, c.StartMsg, c.StartTime);
    rec.Caller = DecodePbxText(numbers.TelNo1);
    rec.Called = DecodePbxText(numbers.TelNo2);
    rec.DivertSource = DecodePbxText(c.StartMsg.DivertTelNo);
    rec.DivertTarget = divertTarget;
    rec.IOFlag = static_cast<int16_t>(numbers.IOFlag);
    rec.VoiceFileName = c.voiceName;
    rec.ShortDir = c.ShortDir;
    return rec;
}

void TProcessRecordMsg::FinishUnstopped(int ch, const char* why, int64_t arrivalNs) {
    log_.DebugLog(QStringLiteral("CH:%1 主动停止录音!(%2)").arg(ch).arg(QString::fromUtf8(why)));
    const TRecordControlMsg numbers = channels_[ch].StartMsg;
    FinishRecordedCall(ch, numbers, QString(), arrivalNs);
}

void TProcessRecordMsg::HoldForGrace(qint64 deadlineMs) {
    for (TRecordCHCtrl& c : channels_)
        if (c.Recording) c.GraceDeadlineMs = deadlineMs;
}

void TProcessRecordMsg::ExtendGrace(qint64 deadlineMs) {
    for (TRecordCHCtrl& c : channels_)
        if (c.Recording && c.GraceDeadlineMs != 0) c.GraceDeadlineMs = deadlineMs;
}

int TProcessRecordMsg::ExpireGrace(qint64 nowMs) {
    int ended = 0;
    for (int ch = 0; ch < kChannels; ++ch) {
        const TRecordCHCtrl& c = channels_[ch];
        if (!c.Recording || c.GraceDeadlineMs == 0 || c.GraceDeadlineMs > nowMs) continue;
        try {
            StopRecording(ch);
        } catch (const std::exception& e) {
            log_.DebugLog(QStringLiteral("严重警告!处理异常:CH:%1 %2")
                              .arg(ch)
                              .arg(QString::fromLocal8Bit(e.what())));
        }
        ++ended;
    }
    return ended;
}

int TProcessRecordMsg::HeldChannels() const {
    int n = 0;
    for (const TRecordCHCtrl& c : channels_) n += c.Recording && c.GraceDeadlineMs != 0;
    return n;
}

int TProcessRecordMsg::RecordingChannels() const {
    int n = 0;
    for (const TRecordCHCtrl& c : channels_) n += c.Recording;
    return n;
}

void TProcessRecordMsg::StopRecording(int ch) {
    if (ch < 0 || ch >= kChannels || !channels_[ch].Recording) return;
    FinishUnstopped(ch, "链路断开");
    // The exchange's own stop for this call, should it still come, must not make a second record.
    channels_[ch].Occupied = false;
}

void TProcessRecordMsg::StopAllRecordings() {
    for (int ch = 0; ch < kChannels; ++ch) {
        try {
            StopRecording(ch);
        } catch (const std::exception& e) {
            log_.DebugLog(QStringLiteral("严重警告!处理异常:CH:%1 %2")
                              .arg(ch)
                              .arg(QString::fromLocal8Bit(e.what())));
        } catch (...) {
            log_.DebugLog(QStringLiteral("严重警告!处理异常:CH:%1").arg(ch));
        }
    }
}

QDateTime TProcessRecordMsg::RecordStartTime(int ch, const TRecordControlMsg& timeMsg,
                                             const QDateTime& pcTime) {
    if (params_.timeStandard != 0) return pcTime;
    if (const auto t = timeMsg.PbxDateTime()) return *t;
    const auto& p = timeMsg.PbxTime;
    log_.DebugLog(QStringLiteral("CH:%1 交换机时间无效(%2-%3-%4 %5:%6:%7),改用计算机时钟!")
                      .arg(ch)
                      .arg(p[0])
                      .arg(p[1])
                      .arg(p[2])
                      .arg(p[3])
                      .arg(p[4])
                      .arg(p[5]));
    return pcTime;
}

void TProcessRecordMsg::Store(int ch, TRecordRecord rec, const TCallKey& key) {
    // With IOFlag 0 the second number is the calling party.
    if (rec.IOFlag == 0) std::swap(rec.Caller, rec.Called);
    // A fault of the store is logged here, so that it never interrupts the channel's state
    // change (a new call starting on the channel goes on).
    try {
        const TAddRecordResult res = records_.CallFinished(key, rec);
        if (!res.Stored() && res.Status != TAddRecordStatus::Queued) {
            log_.DebugLog(QStringLiteral("CH:%1 录音记录未保存!(%2) %3")
                              .arg(ch)
                              .arg(static_cast<int>(res.Status))
                              .arg(res.Error));
        }
    } catch (const std::exception& e) {
        log_.DebugLog(QStringLiteral("严重警告!处理异常:CH:%1 录音记录未保存! %2")
                          .arg(ch)
                          .arg(QString::fromLocal8Bit(e.what())));
    }
}

TProcessRecordMsg::NewVoiceFile TProcessRecordMsg::MakeVoiceFilePath(const QString& name,
                                                                     const QDateTime& now) {
    // No file-system call here: the writer makes the day folder with its first file, and gives
    // a name taken on disk meanwhile "_1", "_2", ... (the row names the file really written).
    const QString day = DayFolderName(now);
    const QString folder = params_.voiceFileRoot + "/" + day;
    // The count restarts with the first file of each day folder: one that did not exist when the
    // processing was made, or a later day.
    if (day != countDay_) {
        params_.voiceFileCount = 0;
        countDay_ = day;
    }
    NewVoiceFile vp;
    vp.name = name;
    // Two channels starting the same call in one second get two names, also when the first is
    // stopped but its file not yet finished.
    const auto inUse = [this, &folder](const QString& candidate) {
        const QString path = folder + "/" + candidate;
        if (finishing_.contains(path)) return true;
        for (const TRecordCHCtrl& c : channels_)
            if (c.Recording && c.FFullVoiceFileName == path) return true;
        return false;
    };
    if (inUse(vp.name)) {
        const QString stem = name.endsWith(".wav") ? name.chopped(4) : name;
        for (int i = 1; i < 10000 && inUse(vp.name); ++i)
            vp.name = stem + QString::asprintf("_%d.wav", i);
    }
    vp.path = folder + "/" + vp.name;
    ++params_.voiceFileCount;
    if (params_.noteVoiceFileCount) params_.noteVoiceFileCount(params_.voiceFileCount);
    return vp;
}

}  // namespace recording
