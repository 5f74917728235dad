// Voice-file path rules: day folder, plain file name and containment in the voice-file folder.
#include "records/VoicePath.h"

#include <QDir>
#include <QFileInfo>

namespace {
// Builds a Refused result that keeps the offending text for the caller's message.
TVoicePath Refuse(const QString& text) { return {TVoicePath::Kind::Refused, text}; }
}  // namespace

TVoicePath DeletionVoicePath(const QString& voiceRoot, const QString& shortDir,
                             const QString& voiceFileName) {
    // An empty day folder yields NoFile before any name or path is examined.
    if (shortDir.isEmpty()) return {TVoicePath::Kind::NoFile, QString()};
    // The joined text is what a refusal reports, even when the names fail their checks.
    const QString joined = voiceRoot + QLatin1Char('/') + shortDir + QLatin1Char('/') + voiceFileName;
    // The day-folder and file-name checks run before the containment test, which resolves the path
    // on disk.
    if (!IsDayFolderName(shortDir) || !IsPlainFileName(voiceFileName)) return Refuse(joined);
    if (!PathStaysInside(voiceRoot, joined)) return Refuse(joined);
    // The accepted path is cleaned, so "/v//d/f" comes back as "/v/d/f".
    return {TVoicePath::Kind::Path, QDir::cleanPath(joined)};
}

TVoicePath PlaybackVoicePath(const QString& voiceRoot, const QString& shortDir,
                             const QString& voiceFileName) {
    // With a day folder, playback takes exactly the path that deletion would remove.
    if (!shortDir.isEmpty()) return DeletionVoicePath(voiceRoot, shortDir, voiceFileName);
    if (voiceFileName.isEmpty()) return {TVoicePath::Kind::NoFile, QString()};
    // Only an absolute path without a NUL that stays inside the voice-file folder is taken from a
    // row that has no day folder.
    if (!QDir::isAbsolutePath(voiceFileName) || voiceFileName.contains(QChar(0)) ||
        !PathStaysInside(voiceRoot, voiceFileName)) {
        return Refuse(voiceFileName);
    }
    return {TVoicePath::Kind::Path, QDir::cleanPath(voiceFileName)};
}
