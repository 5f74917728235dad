// Naming of voice files and day folders from a start message and the PC's clock.
#pragma once

#include <QDateTime>
#include <QString>
#include <functional>

#include "pbx/RecordControlMsg.h"

namespace recording {

// A number from the exchange made safe for a file name: every "/", "\", NUL and control character
// becomes "_".
QString SanitizeFileNamePart(const QString& text);

// "PP_L_FIRST_SECOND_YYYYMMDD_hh_mm_ss.wav": prefix (at least two digits), the letter "A" (IOFlag
// 0: TelNo1 first) or "B" (otherwise: TelNo2 first), the two sanitised numbers, the date and time.
QString MakeVoiceFileName(const pbx::TRecordControlMsg& msg, const QDateTime& now);

// The day folder's name, YYYYMMDD.
QString DayFolderName(const QDateTime& now);

// `name` itself when `folder`/`name` is free, otherwise the name with "_1", "_2", ... before
// ".wav", the first one that is free. A path is taken when the file exists or `inUse` says so (a
// file that a recording channel will create with its first audio).
QString UniqueVoiceFileName(const QString& folder, const QString& name,
                            const std::function<bool(const QString& path)>& inUse = {});

}  // namespace recording
