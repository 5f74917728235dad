// The call-record store of a TestDatabase as the program wires it: the record table on the
// module's main connection and CRM look-up, and the sink through which the processing stores each
// finished call in it.
#pragma once

#include "platform/LogSink.h"
#include "recording/RecordSink.h"
#include "recording/RecordTble.h"
#include "support/DbFixtures.h"

namespace testsupport {

// Built on an open TestDatabase; both it and `log` must outlive this object.
struct TestRecordTable {
    TestRecordTable(TestDatabase& db, platform::ILogSink& log)
        : table(db.Dm().MainConnection(), db.Dm().Crm(), log), sink(table) {}

    recording::TRecordTble table;
    recording::TRecordTbleSink sink;
};

}  // namespace testsupport
