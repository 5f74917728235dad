// Where the recording-control processing hands each finished call: the call-record store.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>

// One finished call, as the processing builds it at a stop.
struct TRecordRecord {
    QString Called;
    QString Caller;
    QDateTime StartTime;
    int16_t IOFlag = 0;
    QString VoiceFileName;  // without folder; empty for a call that was never recorded
    QString DivertSource;
    QString DivertTarget;
    int32_t DurationTime = 0;  // whole seconds of recorded audio
    QString ShortDir;          // day folder YYYYMMDD
};

// Stores finished calls. Main thread only.
class IRecordSink {
  public:
    virtual ~IRecordSink() = default;
    // Returns the new row's ID, or -1 when no row was stored. May throw on a database fault.
    virtual int AddRecord(const TRecordRecord& rec) = 0;
};
