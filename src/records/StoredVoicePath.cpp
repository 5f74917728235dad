// Voice-file path rules: day folder, plain file name and containment in the voice-file folder.
#include "records/StoredVoicePath.h"

#include <QDir>
#include <QFileInfo>

namespace records {

namespace {
// Every refusal carries the text that was refused, so the caller can name it in its message and
// log.
TStoredVoicePath Refuse(const QString& text) { return {TStoredVoicePath::Kind::Refused, text}; }
}  // namespace

TStoredVoicePath DayFolderVoicePath(const QString& voiceRoot, const QString& shortDir,
                                    const QString& voiceFileName) {
    // Without a day folder there is nothing to join, so the file name is not looked at and the
    // result is NoFile.
    if (shortDir.isEmpty()) return {TStoredVoicePath::Kind::NoFile, QString()};
    // The path is joined before the checks, so a refusal reports the full path the stored names
    // would have made.
    const QString joined =
        voiceRoot + QLatin1Char('/') + shortDir + QLatin1Char('/') + voiceFileName;
    // Shape checks come first; only names that pass them are resolved against the folder.
    if (!platform::IsDayFolderName(shortDir) || !platform::IsPlainFileName(voiceFileName))
        return Refuse(joined);
    if (!platform::PathStaysInside(voiceRoot, joined)) return Refuse(joined);
    // cleanPath folds doubled separators and "." parts; for example, root "/v/" gives
    // "/v//12345678/a.wav", which is returned as "/v/12345678/a.wav".
    return {TStoredVoicePath::Kind::Path, QDir::cleanPath(joined)};
}

TStoredVoicePath RecordVoicePath(const QString& voiceRoot, const QString& shortDir,
                                 const QString& voiceFileName) {
    // A non-empty day folder decides the form, whatever the file name holds.
    if (!shortDir.isEmpty()) return DayFolderVoicePath(voiceRoot, shortDir, voiceFileName);
    if (voiceFileName.isEmpty()) return {TStoredVoicePath::Kind::NoFile, QString()};
    // A row without a day folder holds a complete path. That path is refused when it is relative,
    // holds a NUL, or resolves outside the voice-file folder.
    if (!QDir::isAbsolutePath(voiceFileName) || voiceFileName.contains(QChar(0)) ||
        !platform::PathStaysInside(voiceRoot, voiceFileName)) {
        return Refuse(voiceFileName);
    }
    return {TStoredVoicePath::Kind::Path, QDir::cleanPath(voiceFileName)};
}

}  // namespace records
