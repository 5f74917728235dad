// Where the recording-control processing hands each call: the call-record store.
#pragma once

#include <QString>

#include "recording/RecordRecord.h"
#include "recording/RecordTble.h"

namespace recording {

// Which recorded call a journal entry stands for: the day folder and the voice-file name the call
// was given at its start (the file may end up under another name; the entry learns it and the
// row names it).
struct TCallKey {
    QString ShortDir;
    QString VoiceFileName;
    bool Empty() const { return VoiceFileName.isEmpty(); }
};

// Stores calls. Main thread only. The processing sees the store through this interface so that
// tests can replace the database.
class IRecordSink {
  public:
    virtual ~IRecordSink() = default;
    // A recorded call began: `provisional` is the row it would get if it ended now (numbers of
    // the start message, no duration). A store that keeps a journal notes it, so that a crash
    // still leaves the call its row. Called again with the same key when the call's file was
    // made under another name than the key's (`provisional.VoiceFileName`): the entry then
    // names that file. The default keeps nothing.
    virtual void CallStarted(const TCallKey& key, const TRecordRecord& provisional) {
        (void)key;
        (void)provisional;
    }
    // A call ended: its row. `key` names the journal entry that CallStarted made (empty for a
    // call that was never recorded). May throw on a fault; the processing logs it and goes on
    // with the next message. A store that works off the main thread answers Queued.
    virtual TAddRecordResult CallFinished(const TCallKey& key, const TRecordRecord& rec) {
        (void)key;
        return AddRecord(rec);
    }
    virtual TAddRecordResult AddRecord(const TRecordRecord& rec) = 0;
};

// The call-record store behind the interface, on the caller's thread, without a journal.
class TRecordTbleSink final : public IRecordSink {
  public:
    explicit TRecordTbleSink(TRecordTble& table) : table_(table) {}
    TAddRecordResult AddRecord(const TRecordRecord& rec) override { return table_.AddRecord(rec); }

  private:
    TRecordTble& table_;
};

}  // namespace recording
