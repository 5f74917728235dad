// Where the recording-control processing hands each finished call: the call-record store.
#pragma once

#include "recording/RecordRecord.h"
#include "recording/RecordTble.h"

// Stores finished calls. Main thread only. The processing sees the store through this interface so
// that tests can replace the database.
class IRecordSink {
  public:
    virtual ~IRecordSink() = default;
    // May throw on a fault; the processing logs it and goes on with the next message.
    virtual TAddRecordResult AddRecord(const TRecordRecord& rec) = 0;
};

// The call-record store behind the interface.
class TRecordTbleSink final : public IRecordSink {
  public:
    explicit TRecordTbleSink(TRecordTble& table) : table_(table) {}
    TAddRecordResult AddRecord(const TRecordRecord& rec) override { return table_.AddRecord(rec); }

  private:
    TRecordTble& table_;
};
