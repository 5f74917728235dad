// One finished call as the recording-control processing hands it to the call-record store.
#pragma once

#include <QDateTime>
#include <QString>

namespace recording {

struct TRecordRecord {
    QString Called;           // called number
    QString Caller;           // calling number
    QDateTime StartTime;      // start of the call
    qint16 IOFlag = 0;        // direction flag of the stop message; 1 = the caller is the extension
    QString VoiceFileName;    // file name without folder; empty for a call that was never recorded
    QString DivertSource;     // divert number of the start message
    QString DivertTarget;     // divert number of the stop message
    qint32 DurationTime = 0;  // recorded audio in whole seconds
    QString ShortDir;         // day folder of the voice file, YYYYMMDD
};

}  // namespace recording
