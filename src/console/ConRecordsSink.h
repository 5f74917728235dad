// Writes the console's call-log rows (missed, answered, dialled) into the call-log store.
#pragma once

#include <functional>

#include "console/ConRecordsStore.h"
#include "console/ConsoleView.h"
#include "platform/LogSink.h"

namespace console {

// Main thread only (the store's connection belongs to it).
class TConRecordsSink final : public IConRecordSink {
  public:
    TConRecordsSink(TConRecordsStore& store, platform::ILogSink& log) : store_(store), log_(log) {}
    // Run after each row that was written (the call log's grid shows it).
    void SetOnAdded(std::function<void()> f) { onAdded_ = std::move(f); }

    // A failed write is logged and does not stop the messages after it.
    void AddConRecord(const QString& telNos, ConRecordState state) override;

  private:
    TConRecordsStore& store_;
    platform::ILogSink& log_;
    std::function<void()> onAdded_;
};

}  // namespace console
