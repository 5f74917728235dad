// Turns a record's day folder and voice-file name into a path inside the voice-file folder, or
// refuses them.
#pragma once

#include <QString>

#include "platform/SafePath.h"

namespace records {

// Outcome of building a record's voice-file path.
struct TStoredVoicePath {
    enum class Kind {
        Path,     // `path` names the file, inside the voice-file folder
        NoFile,   // the record names no file (empty day folder for deletion; nothing at all)
        Refused,  // the stored names would lead outside the voice-file folder or are malformed
    };
    Kind kind = Kind::NoFile;
    QString path;  // Path: the file; Refused: the text that was refused (for the message and log)
};

// Path of a voice file in a day folder: <voiceRoot>/<shortDir>/<voiceFileName>. No day folder
// names no file. The day folder must be eight digits and the name a plain file name, and the
// resolved path (symbolic links followed) must stay inside `voiceRoot`.
TStoredVoicePath DayFolderVoicePath(const QString& voiceRoot, const QString& shortDir,
                                    const QString& voiceFileName);

// Path of a record's voice file, for playback and deletion alike (the operator's and the
// backup's), so that a row's deletion removes the file its playback plays: in its day folder as
// above; a row without a day folder (stored before day folders existed) holds a complete path in
// `voiceFileName`, which is taken when it lies inside `voiceRoot`. Both empty: NoFile.
TStoredVoicePath RecordVoicePath(const QString& voiceRoot, const QString& shortDir,
                                 const QString& voiceFileName);

}  // namespace records
