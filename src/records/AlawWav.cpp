// A-law WAV reading and G.711 A-law decoding for playback of voice files.
#include "records/AlawWav.h"

#include <QFile>
#include <array>

#include "voicefile/VoiceFileLock.h"
#include "voicefile/WavHeader.h"

namespace records {

namespace {

// Splits the byte by its bit masks: bits 0-3 give the step, bits 4-6 the segment, and bit 7 the
// sign, where a set bit gives a positive value. For example, 0xD5 becomes 0x80 after the XOR,
// which is segment 0 and step 0, so t = 8 and the result is +8.
constexpr int16_t DecodeOne(uint8_t a) {
    a ^= 0x55;  // even bits are inverted on the line
    int t = (a & 0x0F) << 4;
    const int seg = (a & 0x70) >> 4;
    if (seg == 0) {
        t += 8;
    } else {
        // For segments above 0, each further segment doubles the shifted value.
        t = (t + 0x108) << (seg - 1);
    }
    return static_cast<int16_t>((a & 0x80) ? t : -t);
}

constexpr std::array<int16_t, 256> MakeTable() {
    std::array<int16_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = DecodeOne(static_cast<uint8_t>(i));
    return t;
}

// The table is built at compile time, so AlawToLinear is a single lookup for any byte.
constexpr std::array<int16_t, 256> kAlawTable = MakeTable();

quint32 U32(const QByteArray& b, qsizetype at) {
    return voicefile::GetWavLe32(reinterpret_cast<const uint8_t*>(b.constData() + at));
}

quint16 U16(const QByteArray& b, qsizetype at) {
    const auto* p = reinterpret_cast<const uchar*>(b.constData() + at);
    // Little-endian, as every WAV header field is.
    return quint16(p[0] | p[1] << 8);
}

std::optional<TAlawWav> Fail(QString* error, const QString& why) {
    if (error) *error = why;
    return std::nullopt;
}

}  // namespace

int16_t AlawToLinear(uint8_t alaw) { return kAlawTable[alaw]; }

std::optional<TAlawWav> ParseAlawWav(const QByteArray& bytes, QString* error) {
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") {
        return Fail(error, QStringLiteral("not a WAV file"));
    }
    std::optional<int> rate;
    qsizetype pos = 12;
    // Walks the RIFF chunks after the 12-byte header; each chunk is a 4-byte id, a 32-bit size and
    // then its body.
    while (pos + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(pos, 4);
        const quint32 size = U32(bytes, pos + 4);
        const qsizetype body = pos + 8;
        const qsizetype available = bytes.size() - body;
        if (id == "fmt ") {
            // Both the declared size and the bytes actually present must cover the 16 bytes of
            // fields read below.
            if (size < 16 || available < 16)
                return Fail(error, QStringLiteral("short format chunk"));
            const quint16 tag = U16(bytes, body);
            const quint16 channels = U16(bytes, body + 2);
            const quint32 sampleRate = U32(bytes, body + 4);
            const quint16 bits = U16(bytes, body + 14);
            if (tag != voicefile::kWavFormatALaw || channels != 1 || bits != 8 || sampleRate == 0 ||
                sampleRate > 192000) {
                return Fail(error, QStringLiteral("not an A-law WAV file"));
            }
            rate = static_cast<int>(sampleRate);
        } else if (id == "data") {
            if (!rate) return Fail(error, QStringLiteral("data before format"));
            TAlawWav wav;
            wav.sampleRate = *rate;
            // The declared size is cut to what the bytes hold, so a file still being written
            // yields the samples present so far.
            wav.samples = bytes.mid(body, std::min<qsizetype>(size, available));
            return wav;
        }
        // A chunk that runs past the end stops the walk, which then ends in "no audio data".
        if (available < qsizetype(size)) break;
        pos = body + qsizetype(size) + (size & 1);  // chunks are padded to even sizes
    }
    return Fail(error, QStringLiteral("no audio data"));
}

std::optional<TAlawWav> ReadAlawWav(const QString& path, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return Fail(error, QStringLiteral("open %1: %2").arg(path, f.errorString()));
    }
    // The recorder appends under an exclusive lock; a shared one gives a whole file, header and
    // data in step. Without locks (a file system that has none) the reader copes with a short file.
    const int fd = f.handle();
    const bool locked = voicefile::LockVoiceFile(fd, voicefile::VoiceFileLockMode::Shared);
    const QByteArray bytes = f.readAll();
    // The lock is released right after reading; parsing needs only the bytes in memory.
    if (locked) voicefile::UnlockVoiceFile(fd);
    return ParseAlawWav(bytes, error);
}

QString PlayTimeText(qint64 samples, int sampleRate) {
    // A non-positive rate or a negative count shows 00:00 rather than dividing by zero.
    if (sampleRate <= 0 || samples < 0) samples = 0, sampleRate = 1;
    const qint64 s = samples / sampleRate;
    // At 8000 Hz, 29,600,000 samples are 3700 s and show as 1:01:40, while 480,000 samples are 60
    // s and show as 01:00.
    if (s >= 3600)
        return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
    return QString::asprintf("%02lld:%02lld", s / 60, s % 60);
}

}  // namespace records
