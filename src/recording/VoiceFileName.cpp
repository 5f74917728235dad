// Voice-file and day-folder names; numbers from the exchange are sanitised before they enter a
// path.
#include "recording/VoiceFileName.h"

#include <QFileInfo>

#include "pbx/PbxText.h"

namespace recording {

// Each character is replaced one for one, so the length never changes; besides the C0 controls
// below 0x20 and DEL, any character of category Other_Control is caught as well. For example,
// "12/3" becomes "12_3".
QString SanitizeFileNamePart(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7F ||
            c.category() == QChar::Other_Control) {
            c = u'_';
        }
    }
    return out;
}

// The precision in "%.02d" pads to at least two digits without cutting longer values. For example,
// prefix 7 with IOFlag 0, TelNo1 "201" and TelNo2 "555" at 09:05:03 gives
// "07_A_201_555_<date>_09_05_03.wav", and a non-zero IOFlag swaps the two numbers behind "B".
QString MakeVoiceFileName(const pbx::TRecordControlMsg& msg, const QDateTime& now) {
    const bool incoming = msg.IOFlag == 0;
    const QString first =
        SanitizeFileNamePart(pbx::DecodePbxText(incoming ? msg.TelNo1 : msg.TelNo2));
    const QString second =
        SanitizeFileNamePart(pbx::DecodePbxText(incoming ? msg.TelNo2 : msg.TelNo1));
    const QDate d = now.date();
    const QTime t = now.time();
    return QString::asprintf("%.02d_%s_", msg.FilePrefixNo, incoming ? "A" : "B") + first + "_" +
           second +
           QString::asprintf("_%d%.02d%.02d_%.02d_%.02d_%.02d.wav", d.year(), d.month(), d.day(),
                             t.hour(), t.minute(), t.second());
}

QString DayFolderName(const QDateTime& now) {
    const QDate d = now.date();
    return QString::asprintf("%04d%.02d%.02d", d.year(), d.month(), d.day());
}

// Up to 9999 suffixes are tried. For example, with "x.wav" and "x_1.wav" taken, the result is
// "x_2.wav". When every suffix is taken, the given name comes back unchanged.
QString UniqueVoiceFileName(const QString& folder, const QString& name,
                            const std::function<bool(const QString& path)>& inUse) {
    // An empty `inUse` counts as nothing in use, so only the disk is checked.
    auto free = [&](const QString& candidate) {
        const QString path = folder + "/" + candidate;
        return !QFileInfo::exists(path) && !(inUse && inUse(path));
    };
    if (free(name)) return name;
    // A name without ".wav" keeps its whole text as the stem, and the suffix then adds ".wav".
    const QString stem = name.endsWith(".wav") ? name.chopped(4) : name;
    for (int i = 1; i < 10000; ++i) {
        const QString candidate = stem + QString::asprintf("_%d.wav", i);
        if (free(candidate)) return candidate;
    }
    return name;
}

}  // namespace recording
