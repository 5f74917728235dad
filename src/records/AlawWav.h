// Reads the recorder's A-law WAV files and decodes G.711 A-law samples to 16-bit PCM.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace records {

// G.711 A-law byte -> 16-bit linear sample (the 13-bit value scaled by 8).
int16_t AlawToLinear(uint8_t alaw);

// The audio of one voice file: A-law bytes, one per sample, mono.
struct TAlawWav {
    int sampleRate = 8000;
    QByteArray samples;
    qint64 SampleCount() const { return samples.size(); }
};

// Reads a WAV file whose format chunk says A-law (tag 6), one channel, 8 bits per sample, with a
// sample rate from 1 to 192000. The data size in the header is trusted only as far as the file
// reaches (a file still being written may say less or more than it holds). On failure returns
// empty and sets `error` to a short reason ("open <path>: ...", "not an A-law WAV file", ...).
std::optional<TAlawWav> ReadAlawWav(const QString& path, QString* error);
// The same over bytes already read.
std::optional<TAlawWav> ParseAlawWav(const QByteArray& bytes, QString* error);

// A play time as the player shows it: "mm:ss" below one hour, "h:mm:ss" from one hour up.
QString PlayTimeText(qint64 samples, int sampleRate);

}  // namespace records
