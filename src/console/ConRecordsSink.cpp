// Call-log rows of the console into conRecords.
#include "console/ConRecordsSink.h"

namespace console {

void TConRecordsSink::AddConRecord(const QString& telNos, ConRecordState state) {
    const core::DbResult<int> r = store_.Add(telNos, static_cast<int>(state));
    if (!r.Ok()) {
        log_.DebugLog(QStringLiteral("通话记录写入失败: %1").arg(r.Error));
        return;
    }
    if (onAdded_) onAdded_();
}

}  // namespace console
